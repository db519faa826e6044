#include "arguments.hpp"

#include <utility>

namespace lumivex::vs {
namespace {

// What the table must hold, checked where it is compiled: a RawParams field
// no row fills, or a row that breaks one of these, fails the build.

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// Stands for one field in a brace list: an optional takes it through its
// converting constructor, any other type through the conversion, so every
// field takes it exactly one way (with both open, the count would rest on
// how a compiler ranks the two, an open question of the standard) and the
// longest list RawParams takes is its number of fields. Only requires-
// expressions name the conversion; it has a body all the same, since Clang
// warns of a function of this file's own that is named and never defined.
struct AnyField {
  template <class T>
  requires(!kIsOptional<T>) operator T() const { std::unreachable(); }
};

template <class T, size_t... I>
constexpr bool takes_fields(std::index_sequence<I...> /*fields*/) {
  return requires { T{(static_cast<void>(I), AnyField{})...}; };
}

constexpr size_t field_rows() {
  size_t n = 0;
  for (const Argument& a : kArguments) {
    if (!std::holds_alternative<SourceClip>(a.target)) ++n;
  }
  return n;
}

constexpr bool names_and_targets_differ() {
  for (size_t i = 0; i < kArguments.size(); ++i) {
    for (size_t j = i + 1; j < kArguments.size(); ++j) {
      if (kArguments[i].name == kArguments[j].name) return false;
      if (kArguments[i].target == kArguments[j].target) return false;
    }
  }
  return true;
}

// Lower case, digits and underscores, not starting with a digit, as every
// argument is named (the host drops a function whose argument string holds
// a name that is not an identifier, and the registration's result says
// nothing), and the whole of a string literal, since the map is read with
// name.data().
constexpr bool names_are_keys() {
  for (const Argument& a : kArguments) {
    if (a.name.empty() || (a.name.front() >= '0' && a.name.front() <= '9')) return false;
    for (const char c : a.name) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    if (a.name.data()[a.name.size()] != '\0') return false;
  }
  return true;
}

constexpr bool texts_have_examples() {
  for (const Argument& a : kArguments) {
    if ((host_type(a.target) == HostType::Data) == a.example.empty()) return false;
  }
  return true;
}

constexpr bool every_row_has_a_filter() {
  for (const Argument& a : kArguments) {
    if (a.filters.empty()) return false;
  }
  return true;
}

static_assert(takes_fields<RawParams>(std::make_index_sequence<field_rows()>{}) &&
                  !takes_fields<RawParams>(std::make_index_sequence<field_rows() + 1>{}),
              "every field of RawParams is an optional that a row of kArguments fills");
static_assert(names_and_targets_differ(), "two rows of kArguments share a name or a field");
static_assert(names_are_keys(), "an argument's name is a whole literal of a-z, 0-9 and _");
static_assert(texts_have_examples(), "a text argument, and only a text, has an example");
static_assert(every_row_has_a_filter(), "every argument belongs to a filter");

}  // namespace

const char* argument_string(FilterKind kind) {
  switch (kind) {
    case FilterKind::NlMeans:
      return kArgumentString<FilterKind::NlMeans>.data();
    case FilterKind::Nl4d:
      return kArgumentString<FilterKind::Nl4d>.data();
  }
  std::unreachable();
}

}  // namespace lumivex::vs
