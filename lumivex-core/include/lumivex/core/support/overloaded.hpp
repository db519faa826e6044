// One callable made of several, for std::visit over the variants that tell
// the filters apart: each place that treats them differently visits with one
// lambda per alternative, so an alternative added to the variant fails to
// compile there instead of falling through to another filter's branch.
//
// Owns: Overloaded. Depends on: nothing. Thread safety: a plain value.
#pragma once

namespace lumivex::core {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace lumivex::core
