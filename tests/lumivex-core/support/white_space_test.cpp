// Trimming white space: ASCII's for the engine's own option texts, Unicode's
// for what a script's user types, by code points so nothing is cut in half.
#include "lumivex/core/support/white_space.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace lumivex::core {
namespace {

TEST(WhiteSpace, TrimsEachSetFromBothEndsOnly) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string_view ascii;    // trim_ascii_white_space
    std::string_view unicode;  // trim_unicode_white_space
  };
  const Case cases[] = {
      {"empty", "", "", ""},
      {"all white", " \t\n\v\f\r", "", ""},
      {"inner space kept", " a b ", "a b", "a b"},
      // U+3000 ideographic space and U+00A0 no-break space: Unicode's only.
      {"unicode spaces", "\u3000x\u00a0", "\u3000x\u00a0", "x"},
      // U+00E9 ends in a byte that is no white space either way; a text
      // ending in a multi-byte letter keeps all of its bytes.
      {"multi-byte letter at the ends", "\u00e9 \u00e9", "\u00e9 \u00e9", "\u00e9 \u00e9"},
      // A stray continuation byte is a character that is not white.
      {"bytes that are no UTF-8", " \x80 ", "\x80", "\x80"},
      {"next line U+0085", "\u0085v\u0085", "\u0085v\u0085", "v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim_ascii_white_space(c.text), c.ascii);
    EXPECT_EQ(trim_unicode_white_space(c.text), c.unicode);
  }
}

}  // namespace
}  // namespace lumivex::core
