/*
 * Turns the host's raw values into RawParams by walking kArguments twice: the first pass checks
 * and copies the texts, the second stores every row's value through the field pointer the row
 * carries. Both passes index args.values and texts by row number, so these must stay parallel to
 * the table. The first error ends the walk and is returned in place of the record, so a partly
 * filled one never gets out. Accelerator names are split here but not matched;
 * accelerators_from_names does that as a separate step and refuses unknown ones.
 */
#include "raw_params.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>
#include <variant>

#include "arguments.hpp"
#include "as_written.hpp"
#include "lumivex/core/support/ascii_case.hpp"
#include "lumivex/core/support/overloaded.hpp"
#include "lumivex/core/support/utf8.hpp"
#include "lumivex/core/support/white_space.hpp"

namespace lumivex::vs {
namespace {

// A value of the map as its row's type holds it; absent when the map held
// none.
template <class T>
std::optional<T> held(const HostValue& value) {
  // get_if gives null for an empty value and for one of another type alike, so a type mismatch
  // also reads as absent.
  if (const T* v = std::get_if<T>(&value)) return *v;
  return std::nullopt;
}

// Any nonzero number is true, so 2 and -1 both switch on. Absent stays apart from an explicit 0,
// which leaves room for a default later.
std::optional<bool> as_switch(const std::optional<int64_t>& value) {
  if (!value) return std::nullopt;
  return *value != 0;
}

// accelerators, once its text is known to be UTF-8: at least one entry.
Result<std::optional<AcceleratorList>> accelerator_list(const std::optional<std::string>& text,
                                                        const Argument& argument) {
  // Absent and empty differ: an absent text passes through, while "" or " , " splits into no
  // entries and is refused below.
  if (!text) return std::optional<AcceleratorList>{};
  auto names = opt_accelerators(*text);
  if (names.empty()) {
    return fail(fmt::format(
        "{0} must name at least one accelerator when set, got {1}. Write {2}, or leave {0} out "
        "for \"cuda,vulkan\"",
        argument.name, written(argument.name, *text), written(argument.name, argument.example)));
  }
  return AcceleratorList{.names = std::move(names), .written = *text};
}

}  // namespace

Result<std::optional<std::string>> opt_string(const std::optional<HostBytes>& bytes,
                                              std::string_view name, std::string_view example) {
  if (!bytes) return std::optional<std::string>{};
  // The copy goes by length, so NUL bytes inside the text survive, and the result no longer
  // depends on how long the host keeps its memory.
  std::string text(*bytes);
  if (!core::is_valid_utf8(text)) {
    return fail(fmt::format("{} must be valid UTF-8, got {}. Write it in UTF-8, as in {}", name,
                            written(name, text), written(name, example)));
  }
  return std::optional<std::string>(std::move(text));
}

std::vector<std::string> opt_accelerators(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  // With "cuda, ,vulkan" the commas sit at 4 and 6: the pieces are "cuda", " " (trimmed to nothing
  // and dropped) and "vulkan", which finds no comma and ends the loop. The break comes after the
  // piece is stored, or the last entry would be lost. A trailing comma leaves start equal to the
  // size, which substr accepts as an empty piece.
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string_view piece = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    const std::string_view trimmed = core::trim_unicode_white_space(piece);
    if (!trimmed.empty()) out.emplace_back(trimmed);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

Result<std::vector<core::Accelerator>> accelerators_from_names(
    const std::vector<std::string>& names, std::string_view as_given) {
  std::vector<core::Accelerator> out;
  out.reserve(names.size());
  // Matched ignoring ASCII case, as every text argument is.
  for (const auto& name : names) {
    if (core::equals_ignoring_ascii_case(name, "cuda")) {
      out.push_back(core::Accelerator::Cuda);
    } else if (core::equals_ignoring_ascii_case(name, "vulkan")) {
      out.push_back(core::Accelerator::Vulkan);
    } else {
      const std::string_view argument = name_of(&RawParams::accelerators);
      return fail(fmt::format(
          "invalid accelerator '{}': Matching variant not found. {} takes a comma-separated list "
          "of cuda and vulkan, as in {}=\"cuda,vulkan\" (the default)",
          shown_unquoted(name), written(argument, as_given), argument));
    }
  }
  return out;
}

Result<RawParams> raw_params(const HostArgs& args) {
  // Every text first, in the table's order, so the first invalid one is the
  // one reported whatever comes after it.
  std::array<std::optional<std::string>, kArguments.size()> texts;
  for (size_t i = 0; i < kArguments.size(); ++i) {
    const Argument& argument = kArguments[i];
    if (host_type(argument.target) != HostType::Data) continue;
    auto text = opt_string(held<HostBytes>(args.values[i]), argument.name, argument.example);
    if (!text) return std::unexpected(std::move(text.error()));
    texts[i] = std::move(*text);
  }
  RawParams raw;
  for (size_t i = 0; i < kArguments.size(); ++i) {
    const Argument& argument = kArguments[i];
    const HostValue& value = args.values[i];
    // The alternative held in the row's target picks both the field and the conversion, and visit
    // compiles only if every alternative has a handler. The clip stores nothing, since RawParams
    // has no field for it. Of these handlers only the accelerator list can fail, because the first
    // pass has already settled the UTF-8 errors.
    auto stored = std::visit(core::Overloaded{
                                 [](SourceClip) -> Result<void> { return {}; },
                                 [&](Field<double> field) -> Result<void> {
                                   raw.*field = held<double>(value);
                                   return {};
                                 },
                                 [&](Field<int64_t> field) -> Result<void> {
                                   raw.*field = held<int64_t>(value);
                                   return {};
                                 },
                                 [&](Field<bool> field) -> Result<void> {
                                   raw.*field = as_switch(held<int64_t>(value));
                                   return {};
                                 },
                                 [&](Field<std::string> field) -> Result<void> {
                                   raw.*field = std::move(texts[i]);
                                   return {};
                                 },
                                 [&](Field<AcceleratorList> field) -> Result<void> {
                                   auto list = accelerator_list(texts[i], argument);
                                   if (!list) return std::unexpected(std::move(list.error()));
                                   raw.*field = std::move(*list);
                                   return {};
                                 },
                             },
                             argument.target);
    if (!stored) return std::unexpected(std::move(stored.error()));
  }
  return raw;
}

}  // namespace lumivex::vs
