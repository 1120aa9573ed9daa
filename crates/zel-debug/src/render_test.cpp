/*
 * Tests how integers, bools, characters, floating-point values, optionals and expected values are
 * rendered, through to_string and through the renders_as helper. It also tests emit, which mixes
 * verbatim literals with rendered values, and OstreamSink, which turns a failed stream into a
 * failed write.
 */
#include "zel_debug/render.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

#include "zel_debug_testing/renders_as.hpp"

namespace zel_debug {
namespace {

using zel_debug_testing::renders_as;

// The limits are the longest decimal texts: 20 digits for the largest uint64_t, and a sign plus 19
// digits for the smallest int64_t.
TEST(Render, IntegersInDecimal) {
  EXPECT_EQ(to_string(0), "0");
  EXPECT_EQ(to_string(std::uint8_t{255}), "255");
  EXPECT_EQ(to_string(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(to_string(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(to_string(std::int16_t{-7}), "-7");
  EXPECT_EQ(to_string(true), "true");
  EXPECT_EQ(to_string(false), "false");
}

// Once these rendered as `true`: a char, a float and a double reached the rendering of bool.
TEST(Render, CharactersQuotedAndFloatingPointInItsShortestForm) {
  struct Row {
    std::string text;
    std::string expected;
  };
  // The floating-point rows expect the shortest text that reads back as the value: 0.1 + 0.2 needs
  // 17 significant digits, while 0.1F as a float needs only "0.1".
  const Row rows[] = {
      {to_string('a'), "'a'"},
      {to_string('\''), "'\\''"},
      {to_string('"'), "'\"'"},
      {to_string('\\'), "'\\\\'"},
      {to_string('\n'), "'\\n'"},
      {to_string('\0'), "'\\0'"},
      {to_string('\x7f'), "'\\u{7f}'"},
      {to_string('\xc3'), "'\\xc3'"},
      {to_string(0.1 + 0.2), "0.30000000000000004"},
      {to_string(0.1F), "0.1"},
      {to_string(3.0), "3"},
      {to_string(-0.0), "-0"},
      {to_string(1e100), "1e+100"},
      {to_string(std::numeric_limits<double>::infinity()), "inf"},
      {to_string(std::numeric_limits<double>::quiet_NaN()), "nan"},
      {to_string(2.5L), "2.5"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.text, row.expected);
  }
  EXPECT_TRUE(renders_as('x', "'x'"));
  EXPECT_TRUE(renders_as('\t', "'\\t'"));
}

// Each also refused at every write in turn.
TEST(Render, OptionalsAndResults) {
  // A std::uint8_t renders as the number 1, not as a character.
  EXPECT_TRUE(renders_as(std::optional<std::uint8_t>{1}, "Some(1)"));
  EXPECT_TRUE(renders_as(std::optional<int>{}, "None"));
  // Nesting keeps the layers apart: an engaged optional holding an empty one is Some(None), not
  // None.
  EXPECT_TRUE(renders_as(std::optional<std::optional<int>>{std::optional<int>{}}, "Some(None)"));
  EXPECT_TRUE(renders_as(std::optional<std::optional<int>>{4}, "Some(Some(4))"));
  EXPECT_TRUE(renders_as(std::expected<int, std::uint8_t>{42}, "Ok(42)"));
  EXPECT_TRUE(renders_as(std::expected<int, std::uint8_t>{std::unexpect, 16}, "Err(16)"));
  EXPECT_TRUE(renders_as(std::expected<void, int>{}, "Ok(())"));
  EXPECT_TRUE(
      renders_as(std::expected<std::optional<int>, int>{std::optional<int>{3}}, "Ok(Some(3))"));
}

TEST(Render, EmitWritesLiteralsVerbatimAndRendersTheRest) {
  StringSink sink;
  // The literals "Pair(" and ", " go out as they are, while 1 and the empty optional are rendered.
  ASSERT_TRUE(emit(sink, "Pair(", 1, ", ", std::optional<int>{}, ")"));
  EXPECT_EQ(sink.str(), "Pair(1, None)");
}

TEST(Render, OstreamSinkRefusesAFailedStream) {
  std::ostringstream out;
  OstreamSink sink(out);
  ASSERT_TRUE(render(sink, 12));
  EXPECT_EQ(out.str(), "12");
  // After badbit is set, each write fails, so render returns an error value and the stream keeps
  // its badbit.
  out.setstate(std::ios::badbit);
  EXPECT_FALSE(render(sink, 3));
  EXPECT_EQ(write_to(out, 4).rdstate() & std::ios::badbit, std::ios::badbit);
}

}  // namespace
}  // namespace zel_debug
