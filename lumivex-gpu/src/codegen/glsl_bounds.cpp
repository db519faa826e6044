#include "codegen/glsl_bounds.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "codegen/glsl_tokens.hpp"

namespace lumivex::gpu::codegen {
namespace {

using glsl::saturating_add;
using glsl::saturating_mul;
using glsl::Token;

// Bytes of a GLSL type that is not the text's own: the scalars, vectors and
// matrices of GLSL 4.50 and of the 64-bit integer extension the dialect
// enables; nothing for a name that is none.
std::optional<uint64_t> builtin_bytes(const std::string& name) {
  static const std::map<std::string, uint64_t> sizes = [] {
    std::map<std::string, uint64_t> m = {{"void", 0},    {"bool", 4},    {"int", 4},
                                         {"uint", 4},    {"float", 4},   {"double", 8},
                                         {"int64_t", 8}, {"uint64_t", 8}};
    const std::pair<std::string, uint64_t> lanes[] = {{"vec", 4},   {"ivec", 4}, {"uvec", 4},
                                                      {"bvec", 4},  {"dvec", 8}, {"i64vec", 8},
                                                      {"u64vec", 8}};
    for (const auto& [prefix, bytes] : lanes) {
      for (uint64_t n = 2; n <= 4; ++n) m[prefix + std::to_string(n)] = bytes * n;
    }
    for (uint64_t c = 2; c <= 4; ++c) {
      m["mat" + std::to_string(c)] = 4 * c * c;
      m["dmat" + std::to_string(c)] = 8 * c * c;
      for (uint64_t r = 2; r <= 4; ++r) {
        const std::string shape = std::to_string(c) + "x" + std::to_string(r);
        m["mat" + shape] = 4 * c * r;
        m["dmat" + shape] = 8 * c * r;
      }
    }
    return m;
  }();
  const auto it = sizes.find(name);
  if (it == sizes.end()) return std::nullopt;
  return it->second;
}

bool scalar_type(const std::string& name) {
  return name == "bool" || name == "int" || name == "uint" || name == "float" || name == "double" ||
         name == "int64_t" || name == "uint64_t";
}

// Words that may stand before a declaration's type.
bool qualifier(const std::string& name) {
  static const std::set<std::string> kWords = {
      "const",    "in",       "out",     "inout",     "shared",   "highp",
      "mediump",  "lowp",     "precise", "restrict",  "readonly", "writeonly",
      "coherent", "volatile", "flat",    "invariant", "uniform",  "buffer"};
  return kWords.contains(name);
}

// Words after which another name may follow without declaring anything.
bool keyword(const std::string& name) {
  static const std::set<std::string> kWords = {
      "if",    "else",     "for",    "while",   "do",     "switch", "case", "default",
      "break", "continue", "return", "discard", "struct", "layout", "true", "false"};
  // A texel buffer's handle (a buffer read as texels) holds no bytes of the
  // module: its texels are the bound buffer's.
  return kWords.contains(name) || qualifier(name) || name == "samplerBuffer";
}

// A function definition: its tokens [begin, end) from its return type to its
// closing brace, the body's [body, end - 1), and what each call of it copies.
struct Function {
  size_t begin = 0;
  size_t body = 0;
  size_t end = 0;
  uint64_t return_bytes = 0;
  uint64_t copied_bytes = 0;  // its parameters that are not arrays
  // Read from the body.
  uint64_t local_bytes = 0;
  uint64_t conditionals = 0;  // `?`
  uint64_t returns = 0;
  std::vector<std::string> calls = {};
};

// What a function costs with the functions it calls, each at every call.
struct Expanded {
  uint64_t bytes = 0;
  uint64_t calls = 0;
  uint64_t tokens = 0;
};

// The words of SPIR-V a token of a function's definition may stand for, in
// halves: 3.5 words.
constexpr uint64_t kHalfWordsPerToken = 7;
// glslang keeps a `?:` in a variable of its result: at most a vec4 in the
// dialect.
constexpr uint64_t kConditionalBytes = 16;
// gl_WorkGroupSize, the composite constant of three uints every module has.
constexpr uint64_t kWorkgroupSizeBytes = 12;

class Reader {
 public:
  explicit Reader(std::vector<Token> tokens) : t_(std::move(tokens)) {}

  Result<ModuleBounds> run() {
    std::vector<std::pair<size_t, size_t>> loose;  // top-level ranges outside definitions
    if (auto ok = structure(loose); !ok) return std::unexpected(ok.error());
    for (const auto& [begin, end] : loose) scan(begin, end, nullptr);
    for (auto& [name, f] : functions_) scan(f.body, f.end - 1, &f);
    if (error_) return std::unexpected(*error_);
    if (!functions_.contains("main")) return fail("the text defines no main");
    std::map<std::string, std::optional<Expanded>> memo;
    auto main = expanded("main", memo);
    if (!main) return std::unexpected(main.error());
    ModuleBounds b;
    b.largest_type_bytes = largest_;
    b.function_bytes = main->bytes;
    b.calls = main->calls;
    b.code_words = saturating_mul(main->tokens, kHalfWordsPerToken) / 2;
    b.constant_bytes = constant_bytes_;
    return b;
  }

 private:
  bool punct(size_t i, const char* p) const {
    return i < t_.size() && t_[i].kind == Token::Kind::Punct && t_[i].text == p;
  }
  bool name(size_t i) const { return i < t_.size() && t_[i].kind == Token::Kind::Name; }
  bool name(size_t i, const char* n) const { return name(i) && t_[i].text == n; }

  std::optional<uint64_t> type_bytes(const std::string& n) const {
    if (auto b = builtin_bytes(n)) return b;
    if (const auto s = types_.find(n); s != types_.end()) return s->second;
    return std::nullopt;
  }

  void failing(std::string message) {
    if (!error_) error_ = Error(std::move(message));
  }

  // The token after the bracket, parenthesis or brace that opens at `i` is
  // closed.
  size_t past_group(size_t i) const {
    int depth = 0;
    for (size_t k = i; k < t_.size(); ++k) {
      if (punct(k, "(") || punct(k, "[") || punct(k, "{")) ++depth;
      if (punct(k, ")") || punct(k, "]") || punct(k, "}")) {
        if (--depth == 0) return k + 1;
      }
    }
    return t_.size();
  }

  // The bracket groups from `i` on: their product, `unsized` for an empty
  // one (a runtime array, or a constructor counting its arguments); `end`
  // is past them. Nothing when a group does not evaluate.
  struct Lengths {
    uint64_t product = 1;
    bool unsized = false;
    bool any = false;
  };
  std::optional<Lengths> lengths(size_t i, size_t& end) const {
    Lengths l;
    while (punct(i, "[")) {
      const size_t close = past_group(i) - 1;
      if (close >= t_.size()) return std::nullopt;
      l.any = true;
      if (close == i + 1) {
        l.unsized = true;
      } else {
        auto v = glsl::evaluate(t_, i + 1, close, constants_);
        if (!v || *v < 0) return std::nullopt;
        l.product = saturating_mul(l.product, static_cast<uint64_t>(*v));
      }
      i = close + 1;
    }
    end = i;
    return l;
  }

  void type_seen(uint64_t bytes) { largest_ = std::max(largest_, bytes); }

  // The declarators from `i` (a name) of a declaration of `elem`-byte
  // elements: their bytes; runtime arrays count nothing when `runtime` is
  // allowed (a block's last member). Initialisers are passed over, not read:
  // the scan reads them.
  std::optional<uint64_t> declarators(size_t i, uint64_t elem, bool runtime) {
    uint64_t total = 0;
    while (name(i)) {
      size_t end = i + 1;
      const auto l = lengths(i + 1, end);
      if (!l || (l->unsized && !runtime)) {
        failing("the text declares " + t_[i].text + " with a length this check cannot read");
        return std::nullopt;
      }
      const uint64_t bytes = l->unsized ? 0 : saturating_mul(elem, l->product);
      type_seen(bytes);
      total = saturating_add(total, bytes);
      i = end;
      if (punct(i, "=")) {
        int depth = 0;
        for (; i < t_.size(); ++i) {
          if (punct(i, "(") || punct(i, "[") || punct(i, "{")) ++depth;
          if (punct(i, ")") || punct(i, "]") || punct(i, "}")) {
            if (depth == 0) break;
            --depth;
          }
          if (depth == 0 && (punct(i, ",") || punct(i, ";"))) break;
        }
      }
      if (!punct(i, ",")) break;
      ++i;
    }
    return total;
  }

  // The members of a struct or block whose `{` is at `open`: their bytes;
  // `end` is past its `}`.
  std::optional<uint64_t> members(size_t open, size_t& end) {
    end = past_group(open);
    uint64_t bytes = 0;
    size_t i = open + 1;
    while (i + 1 < end) {
      while (name(i) && qualifier(t_[i].text)) ++i;
      if (!name(i)) {
        ++i;
        continue;
      }
      const auto elem = type_bytes(t_[i].text);
      if (!elem) {
        failing("the text declares a member of type " + t_[i].text +
                ", which this check cannot size");
        return std::nullopt;
      }
      type_seen(*elem);
      const auto b = declarators(i + 1, *elem, true);
      if (!b) return std::nullopt;
      bytes = saturating_add(bytes, *b);
      while (i + 1 < end && !punct(i, ";")) ++i;
      ++i;
    }
    return bytes;
  }

  // A parameter list in (open, close): the bytes of those that are not
  // arrays, which each call copies.
  std::optional<uint64_t> parameters(size_t open, size_t close) {
    uint64_t copied = 0;
    size_t i = open + 1;
    while (i < close) {
      size_t next = i;
      while (next < close && !punct(next, ",")) ++next;
      size_t k = i;
      while (k < next && name(k) && qualifier(t_[k].text)) ++k;
      if (k < next && !name(k, "void")) {
        const auto elem = name(k) ? type_bytes(t_[k].text) : std::nullopt;
        if (!elem) {
          failing("the text declares a parameter of type " +
                  (name(k) ? t_[k].text : std::string("?")) + ", which this check cannot size");
          return std::nullopt;
        }
        type_seen(*elem);
        size_t end = k + 1;
        const bool array = name(k + 1) && punct(k + 2, "[");
        if (array) {
          const auto l = lengths(k + 2, end);
          if (l) type_seen(saturating_mul(*elem, l->product));
        } else {
          copied = saturating_add(copied, *elem);
        }
      }
      i = next + 1;
    }
    return copied;
  }

  // Structs, blocks, integer constants and function definitions at the top
  // level, in order, so each is known where it is used; `loose` gets the
  // top-level ranges between them (global declarations) for the scan.
  Result<void> structure(std::vector<std::pair<size_t, size_t>>& loose) {
    size_t from = 0;
    size_t i = 0;
    const auto item = [&](size_t begin, size_t end) {
      if (begin > from) loose.emplace_back(from, begin);
      from = end;
      i = end;
    };
    while (i < t_.size()) {
      if (error_) return std::unexpected(*error_);
      if (name(i, "struct") && name(i + 1) && punct(i + 2, "{")) {
        size_t end = 0;
        const auto bytes = members(i + 2, end);
        if (!bytes) continue;
        types_[t_[i + 1].text] = *bytes;
        type_seen(*bytes);
        item(i, end);
        continue;
      }
      if ((name(i, "uniform") || name(i, "buffer")) && name(i + 1) && punct(i + 2, "{")) {
        size_t end = 0;
        const auto bytes = members(i + 2, end);
        if (!bytes) continue;
        type_seen(*bytes);
        // A buffer block's name is a type where it is a buffer reference:
        // an address.
        if (name(i, "buffer")) types_[t_[i + 1].text] = 8;
        item(i, end);
        continue;
      }
      // `const int|uint NAME = expr;`: a constant later lengths may name.
      if (name(i, "const") && (name(i + 1, "int") || name(i + 1, "uint")) && name(i + 2) &&
          punct(i + 3, "=")) {
        size_t end = i + 4;
        while (end < t_.size() && !punct(end, ";")) ++end;
        if (auto v = glsl::evaluate(t_, i + 4, end, constants_)) constants_[t_[i + 2].text] = *v;
      }
      const auto returns = name(i) ? type_bytes(t_[i].text) : std::nullopt;
      if (returns && name(i + 1) && punct(i + 2, "(")) {
        const size_t close = past_group(i + 2) - 1;
        if (punct(close + 1, "{")) {
          Function f{.begin = i,
                     .body = close + 2,
                     .end = past_group(close + 1),
                     .return_bytes = *returns};
          const auto copied = parameters(i + 2, close);
          if (!copied) continue;
          f.copied_bytes = *copied;
          const std::string fname = t_[i + 1].text;
          functions_.emplace(fname, f);
          item(i, f.end);
          continue;
        }
        prototypes_.insert(t_[i + 1].text);
      }
      if (punct(i, "{")) {
        i = past_group(i);
        continue;
      }
      ++i;
    }
    if (from < t_.size()) loose.emplace_back(from, t_.size());
    if (error_) return std::unexpected(*error_);
    return {};
  }

  bool is_function(const std::string& n) const {
    return functions_.contains(n) || prototypes_.contains(n);
  }

  // Whether the constructor's arguments in (open, close) are constants:
  // literals, operators, conversions and nested constructors of them.
  bool constant_arguments(size_t open, size_t close) const {
    if (close <= open + 1) return false;
    for (size_t k = open + 1; k < close; ++k) {
      if (t_[k].kind != Token::Kind::Name) continue;
      const std::string& n = t_[k].text;
      if (n == "true" || n == "false" || builtin_bytes(n) || constants_.contains(n)) continue;
      return false;
    }
    return true;
  }

  // A type named at `i`, with its lengths: a constructor or a declaration.
  void type_at(size_t i, uint64_t elem, Function* f) {
    type_seen(elem);
    size_t end = i + 1;
    const auto l = lengths(i + 1, end);
    if (!l) return;  // an index of something, not a type's lengths
    if (punct(end, "(")) {
      const size_t close = past_group(end) - 1;
      uint64_t count = l->product;
      if (l->unsized) {
        count = 1;
        int depth = 0;
        for (size_t k = end + 1; k < close; ++k) {
          if (punct(k, "(") || punct(k, "[")) ++depth;
          if (punct(k, ")") || punct(k, "]")) --depth;
          if (depth == 0 && punct(k, ",")) ++count;
        }
      }
      const uint64_t bytes = saturating_mul(elem, count);
      type_seen(bytes);
      const bool composite = l->any || !scalar_type(t_[i].text);
      if (composite && constant_arguments(end, close)) {
        std::string key;
        for (size_t k = i; k <= close; ++k) key += t_[k].text + " ";
        if (constant_constructors_.insert(key).second) {
          constant_bytes_ = saturating_add(constant_bytes_, bytes);
        }
      }
      return;
    }
    if (!name(end) || qualifier(t_[end].text)) return;
    const auto bytes = declarators(end, saturating_mul(elem, l->product), false);
    if (bytes && f != nullptr) f->local_bytes = saturating_add(f->local_bytes, *bytes);
  }

  // Reads tokens [begin, end): declarations (a function's locals when `f`
  // is given), constructors, calls, `?` and `return`.
  void scan(size_t begin, size_t end, Function* f) {
    for (size_t i = begin; i < end && !error_; ++i) {
      const Token& t = t_[i];
      if (t.kind == Token::Kind::Punct) {
        if (f != nullptr && t.text == "?") ++f->conditionals;
        continue;
      }
      if (t.kind != Token::Kind::Name) continue;
      if (f != nullptr && t.text == "return") ++f->returns;
      if (is_function(t.text) && punct(i + 1, "(")) {
        if (f != nullptr) f->calls.push_back(t.text);
        continue;
      }
      // A member (`v.x`) is no type.
      if (i > 0 && punct(i - 1, ".")) continue;
      if (const auto elem = type_bytes(t.text)) {
        type_at(i, *elem, f);
        continue;
      }
      // Two names in a row: a declaration, of a type this check cannot size.
      if (!keyword(t.text) && name(i + 1) && !keyword(t_[i + 1].text)) {
        failing("the text declares " + t_[i + 1].text + " of type " + t.text +
                ", which this check cannot size");
      }
    }
  }

  // `name`'s cost with its calls, the largest of its overloads.
  Result<Expanded> expanded(const std::string& n,
                            std::map<std::string, std::optional<Expanded>>& memo) {
    if (const auto known = memo.find(n); known != memo.end()) {
      if (!known->second) return fail("the text's function " + n + " calls itself");
      return *known->second;
    }
    memo[n] = std::nullopt;  // in progress
    Expanded most;
    const auto [first, last] = functions_.equal_range(n);
    for (auto it = first; it != last; ++it) {
      const Function& f = it->second;
      Expanded e;
      e.bytes = saturating_add(f.local_bytes, saturating_mul(f.conditionals, kConditionalBytes));
      e.bytes = saturating_add(e.bytes, saturating_mul(f.returns, f.return_bytes));
      e.tokens = f.end - f.begin;
      for (const std::string& callee : f.calls) {
        auto c = expanded(callee, memo);
        if (!c) return c;
        e.bytes = saturating_add(e.bytes, saturating_add(copied(callee), c->bytes));
        e.calls = saturating_add(e.calls, saturating_add(1, c->calls));
        e.tokens = saturating_add(e.tokens, c->tokens);
      }
      most.bytes = std::max(most.bytes, e.bytes);
      most.calls = std::max(most.calls, e.calls);
      most.tokens = std::max(most.tokens, e.tokens);
    }
    memo[n] = most;
    return most;
  }

  uint64_t copied(const std::string& n) const {
    uint64_t most = 0;
    const auto [first, last] = functions_.equal_range(n);
    for (auto it = first; it != last; ++it) most = std::max(most, it->second.copied_bytes);
    return most;
  }

  std::vector<Token> t_;
  std::map<std::string, int64_t> constants_;
  std::map<std::string, uint64_t> types_;  // the text's structs and buffer references
  std::multimap<std::string, Function> functions_;
  std::set<std::string> prototypes_;
  std::set<std::string> constant_constructors_;
  uint64_t largest_ = 16;  // a vec4: what every module may hold
  uint64_t constant_bytes_ = kWorkgroupSizeBytes;
  std::optional<Error> error_;
};

}  // namespace

Result<ModuleBounds> glsl_module_bounds(std::string_view preprocessed) {
  return Reader(glsl::tokens_of(preprocessed)).run();
}

}  // namespace lumivex::gpu::codegen
