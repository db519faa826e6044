/*
 * Splits GLSL text into tokens in a single left-to-right scan, and separately works out integer
 * constant expressions over a range of those tokens. The evaluator is a recursive-descent parser
 * whose methods share one cursor: conditional() calls binary(), binary() calls unary(), and
 * unary() goes back to conditional() inside parentheses. A failure anywhere travels up as an empty
 * optional, so a caller gets a value for the whole range or none. Large values saturate instead of
 * wrapping, both in the evaluator and in the two unsigned helpers at the end.
 */
#include "codegen/glsl_tokens.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

namespace lumivex::gpu::codegen::glsl {
namespace {

bool name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// An integer constant expression over tokens [at, end): literals, the
// `const` integers known, int() and uint(), parentheses, the unary and
// binary integer operators and ?:. Nothing when anything else is in it.
class Evaluator {
 public:
  Evaluator(const std::vector<Token>& t, size_t at, size_t end,
            const std::map<std::string, int64_t>& constants)
      : t_(t), at_(at), end_(end), constants_(constants) {}

  // Tokens left over after a complete expression count as failure, so `4 4` gives nothing rather
  // than 4.
  std::optional<int64_t> run() {
    auto v = conditional();
    if (!v || at_ != end_) return std::nullopt;
    return v;
  }

 private:
  // The end test comes first, so asking at the end of the range is false and reads no token.
  bool is(const char* p) const {
    return at_ < end_ && t_[at_].kind == Token::Kind::Punct && t_[at_].text == p;
  }

  // Both arms must evaluate even though one is discarded, since the cursor has to pass over them.
  // The recursion in the last arm groups to the right: `0 ? 2 : 1 ? 3 : 4` is 3.
  std::optional<int64_t> conditional() {
    auto c = binary(0);
    if (!c || !is("?")) return c;
    ++at_;
    auto a = conditional();
    if (!a || !is(":")) return std::nullopt;
    ++at_;
    auto b = conditional();
    if (!b) return std::nullopt;
    return *c != 0 ? a : b;
  }

  static int precedence(const std::string& op) {
    static const std::map<std::string, int> p = {
        {"||", 1}, {"&&", 2}, {"|", 3}, {"^", 4},  {"&", 5},  {"==", 6},
        {"!=", 6}, {"<", 7},  {">", 7}, {"<=", 7}, {">=", 7}, {"<<", 8},
        {">>", 8}, {"+", 9},  {"-", 9}, {"*", 10}, {"/", 10}, {"%", 10}};
    const auto it = p.find(op);
    return it == p.end() ? -1 : it->second;
  }

  // Precedence climbing: `least` is the weakest operator this call may consume. Recursing with p +
  // 1 leaves an equal operator to this loop, which makes operators group to the left. For `8-3-2`
  // the inner call returns 3 on meeting the second minus (9 < 10), so left becomes 5, then 3.
  std::optional<int64_t> binary(int least) {
    auto left = unary();
    while (left && at_ < end_ && t_[at_].kind == Token::Kind::Punct) {
      const std::string op = t_[at_].text;
      const int p = precedence(op);
      // A token that is no binary operator, such as `)`, `?` or `:`, has precedence -1 and ends
      // the loop unconsumed for the caller to check.
      if (p < 0 || p < least) break;
      ++at_;
      auto right = binary(p + 1);
      if (!right) return std::nullopt;
      left = apply(op, *left, *right);
    }
    return left;
  }

  static std::optional<int64_t> apply(const std::string& op, int64_t a, int64_t b) {
    // Lengths are small: anything past 2^40 is taken as a length no kernel
    // has, and the text's bound becomes that large (the bound caps nothing
    // then, which the registry's tests would show).
    constexpr int64_t kLarge = int64_t{1} << 40;
    // The 128-bit parameter lets the exact result exist before it is clamped: two operands of 2^40
    // multiply to 2^80, which int64_t cannot hold.
    const auto clamp = [](__int128 v) -> int64_t {
      return v > kLarge ? kLarge : v < -kLarge ? -kLarge : static_cast<int64_t>(v);
    };
    if (op == "+") return clamp(__int128{a} + b);
    if (op == "-") return clamp(__int128{a} - b);
    if (op == "*") return clamp(__int128{a} * b);
    // A zero divisor makes the whole expression fail instead of reaching the division, which would
    // be undefined.
    if (op == "/") return b == 0 ? std::nullopt : std::optional<int64_t>(a / b);
    if (op == "%") return b == 0 ? std::nullopt : std::optional<int64_t>(a % b);
    if (op == "<<")
      return b < 0 || b > 40 ? std::optional<int64_t>(kLarge) : clamp(__int128{a} << b);
    if (op == ">>") return b < 0 || b > 63 ? std::optional<int64_t>(0) : a >> b;
    if (op == "&") return a & b;
    if (op == "|") return a | b;
    if (op == "^") return a ^ b;
    if (op == "&&") return a != 0 && b != 0;
    if (op == "||") return a != 0 || b != 0;
    if (op == "==") return a == b;
    if (op == "!=") return a != b;
    if (op == "<") return a < b;
    if (op == ">") return a > b;
    if (op == "<=") return a <= b;
    if (op == ">=") return a >= b;
    return std::nullopt;
  }

  std::optional<int64_t> unary() {
    if (at_ >= end_) return std::nullopt;
    const Token& t = t_[at_];
    if (t.kind == Token::Kind::Punct &&
        (t.text == "-" || t.text == "+" || t.text == "~" || t.text == "!")) {
      ++at_;
      auto v = unary();
      if (!v) return std::nullopt;
      if (t.text == "-") return -*v;
      if (t.text == "~") return ~*v;
      if (t.text == "!") return *v == 0;
      return v;
    }
    if (t.kind == Token::Kind::Number) {
      ++at_;
      // The minimum is taken while the value is still unsigned. A literal stored as the largest
      // uint64_t would otherwise turn into -1 in the cast.
      return static_cast<int64_t>(std::min<uint64_t>(t.value, uint64_t{1} << 40));
    }
    if (is("(")) {
      ++at_;
      auto v = conditional();
      if (!v || !is(")")) return std::nullopt;
      ++at_;
      return v;
    }
    if (t.kind == Token::Kind::Name && (t.text == "int" || t.text == "uint")) {
      ++at_;
      if (!is("(")) return std::nullopt;
      ++at_;
      auto v = conditional();
      if (!v || !is(")")) return std::nullopt;
      ++at_;
      return v;
    }
    if (t.kind == Token::Kind::Name) {
      // A name without a known value fails the expression; it is not taken as 0.
      const auto c = constants_.find(t.text);
      if (c == constants_.end()) return std::nullopt;
      ++at_;
      return c->second;
    }
    return std::nullopt;
  }

  const std::vector<Token>& t_;
  size_t at_;
  size_t end_;
  const std::map<std::string, int64_t>& constants_;
};

}  // namespace

std::vector<Token> tokens_of(std::string_view t) {
  std::vector<Token> out;
  size_t i = 0;
  bool line_start = true;
  while (i < t.size()) {
    const char c = t[i];
    if (c == '\n') {
      line_start = true;
      ++i;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    // Blanks leave line_start set, so an indented `#` still opens a directive. The skip stops at
    // the newline, which the branch above then consumes to set line_start again.
    if (line_start && c == '#') {
      while (i < t.size() && t[i] != '\n') ++i;
      continue;
    }
    line_start = false;
    if (c == '/' && i + 1 < t.size() && t[i + 1] == '/') {
      while (i < t.size() && t[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
      const size_t end = t.find("*/", i + 2);
      // An unterminated block comment swallows the rest of the text, which also keeps the index
      // within bounds.
      i = end == std::string_view::npos ? t.size() : end + 2;
      continue;
    }
    if (name_start(c)) {
      const size_t b = i;
      while (i < t.size() && name_char(t[i])) ++i;
      out.push_back({Token::Kind::Name, std::string(t.substr(b, i - b))});
      continue;
    }
    // Names are tried first, so the digit in `vec4` stays in its name. A dot starts a number only
    // before a digit: `.5` is one token, while `v.x` is three.
    if (std::isdigit(static_cast<unsigned char>(c)) ||
        (c == '.' && i + 1 < t.size() && std::isdigit(static_cast<unsigned char>(t[i + 1])))) {
      const size_t b = i;
      // A sign belongs to the number only after an exponent letter, so `1e-5` is one token. In
      // `0xe+1` the `e` is a hex digit, and the plus stays an operator. The first character is a
      // digit or a dot and matches earlier in the condition, so t[i - 1] is never read before the
      // token.
      while (i < t.size() && (name_char(t[i]) || t[i] == '.' ||
                              ((t[i] == '+' || t[i] == '-') &&
                               (t[i - 1] == 'e' || t[i - 1] == 'E') && t.substr(b, 2) != "0x"))) {
        ++i;
      }
      std::string text(t.substr(b, i - b));
      // Only the copy used for the value loses its unsigned suffix: `16u` keeps its text and gets
      // the value 16.
      std::string digits = text;
      while (!digits.empty() && (digits.back() == 'u' || digits.back() == 'U')) digits.pop_back();
      const bool hex =
          digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
      const bool integer =
          !digits.empty() && std::all_of(digits.begin() + (hex ? 2 : 0), digits.end(), [&](char d) {
            return hex ? std::isxdigit(static_cast<unsigned char>(d)) != 0
                       : std::isdigit(static_cast<unsigned char>(d)) != 0;
          });
      Token n{integer ? Token::Kind::Number : Token::Kind::Float, text};
      if (integer) {
        try {
          // A leading zero with more digits means octal, so `010` is 8, while a lone `0` is read
          // as decimal.
          n.value = std::stoull(digits, nullptr,
                                hex ? 16 : (digits.size() > 1 && digits[0] == '0' ? 8 : 10));
        } catch (...) {
          // std::stoull throws when the literal exceeds its range; the largest value stands in,
          // and the evaluator cuts that down to 2^40.
          n.value = std::numeric_limits<uint64_t>::max();
        }
      }
      out.push_back(std::move(n));
      continue;
    }
    static constexpr std::string_view kTwo[] = {"<<", ">>", "<=", ">=", "==", "!=", "&&",
                                                "||", "++", "--", "+=", "-=", "*=", "/="};
    std::string p(1, c);
    if (i + 1 < t.size()) {
      const std::string_view two = t.substr(i, 2);
      // Pairs must be joined here because the evaluator compares whole token texts: `<=` split in
      // two would be read as `<` followed by a stray `=`.
      if (std::ranges::find(kTwo, two) != std::end(kTwo)) p = std::string(two);
    }
    i += p.size();
    out.push_back({Token::Kind::Punct, std::move(p)});
  }
  return out;
}

std::optional<int64_t> evaluate(const std::vector<Token>& tokens, size_t begin, size_t end,
                                const std::map<std::string, int64_t>& constants) {
  return Evaluator(tokens, begin, end, constants).run();
}

uint64_t saturating_mul(uint64_t a, uint64_t b) {
  // Dividing the limit by a tests for overflow without causing it, and the check for zero guards
  // that division.
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) {
    return std::numeric_limits<uint64_t>::max();
  }
  return a * b;
}
uint64_t saturating_add(uint64_t a, uint64_t b) {
  // The room left above a is compared with b, because a + b could already have wrapped.
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

}  // namespace lumivex::gpu::codegen::glsl
