/*
 * Parses a device's text form, prints a device, and translates it into the selector a gpu backend
 * takes. A parsed Device goes through selector_for, which chooses the translation by accelerator.
 * An empty selector means that the accelerator has no way to name that kind of device.
 */
#include "lumivex/core/device.hpp"

#include <fmt/format.h>

#include <charconv>

namespace lumivex::core {
namespace {

// An optional "+" then one or more decimal digits that fit a size.
std::optional<size_t> parse_index(std::string_view text) {
  // std::from_chars accepts no leading plus, so one is removed here: "+3" gives 3, while "+" alone
  // is left empty and refused.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t value = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  // Only digits get this far, so what can still fail is a number too large for 64 bits, such as
  // 18446744073709551616.
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
  // Matters only where size_t is narrower than 64 bits; the cast below would otherwise cut the
  // value short.
  if (value > static_cast<uint64_t>(SIZE_MAX)) return std::nullopt;
  return static_cast<size_t>(value);
}

}  // namespace

// Kinds are matched exactly, case included. The text splits at its first colon, so "discrete:1:2"
// has the index text "1:2", which parse_index refuses.
Result<Device> Device::from_str(std::string_view text) {
  const size_t colon = text.find(':');
  // Without a colon, find returns npos and substr takes the whole text as the kind.
  const std::string_view kind = text.substr(0, colon);
  const bool has_colon = colon != std::string_view::npos;
  if (kind == "cpu" || kind == "default") {
    // The colon alone is enough to refuse, so "cpu:" fails as "cpu:0" does.
    if (has_colon) {
      return fail(fmt::format(
          "device kind '{}' takes no index, got '{}'. Only discrete, integrated, and virtual "
          "take an index",
          kind, text));
    }
    return kind == "cpu" ? Device::cpu() : Device::default_device();
  }
  if (kind == "discrete" || kind == "integrated" || kind == "virtual") {
    // A missing index means 0, but "discrete:" has an empty index text and is an error.
    const std::string_view index_text = has_colon ? text.substr(colon + 1) : "0";
    const auto index = parse_index(index_text);
    if (!index) return fail(fmt::format("invalid device index '{}' in '{}'", index_text, text));
    if (kind == "discrete") return Device::discrete(*index);
    if (kind == "integrated") return Device::integrated(*index);
    return Device::virtual_gpu(*index);
  }
  return fail(fmt::format(
      "unknown device kind '{}', expected default, discrete[:N], integrated[:N], virtual[:N], or "
      "cpu",
      kind));
}

// Doubled braces are fmt's escape for single ones, so index 1 prints as Discrete { index: 1 }.
// PlaneOptions puts this text into its own, which kernel_key reads.
std::string to_text(const Device& d) {
  switch (d.kind) {
    case Device::Kind::Default:
      return "Default";
    case Device::Kind::Cpu:
      return "Cpu";
    case Device::Kind::Discrete:
      return fmt::format("Discrete {{ index: {} }}", d.index);
    case Device::Kind::Integrated:
      return fmt::format("Integrated {{ index: {} }}", d.index);
    case Device::Kind::Virtual:
      return fmt::format("Virtual {{ index: {} }}", d.index);
  }
  return "Default";
}

// Every kind has a Vulkan selector. Default and Cpu get index 0 whatever d.index holds.
gpu::DeviceSelector vulkan_selector(const Device& d) {
  using K = gpu::DeviceSelector::Kind;
  switch (d.kind) {
    case Device::Kind::Default:
      return {.kind = K::Default, .index = 0};
    case Device::Kind::Discrete:
      return {.kind = K::Discrete, .index = d.index};
    case Device::Kind::Integrated:
      return {.kind = K::Integrated, .index = d.index};
    case Device::Kind::Virtual:
      return {.kind = K::Virtual, .index = d.index};
    case Device::Kind::Cpu:
      return {.kind = K::Cpu, .index = 0};
  }
  return {.kind = K::Default, .index = 0};
}

// Only Default and Discrete have a Cuda selector; Integrated, Virtual and Cpu give an empty result
// instead of falling back to another device.
std::optional<gpu::DeviceSelector> cuda_selector(const Device& d) {
  using K = gpu::DeviceSelector::Kind;
  switch (d.kind) {
    case Device::Kind::Default:
      return gpu::DeviceSelector{.kind = K::Default, .index = 0};
    case Device::Kind::Discrete:
      return gpu::DeviceSelector{.kind = K::Discrete, .index = d.index};
    default:
      return std::nullopt;
  }
}

// An empty result can come only from the Cuda side, so callers must check before using the
// selector.
std::optional<gpu::DeviceSelector> selector_for(Accelerator a, const Device& d) {
  return a == Accelerator::Cuda ? cuda_selector(d) : std::optional(vulkan_selector(d));
}

}  // namespace lumivex::core
