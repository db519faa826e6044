// SPIR-V modules forged from a kernel's own, for the tests of the checks of
// a compiled module: the module as SPIRV-Tools' text (friendly names),
// edited line by line, and assembled again. Each edit names the line it
// changes, so a module that no longer has it fails the test rather than
// passing unchanged.
//
// Owns: the text round trip, the line edits and the forgeries the tests
// share. Depends on: SPIRV-Tools, GoogleTest. Thread safety: pure
// functions.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace lumivex::test::spirv {

// The module as SPIRV-Tools' text, without its header.
std::string disassembled(const std::vector<std::byte>& module);

// The module changed by `edit` on its text; a text that does not assemble
// fails the test.
std::vector<std::byte> forged(const std::vector<std::byte>& module,
                              const std::function<void(std::string&)>& edit);

// Replaces the whole line that holds `anchor` with `lines`; a text without
// it fails the test.
void replace_line(std::string& text, const std::string& anchor, const std::string& lines);

// The whole line that holds `anchor`, or nothing.
std::string line_of(const std::string& text, const std::string& anchor);

// Whether SPIRV-Tools' validator accepts the module for Vulkan 1.1.
bool validates(const std::vector<std::byte>& module);

// Adds a storage image at descriptor set 1, binding 0, that the entry point
// writes after it has called the kernel's body: a resource no kernel's
// pipeline layout has, which the driver reaches all the same.
void add_storage_image(std::string& text);

}  // namespace lumivex::test::spirv
