// The tokens of preprocessed GLSL and the integer constant expressions among
// them, for the reader of what a kernel's module may cost
// (glsl_bounds.hpp): names, integer and other numeric literals, and
// punctuation, with directives and comments left out.
//
// Owns: the tokenizer and the evaluator. Depends on: nothing. Thread safety:
// pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivex::gpu::codegen::glsl {

struct Token {
  enum class Kind { Name, Number, Float, Punct } kind;
  std::string text;
  uint64_t value = 0;  // a Number's
};

// The tokens of the text, directives and comments left out. A number that
// is not an integer (a float literal) is a Float of value 0, so no array
// length is read from it.
std::vector<Token> tokens_of(std::string_view text);

// The value of the integer constant expression over tokens [begin, end):
// literals, the `const` integers known, int() and uint(), parentheses, the
// unary and binary integer operators and ?:. Nothing when anything else is
// in it. Values past 2^40 are taken as 2^40: no kernel has such a length,
// and a bound that large caps nothing, which the registry's tests would
// show.
std::optional<int64_t> evaluate(const std::vector<Token>& tokens, size_t begin, size_t end,
                                const std::map<std::string, int64_t>& constants);

uint64_t saturating_mul(uint64_t a, uint64_t b);
uint64_t saturating_add(uint64_t a, uint64_t b);

}  // namespace lumivex::gpu::codegen::glsl
