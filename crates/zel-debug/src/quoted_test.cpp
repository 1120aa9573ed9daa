// Quoted texts and the rendering of std::error_code.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "zel_debug/render.hpp"
#include "zel_debug_testing/renders_as.hpp"
#include "zel_debug_testing/sinks.hpp"

namespace zel_debug {
namespace {

using namespace std::string_view_literals;
using zel_debug_testing::RecordingSink;
using zel_debug_testing::renders_as;

static_assert(Renderable<std::string> && Renderable<std::string_view>);
static_assert(Renderable<std::error_code> && Renderable<std::optional<std::string>>);
static_assert(!Renderable<const char*> && !Renderable<char*> && !Renderable<const void*>);

struct Quoted {
  std::string_view text;
  std::string_view rendering;
};

// Hex escapes in C++ literals run on through hex digits, hence the split literals below.
constexpr Quoted QUOTED[] = {
    {"", R"("")"},
    {"plain text, 42 ~", R"("plain text, 42 ~")"},
    {"say \"hi\"\n", R"("say \"hi\"\n")"},
    {"C:\\dir\ta\rb", R"("C:\\dir\ta\rb")"},
    {"a\0b"sv, R"("a\0b")"},
    {"it's", R"("it's")"},
    // Other control characters.
    {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
    {"\u0085", R"("\u{85}")"},
    // Printable beyond ASCII stays as it is.
    {"caf\u00e9 \u65e5\u672c \U0001f600", "\"caf\u00e9 \u65e5\u672c \U0001f600\""},
    // Combining marks, alone or after the character they extend.
    {"e\u0301", R"("e\u{301}")"},
    {"\u0301", R"("\u{301}")"},
    {"\u200c", R"("\u{200c}")"},  // ZERO WIDTH NON-JOINER: Cf and Grapheme_Extend
    {"\U000e0100", R"("\u{e0100}")"},
    // Unicode 16.0 made KANNADA VOWEL SIGN II extend, AHOM CONSONANT SIGN MEDIAL RA not.
    {"\u0c95\u0cc0", "\"\u0c95\\u{cc0}\""},
    {"\U00011700\U0001171e", "\"\U00011700\U0001171e\""},
    // Assigned in 17.0: SAUDI RIYAL SIGN, SIDETIC LETTER N01.
    {"\u20c1 \U00010940", "\"\u20c1 \U00010940\""},
    // Unassigned.
    {"\xcd\xb8", R"("\u{378}")"},
    {"\xf4\x8f\xbf\xbf", R"("\u{10ffff}")"},
    // Format characters, separators other than U+0020, private use.
    {"\u200b\u200d\ufeff\u00ad", R"("\u{200b}\u{200d}\u{feff}\u{ad}")"},
    {"\u00a0\u3000\u2028\u2029", R"("\u{a0}\u{3000}\u{2028}\u{2029}")"},
    {"\ue000", R"("\u{e000}")"},
    // Invalid UTF-8: each byte not part of a valid sequence as \xNN.
    {"a\x80"
     "b",
     R"("a\x80b")"},                // lone continuation byte
    {"\xAB\xFF", R"("\xab\xff")"},  // lower-case hex
    {"\xe2\x82"
     "A",
     R"("\xe2\x82A")"},                                         // truncated sequence
    {"ok\xe2\x82", R"("ok\xe2\x82")"},                          // truncated at the end
    {"\xf0\x9f\x98", R"("\xf0\x9f\x98")"},                      // truncated four-byte at the end
    {"\xc0\xaf", R"("\xc0\xaf")"},                              // overlong '/'
    {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},                      // overlong, three bytes
    {"\xed\xa0\x80", R"("\xed\xa0\x80")"},                      // surrogate U+D800
    {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},              // above U+10FFFF
    {"\xe2\x82\xac\x80\xe2\x82\xac", "\"\u20ac\\x80\u20ac\""},  // valid around invalid
};

// Each also refused at every write in turn.
TEST(Quoted, EscapesExactlyTheCharactersTheRuleNames) {
  for (const auto& [text, rendering] : QUOTED) {
    EXPECT_TRUE(renders_as(text, rendering)) << "text of " << text.size() << " bytes";
  }
}

TEST(Quoted, StringsRenderQuotedAndLiteralsInEmitVerbatim) {
  EXPECT_EQ(to_string(std::string("a\"b")), R"("a\"b")");
  EXPECT_EQ(to_string(std::optional<std::string>("x")), R"(Some("x"))");
  StringSink sink;
  ASSERT_TRUE(emit(sink, "Name(", std::string("\n"), ", ", "raw\n"sv, ")"));
  EXPECT_EQ(sink.str(), R"(Name("\n", "raw\n"))");
}

TEST(Quoted, WritesEachRunOfUnchangedCharactersAtOnce) {
  RecordingSink sink;
  ASSERT_TRUE(render(sink, "abc def\n\x01ghi\u00e9j\xff"sv));
  const std::vector<std::string> writes = {"\"",         "abc def", "\\n", "\\u{1}",
                                           "ghi\u00e9j", "\\xff",   "\""};
  EXPECT_EQ(sink.writes(), writes);
}

TEST(ErrorCode, OsErrorsShowCategoryNumberAndSystemMessage) {
  const std::pair<std::error_code, std::string_view> cases[] = {
      {std::make_error_code(std::errc::no_such_file_or_directory),
       R"(Os { category: "generic", code: 2, message: "No such file or directory" })"},
      {std::error_code(13, std::system_category()),
       R"(Os { category: "system", code: 13, message: "Permission denied" })"},
      {std::error_code(), R"(Os { category: "system", code: 0, message: "Success" })"},
      {std::make_error_code(std::io_errc::stream),
       R"(Custom { category: "iostream", code: 1, message: "iostream error" })"},
  };
  for (const auto& [error, rendering] : cases) {
    EXPECT_TRUE(renders_as(error, rendering));
  }
}

}  // namespace
}  // namespace zel_debug
