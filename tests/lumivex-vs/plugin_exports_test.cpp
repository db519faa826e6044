// The plug-in shares the host's process with other plug-ins: it must export
// its entry point and nothing else, or its symbols (engine code, C++ template
// instances) could bind to another library's, or another's to its own.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "lumivex-vs/host_fixture.hpp"

namespace lumivex::test {
namespace {

// Names of the symbols a 64-bit ELF shared object defines for others.
std::set<std::string> exported_symbols(const std::vector<char>& file) {
  std::set<std::string> names;
  if (file.size() < sizeof(Elf64_Ehdr)) return names;
  Elf64_Ehdr header;
  std::memcpy(&header, file.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
    return names;
  auto section = [&](size_t index) {
    Elf64_Shdr s;
    std::memcpy(&s, file.data() + header.e_shoff + index * header.e_shentsize, sizeof s);
    return s;
  };
  for (size_t i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr symtab = section(i);
    if (symtab.sh_type != SHT_DYNSYM) continue;
    Elf64_Shdr strtab = section(symtab.sh_link);
    for (size_t off = 0; off + sizeof(Elf64_Sym) <= symtab.sh_size; off += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      std::memcpy(&sym, file.data() + symtab.sh_offset + off, sizeof sym);
      const int binding = ELF64_ST_BIND(sym.st_info);
      const bool defined = sym.st_shndx != SHN_UNDEF;
      if (defined && (binding == STB_GLOBAL || binding == STB_WEAK || binding == STB_GNU_UNIQUE)) {
        names.insert(file.data() + strtab.sh_offset + sym.st_name);
      }
    }
  }
  return names;
}

TEST(PluginExports, OnlyTheEntryPoint) {
  std::ifstream in(plugin_path(), std::ios::binary);
  ASSERT_TRUE(in) << "cannot read " << plugin_path();
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(exported_symbols(file), std::set<std::string>{"VapourSynthPluginInit2"});
}

}  // namespace
}  // namespace lumivex::test
