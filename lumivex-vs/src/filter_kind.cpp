/*
 * Maps each filter kind to a string literal, so the returned view stays valid.
 */
#include "filter_kind.hpp"

#include <utility>

namespace lumivex::vs {

std::string_view filter_name(FilterKind kind) {
  switch (kind) {
    case FilterKind::NlMeans:
      return "NLMeans";
    case FilterKind::Nl4d:
      return "NL4D";
  }
  std::unreachable();
}

}  // namespace lumivex::vs
