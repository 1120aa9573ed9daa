#include "zel_debug/utf8.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "zel_debug_testing/encode_utf8.hpp"
#include "zel_debug_testing/renders_as.hpp"

namespace zel_debug {
namespace {

using namespace std::string_view_literals;
using Validated = std::expected<void, Utf8Error>;

// Validation works at compile time.
static_assert(validate_utf8("caf\xc3\xa9"));
static_assert(validate_utf8("ab\x80") == Validated(std::unexpect, Utf8Error{2, 1}));

struct Case {
  std::string_view bytes;
  std::optional<Utf8Error> error;  // nothing when valid
};

// Hex escapes in C++ literals run on through hex digits, hence the split literals below.
constexpr Case CASES[] = {
    {"", std::nullopt},
    {"plain", std::nullopt},
    {"\0"sv, std::nullopt},
    {"\xc2\x80\xdf\xbf", std::nullopt},                              // U+0080, U+07FF
    {"\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80", std::nullopt},          // U+0800, U+D7FF, U+E000
    {"\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", std::nullopt},  // U+FFFF, U+10000, U+10FFFF
    {"hello\x80", Utf8Error{5, 1}},                                  // lone continuation byte
    {"\xbf", Utf8Error{0, 1}},
    {"\xc0\x80", Utf8Error{0, 1}},          // overlong NUL
    {"\xc1\xbf", Utf8Error{0, 1}},          // overlong
    {"\xe0\x9f\xbf", Utf8Error{0, 1}},      // overlong, three bytes
    {"\xf0\x8f\xbf\xbf", Utf8Error{0, 1}},  // overlong, four bytes
    {"\xed\xa0\x80", Utf8Error{0, 1}},      // surrogate U+D800
    {"a\xed\xbf\xbf", Utf8Error{1, 1}},     // surrogate U+DFFF
    {"\xf4\x90\x80\x80", Utf8Error{0, 1}},  // U+110000
    {"\xf5\x80\x80\x80", Utf8Error{0, 1}},  // never a lead byte
    {"\xff", Utf8Error{0, 1}},
    {"\xe2\x82"
     "A",
     Utf8Error{0, 2}},  // truncated, then another character
    {"\xf0\x9f\x98"
     "A",
     Utf8Error{0, 3}},
    {"\xf0\x9f"
     "A",
     Utf8Error{0, 2}},
    {"abc\xe2\x82", Utf8Error{3, std::nullopt}},  // input ends inside a sequence
    {"\xc2", Utf8Error{0, std::nullopt}},
    {"\xf0\x9f\x98", Utf8Error{0, std::nullopt}},
    {"\xe2\x82\xac\xe2\x28\xa1", Utf8Error{3, 1}},  // a bad second byte is not swallowed
};

TEST(Utf8, ValidationFindsTheFirstInvalidSequence) {
  for (const auto& [bytes, error] : CASES) {
    const Validated expected = error ? Validated(std::unexpect, *error) : Validated();
    EXPECT_EQ(validate_utf8(bytes), expected) << "input of " << bytes.size() << " bytes";
  }
}

TEST(Utf8, DecodesEveryScalarValueAndRejectsEverySurrogate) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    const std::string bytes = zel_debug_testing::encode_utf8(c);
    const auto decoded = decode_utf8(bytes);
    if (c >= 0xD800 && c <= 0xDFFF) {
      ASSERT_EQ(decoded, std::unexpected(std::optional<std::uint8_t>(1)))
          << std::hex << std::uint32_t{c};
      continue;
    }
    ASSERT_TRUE(decoded) << std::hex << std::uint32_t{c};
    ASSERT_EQ(decoded->code_point, c);
    ASSERT_EQ(decoded->length, bytes.size());
    // Every proper prefix is an incomplete sequence, not an invalid one.
    for (std::size_t length = 1; length < bytes.size(); ++length) {
      ASSERT_EQ(validate_utf8(std::string_view(bytes).substr(0, length)),
                Validated(std::unexpect, Utf8Error{0, std::nullopt}))
          << std::hex << std::uint32_t{c};
    }
  }
}

TEST(Utf8, ErrorRendersAsARecord) {
  using zel_debug_testing::renders_as;
  EXPECT_TRUE(renders_as(Utf8Error{5, 1}, "Utf8Error { valid_up_to: 5, error_len: Some(1) }"));
  EXPECT_TRUE(
      renders_as(Utf8Error{3, std::nullopt}, "Utf8Error { valid_up_to: 3, error_len: None }"));
  EXPECT_TRUE(renders_as(Validated(std::unexpect, Utf8Error{0, 3}),
                         "Err(Utf8Error { valid_up_to: 0, error_len: Some(3) })"));
  std::ostringstream streamed;
  streamed << Utf8Error{18446744073709551615U, 2};
  EXPECT_EQ(streamed.str(), "Utf8Error { valid_up_to: 18446744073709551615, error_len: Some(2) }");
}

TEST(Utf8, MessageSaysWhereAndHowLong) {
  EXPECT_EQ(message(Utf8Error{5, 1}), "invalid UTF-8 sequence of 1 byte at byte 5");
  EXPECT_EQ(message(Utf8Error{0, 3}), "invalid UTF-8 sequence of 3 bytes at byte 0");
  EXPECT_EQ(message(Utf8Error{3, std::nullopt}), "incomplete UTF-8 sequence at byte 3");
}

}  // namespace
}  // namespace zel_debug
