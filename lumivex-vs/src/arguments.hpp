// The script arguments of both filters, each written once: its name, the
// filters that take it and the RawParams field it fills. Everything else
// that knows an argument is made from this table: the registration strings
// (argument_string), the reading of the host's map (read_host_args),
// raw_params' checks and copy into RawParams, and every name in a message
// (name_of). A name spelt anywhere else is a second list that drifts.
//
// The field's type is the argument's rule, and says its host type:
//   std::optional<double>           float, kept as read (params.cpp narrows it)
//   std::optional<int64_t>          int, kept as read
//   std::optional<bool>             int, a switch: any value but 0 turns it on
//   std::optional<std::string>      data, a text that must be UTF-8
//   std::optional<AcceleratorList>  data, UTF-8, split into a list at commas
// The source clip (SourceClip) is the one vnode, the one argument a call must
// give, and the create callback reads it itself.
//
// The rows stand in RawParams' order. A filter's rows, in that order, are its
// registration string, the order its arguments are read from the map, and
// the order of raw_params' text checks, so the first of several invalid
// texts is the one reported.
//
// Owns: SourceClip, Field, ArgumentTarget, HostType, FilterSet, Argument,
// kArguments, HostValue, HostArgs, index_of, name_of, written (by field),
// host_type, argument_string. Depends on: raw_params.hpp (RawParams),
// filter_kind.hpp, as_written.hpp;
// never on the host's API. Thread safety: constants and pure functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "as_written.hpp"
#include "filter_kind.hpp"
#include "raw_params.hpp"

namespace lumivex::vs {

// The source clip, which no RawParams field holds.
struct SourceClip {
  friend constexpr bool operator==(SourceClip, SourceClip) = default;
};

template <class T>
using Field = std::optional<T> RawParams::*;

// Where an argument goes: the clip, or the RawParams field it fills.
using ArgumentTarget = std::variant<SourceClip, Field<double>, Field<int64_t>, Field<bool>,
                                    Field<std::string>, Field<AcceleratorList>>;

// The host's types of an argument, as its argument strings spell them.
enum class HostType : uint8_t { Node, Float, Int, Data };

// The filters whose argument strings hold an argument.
class FilterSet {
 public:
  constexpr FilterSet(std::initializer_list<FilterKind> kinds) {
    for (const FilterKind kind : kinds) bits_ |= bit(kind);
  }
  constexpr bool has(FilterKind kind) const { return (bits_ & bit(kind)) != 0; }
  constexpr bool empty() const { return bits_ == 0; }

 private:
  static constexpr uint32_t bit(FilterKind kind) { return 1u << static_cast<uint32_t>(kind); }
  uint32_t bits_ = 0;
};

struct Argument {
  // As scripts write it; a whole string literal, so data() is the
  // NUL-terminated key the host's map is read with.
  std::string_view name;
  FilterSet filters;
  ArgumentTarget target;
  // For a text: a value it takes, shown where a refusal asks for another
  // text. Empty for every other argument.
  std::string_view example = {};
};

inline constexpr auto kArguments = [] {
  constexpr FilterSet kBoth{FilterKind::NlMeans, FilterKind::Nl4d};
  constexpr FilterSet kNlmeans{FilterKind::NlMeans};
  constexpr FilterSet kNl4d{FilterKind::Nl4d};
  using R = RawParams;
  return std::to_array<Argument>({
      {.name = "clip", .filters = kBoth, .target = SourceClip{}},
      {.name = "strength", .filters = kNlmeans, .target = &R::strength},
      {.name = "variant", .filters = kNlmeans, .target = &R::variant, .example = "hq"},
      {.name = "preset", .filters = kBoth, .target = &R::preset, .example = "base"},
      {.name = "prefilter",
       .filters = kNlmeans,
       .target = &R::prefilter,
       .example = "bilateral:1.5,0.05"},
      {.name = "channel_mode",
       .filters = kBoth,
       .target = &R::channel_mode,
       .example = "lumachroma"},
      {.name = "luma_strength", .filters = kBoth, .target = &R::luma_strength},
      {.name = "chroma_strength", .filters = kBoth, .target = &R::chroma_strength},
      {.name = "luma_lambda_ht", .filters = kNl4d, .target = &R::luma_lambda_ht},
      {.name = "chroma_lambda_ht", .filters = kNl4d, .target = &R::chroma_lambda_ht},
      {.name = "device", .filters = kBoth, .target = &R::device, .example = "default"},
      {.name = "accelerators", .filters = kBoth, .target = &R::accelerators, .example = "vulkan"},
      {.name = "search_radius", .filters = kNlmeans, .target = &R::search_radius},
      {.name = "patch_radius", .filters = kNlmeans, .target = &R::patch_radius},
      {.name = "temporal_radius", .filters = kBoth, .target = &R::temporal_radius},
      {.name = "sigma", .filters = kBoth, .target = &R::sigma},
      {.name = "sigma_scale", .filters = kBoth, .target = &R::sigma_scale},
      {.name = "motion_compensation", .filters = kNlmeans, .target = &R::motion_compensation},
      {.name = "lambda_ht", .filters = kNl4d, .target = &R::lambda_ht},
      {.name = "lambda_ht_scale", .filters = kNl4d, .target = &R::lambda_ht_scale},
      {.name = "spatial_radius", .filters = kNl4d, .target = &R::spatial_radius},
      {.name = "refine", .filters = kNl4d, .target = &R::refine},
      {.name = "noise_map", .filters = kNl4d, .target = &R::noise_map},
      {.name = "flat_boost", .filters = kNl4d, .target = &R::flat_boost},
      {.name = "chroma_flat_boost", .filters = kNl4d, .target = &R::chroma_flat_boost},
      {.name = "shadow_soften", .filters = kNl4d, .target = &R::shadow_soften},
      {.name = "flat_texture_cut", .filters = kNl4d, .target = &R::flat_texture_cut},
      {.name = "pooled_threshold", .filters = kNl4d, .target = &R::pooled_threshold},
  });
}();

constexpr HostType host_type(SourceClip) { return HostType::Node; }
constexpr HostType host_type(Field<double>) { return HostType::Float; }
constexpr HostType host_type(Field<int64_t>) { return HostType::Int; }
constexpr HostType host_type(Field<bool>) { return HostType::Int; }
constexpr HostType host_type(Field<std::string>) { return HostType::Data; }
constexpr HostType host_type(Field<AcceleratorList>) { return HostType::Data; }
constexpr HostType host_type(const ArgumentTarget& target) {
  return std::visit([](auto t) { return host_type(t); }, target);
}

// "vnode", "float", "int" or "data".
constexpr std::string_view host_type_text(HostType type) {
  switch (type) {
    case HostType::Node:
      return "vnode";
    case HostType::Float:
      return "float";
    case HostType::Int:
      return "int";
    case HostType::Data:
      return "data";
  }
  return "";
}

// The row of the argument that fills `target`; kArguments.size() for none,
// which the checks in arguments.cpp rule out for every RawParams field.
constexpr size_t index_of(const ArgumentTarget& target) {
  for (size_t i = 0; i < kArguments.size(); ++i) {
    if (kArguments[i].target == target) return i;
  }
  return kArguments.size();
}

// The script's name of the argument that fills `target`.
constexpr std::string_view name_of(const ArgumentTarget& target) {
  const size_t i = index_of(target);
  return i < kArguments.size() ? kArguments[i].name : std::string_view{};
}

// name=value, the name the table's (see as_written.hpp).
template <class V>
std::string written(const ArgumentTarget& target, const V& value) {
  return written(name_of(target), value);
}

// A value as the host's map holds it; monostate where the map holds none.
using HostValue = std::variant<std::monostate, double, int64_t, HostBytes>;

// One filter's arguments exactly as read from the host's map, before
// anything is checked: a value per row of kArguments, the other filter's
// arguments and the clip (which the create callback reads itself) absent.
struct HostArgs {
  std::array<HostValue, kArguments.size()> values = {};

  HostValue& operator[](const ArgumentTarget& target) { return values.at(index_of(target)); }
  const HostValue& operator[](const ArgumentTarget& target) const {
    return values.at(index_of(target));
  }
};

namespace detail {

// "name:type;", with ":opt" before the ";" for every argument but the clip.
constexpr size_t entry_length(const Argument& a) {
  const bool optional = host_type(a.target) != HostType::Node;
  return a.name.size() + 1 + host_type_text(host_type(a.target)).size() + (optional ? 4 : 0) + 1;
}

template <FilterKind kind>
constexpr size_t argument_string_length() {
  size_t length = 0;
  for (const Argument& a : kArguments) {
    if (a.filters.has(kind)) length += entry_length(a);
  }
  return length;
}

template <FilterKind kind>
constexpr std::array<char, argument_string_length<kind>() + 1> make_argument_string() {
  std::array<char, argument_string_length<kind>() + 1> out = {};
  size_t at = 0;
  const auto put = [&](std::string_view text) {
    for (const char c : text) out[at++] = c;
  };
  for (const Argument& a : kArguments) {
    if (!a.filters.has(kind)) continue;
    put(a.name);
    put(":");
    put(host_type_text(host_type(a.target)));
    if (host_type(a.target) != HostType::Node) put(":opt");
    put(";");
  }
  out[at] = '\0';
  return out;
}

}  // namespace detail

// The argument string a filter is registered with, NUL-terminated.
template <FilterKind kind>
inline constexpr auto kArgumentString = detail::make_argument_string<kind>();

// The same for a filter known at run time.
const char* argument_string(FilterKind kind);

}  // namespace lumivex::vs
