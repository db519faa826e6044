// The filters the plug-in registers and the names scripts call them by.
//
// Every place that treats the filters differently switches over FilterKind
// with a case for each filter and no default, and the front end builds with
// -Werror=switch: a filter added here fails to compile at each of those
// places until it says what the new filter does there.
//
// Owns: FilterKind, filter_name. Depends on: nothing. Thread safety: pure
// functions.
#pragma once

#include <cstdint>
#include <string_view>

namespace lumivex::vs {

// Codes 0 and 1.
enum class FilterKind : uint8_t { NlMeans, Nl4d };

// "NLMeans" or "NL4D": the host's name of the filter's function.
std::string_view filter_name(FilterKind kind);

}  // namespace lumivex::vs
