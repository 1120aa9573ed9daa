#include "zel_check/show.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace shown {

enum class Mode : std::uint8_t { Off, On };
enum Plain : std::uint8_t { FIRST, SECOND };

// A type with a rendering of its own.
struct Point {
  int x;
  int y;
};
zel_debug::WriteResult render(zel_debug::Sink& sink, const Point& point) {
  return zel_debug::emit(sink, "Point { x: ", point.x, ", y: ", point.y, " }");
}

// One without.
struct Opaque {
  std::array<std::uint64_t, 6> words;
};

}  // namespace shown

namespace zel_check {
namespace {

std::vector<int> iota_vector(int size) {
  std::vector<int> values;
  values.reserve(static_cast<std::size_t>(size));
  for (int value = 0; value < size; ++value) {
    values.push_back(value);
  }
  return values;
}

TEST(Show, EachKindOfValueAsTheReportsShowIt) {
  const char text[] = "tile";
  const char* const c_string = "tile";
  const char* const no_string = nullptr;
  const char unterminated[3] = {'a', 'b', 'c'};
  const int numbers[] = {1, 2, 3};
  struct Row {
    std::string shown;
    std::string_view expected;
  };
  const Row rows[] = {
      {show_text(std::string("a\"b")), R"("a\"b")"},
      {show_text(std::string_view("tile")), R"("tile")"},
      {show_text(text), R"("tile")"},
      {show_text(c_string), R"("tile")"},
      {show_text(no_string), "nullptr"},
      {show_text(unterminated), R"("abc")"},
      {show_text('x'), "'x'"},
      {show_text(true), "true"},
      {show_text(std::int8_t{-5}), "-5"},
      {show_text(std::uint64_t{18446744073709551615U}), "18446744073709551615"},
      {show_text(0.1 + 0.2), "0.30000000000000004"},
      {show_text(1.5F), "1.5"},
      {show_text(shown::Mode::On), "shown::Mode(1)"},
      {show_text(shown::SECOND), "shown::Plain(1)"},
      {show_text(nullptr), "nullptr"},
      {show_text(static_cast<const int*>(nullptr)), "nullptr"},
      {show_text(std::optional<std::vector<int>>{{1, 2}}), "Some([1, 2])"},
      {show_text(std::optional<int>{}), "None"},
      {show_text(std::expected<std::vector<int>, std::string>{std::unexpect, "bad"}),
       R"(Err("bad"))"},
      {show_text(std::expected<void, int>{}), "Ok(())"},
      {show_text(std::pair{1, std::string("a")}), R"((1, "a"))"},
      {show_text(std::tuple{'a', 2.5, std::optional<int>{}}), "('a', 2.5, None)"},
      {show_text(std::vector<std::string>{"a", "b"}), R"(["a", "b"])"},
      {show_text(std::vector<int>{}), "[]"},
      {show_text(std::array{1, 2}), "[1, 2]"},
      {show_text(numbers), "[1, 2, 3]"},
      {show_text(std::span<const int>(numbers)), "[1, 2, 3]"},
      {show_text(std::list<char>{'a', 'b'}), "['a', 'b']"},
      {show_text(std::map<std::string, std::vector<int>>{{"x", {1}}, {"y", {}}}),
       R"({"x": [1], "y": []})"},
      {show_text(std::set<int>{3, 1}), "{1, 3}"},
      {show_text(std::vector<std::uint8_t>{0x00, 0x1f, 0xff}), "[0x00, 0x1f, 0xff]"},
      {show_text(std::array{std::byte{0xa0}}), "[0xa0]"},
      {show_text(std::byte{7}), "0x07"},
      {show_text(std::vector<bool>{true, false}), "[true, false]"},
      {show_text(shown::Point{1, -2}), "Point { x: 1, y: -2 }"},
      {show_text(std::vector<shown::Point>{{1, 2}}), "[Point { x: 1, y: 2 }]"},
      {show_text(shown::Opaque{}), "<48-byte object>"},
      {show_text(std::optional<shown::Opaque>{shown::Opaque{}}), "Some(<48-byte object>)"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.shown, row.expected);
  }
  const int number = 0;
  EXPECT_TRUE(show_text(&number).starts_with("0x")) << show_text(&number);
}

TEST(Show, ALongRangeShowsItsFirstSixteenElementsAndHowManyMore) {
  EXPECT_EQ(show_text(iota_vector(16)), "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15]");
  EXPECT_EQ(show_text(iota_vector(17)),
            "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, ... 1 more]");
  EXPECT_EQ(show_text(std::set<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}),
            "{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, ... 2 more}");
}

TEST(Show, AWindowShowsItsPartOfARangeAndWhatItLeavesOut) {
  struct Row {
    std::size_t size;
    Window window;
    std::string_view expected;
  };
  const Row rows[] = {
      // Whole when it fits the window, wherever the window starts.
      {3, {2, 3}, "[0, 1, 2]"},
      {6, {2, 3}, "[... 2 more, 2, 3, 4, ... 1 more]"},
      {5, {2, 3}, "[... 2 more, 2, 3, 4]"},
      // A window past the end of a shorter range.
      {5, {7, 3}, "[... 5 more]"},
      {5, {0, 3}, "[0, 1, 2, ... 2 more]"},
  };
  for (const Row& row : rows) {
    const std::vector<int> values = iota_vector(static_cast<int>(row.size));
    zel_debug::StringSink sink;
    ASSERT_TRUE(detail::show(sink, values, row.window));
    EXPECT_EQ(sink.str(), row.expected) << row.size;
  }
}

TEST(Show, ARangeComparesElementByElementForItsFirstDifference) {
  const std::vector<int> left{1, 2, 3};
  const auto difference = detail::difference_function<std::vector<int>, std::vector<int>>();
  ASSERT_NE(difference, nullptr);
  const std::vector<int> rights[] = {{1, 2, 3}, {1, 5, 3}, {1, 2}, {1, 2, 3, 4}, {}};
  const std::size_t expected[] = {NO_DIFFERENCE, 1, 2, 3, 0};
  for (std::size_t row = 0; row < std::size(rights); ++row) {
    EXPECT_EQ(difference(&left, &rights[row]), expected[row]) << row;
  }
  // A text is a value, not a range of characters.
  EXPECT_EQ((detail::difference_function<std::string, std::string>()), nullptr);
  EXPECT_EQ((detail::difference_function<int, std::vector<int>>()), nullptr);
}

TEST(Show, ARefusedWriteIsPassedOnAndNothingIsWrittenAfterIt) {
  // A sink that takes `allowed` writes and refuses the rest.
  class Refusing final : public zel_debug::Sink {
   public:
    explicit Refusing(std::size_t allowed) : allowed_(allowed) {}
    zel_debug::WriteResult write(std::string_view text) override {
      if (allowed_ == 0) {
        ++refused_;
        return std::unexpected(zel_debug::WriteError{});
      }
      --allowed_;
      text_.append(text);
      return {};
    }
    std::string text_;
    std::size_t refused_ = 0;

   private:
    std::size_t allowed_;
  };
  const std::map<int, std::vector<std::optional<int>>> value{{1, {2, std::nullopt}}, {3, {}}};
  const std::string full = show_text(value);
  for (std::size_t allowed = 0;; ++allowed) {
    Refusing sink(allowed);
    if (detail::show(sink, value)) {
      EXPECT_EQ(sink.text_, full);
      break;
    }
    EXPECT_EQ(sink.refused_, 1U) << allowed;
    EXPECT_TRUE(full.starts_with(sink.text_)) << sink.text_;
  }
}

}  // namespace
}  // namespace zel_check
