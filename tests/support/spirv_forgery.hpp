// SPIR-V modules forged from a kernel's own, for the tests of what the
// kernel cache loads: the module as SPIRV-Tools' text (friendly names),
// edited line by line, and assembled again. Each edit names the line it
// changes, so a module that no longer has it fails the test rather than
// passing unchanged.
//
// Owns: the text round trip, the line edits and the forgeries the tests and
// the benchmark of forged entries share. Depends on: SPIRV-Tools, GoogleTest. Thread safety: pure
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

// The forgeries of what a module may cost, each keeping the kernel's
// interface and each a module the validator accepts:
// one decoration group of `decorations` OpDecorateId decorations
// (HlslCounterBufferGOOGLE, which takes an id) applied to `targets` ids (up
// to a thousand new constants, named again and again), which a validator or
// driver copies to every target;
void add_decoration_id_group(std::string& text, int decorations, int targets);
// an unused null constant of a chain of structs, each of two of the one
// before, the last of 2^`log2_floats` floats;
void add_null_struct_chain(std::string& text, int log2_floats);
// a variable of such a chain in the entry point's function;
void add_local_struct_chain(std::string& text, int log2_floats);
// a call tree of `depth` levels below the entry point, each function making
// a memory barrier (which no driver drops) and calling the next twice:
// 2^(depth + 1) - 1 calls and barriers once each is inlined.
void add_call_tree(std::string& text, int depth);

// A kernel cache entry: a header (magic, format, key, length, checksum: 40
// bytes), then the module.
inline constexpr size_t kEntryHeaderBytes = 40;

// The module an entry holds.
std::vector<std::byte> payload_of(const std::vector<std::byte>& entry);

// The entry's header kept with its length and checksum remade over another
// payload, as a faulty copy tool or a forger would leave it.
std::vector<std::byte> with_payload(const std::vector<std::byte>& entry,
                                    const std::vector<std::byte>& payload);

}  // namespace lumivex::test::spirv
