// The kernel registry without a device: every kernel file of the engine has
// an entry and a test against its CPU reference, every record is described
// or refused as the registry says and has a text, and every described record
// compiles to SPIR-V with shaderc.
#include "lumivex-core/kernels/registry.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "support/spirv_check.hpp"

namespace lumivex::test::kernels {
namespace {

namespace fs = std::filesystem;

// The engine's kernel files: the headers below kernels/ that declare a
// record naming its kernel (kernels/common/kernel.hpp).
std::set<std::string> kernel_files() {
  const fs::path src = fs::path(LUMIVEX_SOURCE_DIR) / "lumivex-core" / "src";
  std::set<std::string> out;
  for (const auto& f : fs::recursive_directory_iterator(src / "kernels")) {
    if (!f.is_regular_file() || f.path().extension() != ".hpp") continue;
    std::ifstream in(f.path());
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().find("  using Kernel = ") != std::string::npos) {
      out.insert(f.path().lexically_relative(src).generic_string());
    }
  }
  return out;
}

TEST(KernelRegistry, EveryKernelFileHasAnEntry) {
  const auto files = kernel_files();
  // The scan itself must see the kernels, or the comparison proves nothing.
  ASSERT_GE(files.size(), 30u);
  std::set<std::string> listed;
  for (const KernelEntry& e : kernel_registry()) {
    EXPECT_TRUE(listed.insert(e.header).second) << e.header << " is listed twice";
    EXPECT_FALSE(e.records.empty()) << e.header << " has no record";
  }
  for (const std::string& f : files) {
    EXPECT_TRUE(listed.contains(f)) << f << " declares a kernel but has no registry entry";
  }
  for (const std::string& l : listed) {
    EXPECT_TRUE(files.contains(l)) << l << " is listed but declares no kernel";
  }
}

std::string text_of(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each kernel names its record, which its file declares, and the test that
// runs it against a CPU reference, which uses that record: a kernel without
// a reference comparison fails here.
TEST(KernelRegistry, EveryKernelHasItsReferenceTest) {
  const fs::path root(LUMIVEX_SOURCE_DIR);
  for (const KernelEntry& e : kernel_registry()) {
    SCOPED_TRACE(e.header);
    ASSERT_FALSE(e.record.empty()) << "no record named";
    ASSERT_FALSE(e.reference.empty()) << "no reference test named";
    EXPECT_NE(text_of(root / "lumivex-core" / "src" / e.header).find("struct " + e.record + " {"),
              std::string::npos)
        << e.header << " does not declare " << e.record;
    const fs::path test = root / "tests" / e.reference;
    ASSERT_TRUE(fs::is_regular_file(test)) << e.reference << " does not exist";
    EXPECT_NE(text_of(test).find(e.record), std::string::npos)
        << e.reference << " does not run " << e.record;
  }
}

// Every buffer's table entry carries the extent a launch checks its view
// against, so a short view is refused by name instead of read past its end.
TEST(KernelRegistry, EveryBufferHasAnExtent) {
  for (const KernelEntry& e : kernel_registry()) {
    for (const KernelRecord& r : e.records) {
      for (const std::string& b : r.unchecked) ADD_FAILURE() << r.label << ": " << b;
    }
  }
}

TEST(KernelRegistry, RecordsAreDescribedOrRefusedAsListed) {
  for (const KernelEntry& e : kernel_registry()) {
    for (const KernelRecord& r : e.records) {
      SCOPED_TRACE(r.label);
      EXPECT_EQ(r.spec.has_value(), !r.refused)
          << (r.spec ? std::string("described") : r.spec.error().chain());
      EXPECT_FALSE(r.text.empty());
      EXPECT_EQ(static_cast<bool>(r.round_trip), !r.refused);
    }
  }
}

TEST(KernelRegistry, EveryKernelCompilesToSpirv) {
  std::vector<KernelRecord> described;
  for (KernelEntry& e : kernel_registry()) {
    for (KernelRecord& r : e.records) {
      if (!r.refused) described.push_back(std::move(r));
    }
  }
  test::expect_every_kernel_compiles_to_spirv(described);
}

}  // namespace
}  // namespace lumivex::test::kernels
