#include "codegen/glsl_bounds.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumivex::gpu::codegen {
namespace {

struct Token {
  enum class Kind { Name, Number, Punct } kind;
  std::string text;
  uint64_t value = 0;  // a Number's
};

bool name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The tokens of the text, directives and comments left out. A number that
// is not an integer (a float literal) keeps value 0 and Kind::Punct, so no
// array length is read from it.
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
      i = end == std::string_view::npos ? t.size() : end + 2;
      continue;
    }
    if (name_start(c)) {
      const size_t b = i;
      while (i < t.size() && name_char(t[i])) ++i;
      out.push_back({Token::Kind::Name, std::string(t.substr(b, i - b))});
      continue;
    }
    if (std::isdigit(static_cast<unsigned char>(c)) ||
        (c == '.' && i + 1 < t.size() && std::isdigit(static_cast<unsigned char>(t[i + 1])))) {
      const size_t b = i;
      while (i < t.size() && (name_char(t[i]) || t[i] == '.' ||
                              ((t[i] == '+' || t[i] == '-') &&
                               (t[i - 1] == 'e' || t[i - 1] == 'E') && t.substr(b, 2) != "0x"))) {
        ++i;
      }
      std::string text(t.substr(b, i - b));
      std::string digits = text;
      while (!digits.empty() && (digits.back() == 'u' || digits.back() == 'U')) digits.pop_back();
      const bool hex =
          digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
      const bool integer =
          !digits.empty() && std::all_of(digits.begin() + (hex ? 2 : 0), digits.end(), [&](char d) {
            return hex ? std::isxdigit(static_cast<unsigned char>(d)) != 0
                       : std::isdigit(static_cast<unsigned char>(d)) != 0;
          });
      Token n{integer ? Token::Kind::Number : Token::Kind::Punct, text};
      if (integer) {
        try {
          n.value = std::stoull(digits, nullptr,
                                hex ? 16 : (digits.size() > 1 && digits[0] == '0' ? 8 : 10));
        } catch (...) {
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
      if (std::ranges::find(kTwo, two) != std::end(kTwo)) p = std::string(two);
    }
    i += p.size();
    out.push_back({Token::Kind::Punct, std::move(p)});
  }
  return out;
}

uint64_t saturating_mul(uint64_t a, uint64_t b) {
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) {
    return std::numeric_limits<uint64_t>::max();
  }
  return a * b;
}
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

// An integer constant expression over tokens [at, end): literals, the
// `const` integers known, int() and uint(), parentheses, the unary and
// binary integer operators and ?:. Nothing when anything else is in it.
class Evaluator {
 public:
  Evaluator(const std::vector<Token>& t, size_t at, size_t end,
            const std::map<std::string, int64_t>& constants)
      : t_(t), at_(at), end_(end), constants_(constants) {}

  std::optional<int64_t> run() {
    auto v = conditional();
    if (!v || at_ != end_) return std::nullopt;
    return v;
  }

 private:
  bool is(const char* p) const {
    return at_ < end_ && t_[at_].kind == Token::Kind::Punct && t_[at_].text == p;
  }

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

  std::optional<int64_t> binary(int least) {
    auto left = unary();
    while (left && at_ < end_ && t_[at_].kind == Token::Kind::Punct) {
      const std::string op = t_[at_].text;
      const int p = precedence(op);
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
    const auto clamp = [](__int128 v) -> int64_t {
      return v > kLarge ? kLarge : v < -kLarge ? -kLarge : static_cast<int64_t>(v);
    };
    if (op == "+") return clamp(__int128{a} + b);
    if (op == "-") return clamp(__int128{a} - b);
    if (op == "*") return clamp(__int128{a} * b);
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

// Bytes of an element of a built-in type, or nothing for a name that is not
// one.
std::optional<uint64_t> builtin_bytes(const std::string& name) {
  static const std::map<std::string, uint64_t> sizes = {
      {"bool", 4},     {"int", 4},      {"uint", 4},   {"float", 4},    {"double", 8},
      {"int64_t", 8},  {"uint64_t", 8}, {"vec2", 8},   {"ivec2", 8},    {"uvec2", 8},
      {"bvec2", 8},    {"vec3", 12},    {"ivec3", 12}, {"uvec3", 12},   {"bvec3", 12},
      {"vec4", 16},    {"ivec4", 16},   {"uvec4", 16}, {"bvec4", 16},   {"i64vec2", 16},
      {"u64vec2", 16}, {"dvec2", 16},   {"mat2", 16},  {"i64vec4", 32}, {"u64vec4", 32},
      {"dvec4", 32},   {"mat4", 64},    {"void", 0}};
  const auto it = sizes.find(name);
  if (it == sizes.end()) return std::nullopt;
  return it->second;
}

// Words that may stand before a declaration's type.
bool qualifier(const std::string& name) {
  static const char* const kWords[] = {"const",    "in",        "out",      "inout",    "shared",
                                       "highp",    "mediump",   "lowp",     "precise",  "restrict",
                                       "readonly", "writeonly", "coherent", "volatile", "flat"};
  return std::ranges::find(kWords, name) != std::end(kWords);
}

class Reader {
 public:
  explicit Reader(std::vector<Token> tokens) : t_(std::move(tokens)) {}

  ArrayBounds run() {
    for (size_t i = 0; i < t_.size(); ++i) step(i);
    ArrayBounds b;
    for (const auto& [name, bytes] : arrays_)
      b.largest_array_bytes = std::max(b.largest_array_bytes, bytes);
    for (const auto& [name, bytes] : structs_)
      b.largest_array_bytes = std::max(b.largest_array_bytes, bytes);
    b.largest_array_bytes = std::max(b.largest_array_bytes, unnamed_largest_);
    b.function_array_bytes = unnamed_total_;
    for (const Token& t : t_) {
      if (t.kind != Token::Kind::Name) continue;
      if (const auto a = arrays_.find(t.text); a != arrays_.end()) {
        b.function_array_bytes = saturating_add(b.function_array_bytes, a->second);
      }
    }
    return b;
  }

 private:
  bool punct(size_t i, const char* p) const {
    return i < t_.size() && t_[i].kind == Token::Kind::Punct && t_[i].text == p;
  }
  bool name(size_t i) const { return i < t_.size() && t_[i].kind == Token::Kind::Name; }

  // The bytes of an element of type `name`: a built-in's or a struct's.
  std::optional<uint64_t> type_bytes(const std::string& name) const {
    if (auto b = builtin_bytes(name)) return b;
    if (const auto s = structs_.find(name); s != structs_.end()) return s->second;
    return std::nullopt;
  }

  // The product of the evaluated bracket groups from `i` on; `end` is past
  // them. Nothing when a group does not evaluate (an index) or is empty (a
  // runtime array).
  std::optional<uint64_t> brackets(size_t i, size_t& end) const {
    uint64_t product = 1;
    bool any = false;
    while (punct(i, "[")) {
      int depth = 0;
      size_t close = i;
      for (; close < t_.size(); ++close) {
        if (punct(close, "[")) ++depth;
        if (punct(close, "]") && --depth == 0) break;
      }
      if (close >= t_.size()) return std::nullopt;
      auto v = Evaluator(t_, i + 1, close, constants_).run();
      if (!v || *v < 0) return std::nullopt;
      product = saturating_mul(product, static_cast<uint64_t>(*v));
      any = true;
      i = close + 1;
    }
    end = i;
    if (!any) return std::nullopt;
    return product;
  }

  void declare(const std::string& name, uint64_t bytes) {
    uint64_t& at = arrays_[name];
    at = std::max(at, bytes);
  }

  void step(size_t i) {
    const Token& t = t_[i];
    if (t.kind == Token::Kind::Punct) {
      // A length's own parentheses (`a[int(n) + 1], b[2]`) leave the list.
      if (t.text == "[") ++depth_;
      if (t.text == "]" && depth_ > 0) --depth_;
      if (depth_ == 0 &&
          (t.text == ";" || t.text == "{" || t.text == "}" || t.text == "(" || t.text == ")")) {
        declaring_.reset();
      }
      return;
    }
    if (t.kind != Token::Kind::Name) return;
    if (t.text == "struct" && name(i + 1) && punct(i + 2, "{")) {
      struct_at(i);
      return;
    }
    // `const int|uint NAME = expr;`: a constant later lengths may name.
    if (t.text == "const" && name(i + 1) && (t_[i + 1].text == "int" || t_[i + 1].text == "uint") &&
        name(i + 2) && punct(i + 3, "=")) {
      size_t end = i + 4;
      while (end < t_.size() && !punct(end, ";")) ++end;
      if (auto v = Evaluator(t_, i + 4, end, constants_).run()) constants_[t_[i + 2].text] = *v;
      return;
    }
    if (auto elem = type_bytes(t.text)) {
      size_t end = 0;
      if (auto n = brackets(i + 1, end)) {
        // A type with its lengths: a constructor's, or a declaration's
        // whose name follows.
        const uint64_t bytes = saturating_mul(*n, *elem);
        if (name(end)) {
          declare(t_[end].text, bytes);
        } else {
          unnamed_largest_ = std::max(unnamed_largest_, bytes);
          unnamed_total_ = saturating_add(unnamed_total_, bytes);
        }
        return;
      }
      if (name(i + 1) && !qualifier(t_[i + 1].text)) declaring_ = *elem;
      // A variable of a struct type is storage too.
      if (structs_.contains(t.text) && name(i + 1)) declare(t_[i + 1].text, *elem);
      return;
    }
    // A declarator: after its type, or after a comma in a declaration list.
    const bool after_type = i > 0 && name(i - 1) && type_bytes(t_[i - 1].text).has_value();
    const bool after_comma = i > 0 && punct(i - 1, ",") && declaring_.has_value();
    if (!after_type && !after_comma) return;
    const uint64_t elem = after_type ? *type_bytes(t_[i - 1].text) : *declaring_;
    size_t end = 0;
    if (auto n = brackets(i + 1, end)) declare(t.text, saturating_mul(*n, elem));
  }

  // `struct NAME { members };`: its size, the sum of its members'.
  void struct_at(size_t i) {
    const std::string type = t_[i + 1].text;
    uint64_t bytes = 0;
    uint64_t elem = 0;  // the member type's bytes, once read (0: not yet)
    for (size_t k = i + 3; k < t_.size() && !punct(k, "}"); ++k) {
      if (punct(k, ";")) {
        elem = 0;
        continue;
      }
      if (!name(k)) continue;
      if (elem == 0) {
        if (qualifier(t_[k].text)) continue;
        elem = std::max<uint64_t>(type_bytes(t_[k].text).value_or(16), 1);
        continue;
      }
      size_t end = 0;
      const uint64_t n = brackets(k + 1, end).value_or(1);
      const uint64_t member = saturating_mul(n, elem);
      bytes = saturating_add(bytes, member);
      if (n > 1) declare(t_[k].text, member);
    }
    structs_[type] = std::max<uint64_t>(bytes, 4);
  }

  std::vector<Token> t_;
  std::map<std::string, int64_t> constants_;
  std::map<std::string, uint64_t> structs_;  // name -> bytes
  std::map<std::string, uint64_t> arrays_;   // declared name -> largest bytes under it
  std::optional<uint64_t> declaring_;        // the element bytes of a declaration list
  int depth_ = 0;                            // brackets open
  uint64_t unnamed_largest_ = 0;
  uint64_t unnamed_total_ = 0;
};

}  // namespace

ArrayBounds glsl_array_bounds(std::string_view preprocessed) {
  return Reader(tokens_of(preprocessed)).run();
}

}  // namespace lumivex::gpu::codegen
