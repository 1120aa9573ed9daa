/*
 * Tests how checks render values in their reports. `show_text` turns a value into text.
 * `detail::show` writes the same rendering to a `zel_debug::Sink`, optionally limited to a
 * `Window`, and passes on a refused write. `detail::difference_function` finds where two ranges
 * first differ. Most tests are tables of rendered text against expected text, compared row by row.
 * The `shown` namespace supplies an enum of each kind, a type with its own `render`, and a type
 * without one, which is shown only by its size.
 */
#include "zel_check/show.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <ratio>
#include <set>
#include <source_location>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

namespace shown {

// A scoped enum renders as its qualified type name with the underlying number, so `Mode::On` reads
// "shown::Mode(1)".
enum class Mode : std::uint8_t { Off, On };
// An unscoped enum renders the same way as a scoped one, as the type name and number, not as the
// enumerator's name.
enum Plain : std::uint8_t { FIRST, SECOND };

// A type with a rendering of its own.
struct Point {
  int x;
  int y;
};
// Writes the pieces through `emit` and returns its result, so a write the sink refuses is reported
// back to the caller.
zel_debug::WriteResult render(zel_debug::Sink& sink, const Point& point) {
  return zel_debug::emit(sink, "Point { x: ", point.x, ", y: ", point.y, " }");
}

// One without.
struct Opaque {
  // Six 8-byte words make 48 bytes, which is the size the "<48-byte object>" rows expect.
  std::array<std::uint64_t, 6> words;
};

}  // namespace shown

namespace zel_check {
namespace {

// Returns [0, 1, ..., size - 1], so each element equals its position; the range and window tests
// depend on that when reading their expected texts.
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
  // There is no terminating NUL: the expected "abc" shows that a char array is rendered by its
  // extent, not read up to a terminator.
  const char unterminated[3] = {'a', 'b', 'c'};
  const int numbers[] = {1, 2, 3};
  struct Row {
    std::string shown;
    std::string_view expected;
  };
  // Notable rows: `0.1 + 0.2` renders with the shortest digits that read back as the same double;
  // `std::uint8_t` and `std::byte` elements render as two hex digits, while `std::int8_t` renders
  // as a number; a type with no rendering still shows its size inside an optional.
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
  // Every row is checked, and a mismatch prints both texts.
  for (const Row& row : rows) {
    EXPECT_EQ(row.shown, row.expected);
  }
  const int number = 0;
  // An address differs from run to run, so only its "0x" prefix is checked; the streamed text
  // shows the actual value when the check fails.
  EXPECT_TRUE(show_text(&number).starts_with("0x")) << show_text(&number);
}

TEST(Show, TheStandardLibrarysValueTypesAsTheyRead) {
  using namespace std::chrono_literals;
  using std::chrono::duration;
  using std::chrono::sys_time;
  using Sixtieths = duration<int, std::ratio<1, 60>>;
  struct Row {
    std::string shown;
    std::string_view expected;
  };
  // Time points of the system clock with an integral count and a period of one second or finer
  // render as UTC calendar text. A sixtieth period or a double count instead renders as a duration
  // "since" the clock's epoch, and another clock's time point renders in nanoseconds from its
  // epoch.
  const Row rows[] = {
      // Paths, quoted as texts are.
      {show_text(std::filesystem::path("/data/tile 17.bin")), R"("/data/tile 17.bin")"},
      {show_text(std::filesystem::path("a\"b")), R"("a\"b")"},
      {show_text(std::filesystem::path()), R"("")"},
      {show_text(std::vector<std::filesystem::path>{"a", "b/c"}), R"(["a", "b/c"])"},
      {show_text(std::optional<std::filesystem::path>{"x"}), R"(Some("x"))"},
      // Durations with their unit.
      {show_text(1500ms), "1500ms"},
      {show_text(2s), "2s"},
      {show_text(250us), "250us"},
      {show_text(10ns), "10ns"},
      {show_text(3min), "3min"},
      {show_text(2h), "2h"},
      {show_text(-5ms), "-5ms"},
      {show_text(std::chrono::days{1}), "1d"},
      {show_text(std::chrono::weeks{1}), "1[604800]s"},
      {show_text(Sixtieths{3}), "3[1/60]s"},
      {show_text(duration<double>{1.5}), "1.5s"},
      {show_text(duration<long, std::milli>{7}), "7ms"},
      // The system clock's time points in UTC, to the period's precision.
      {show_text(sys_time<std::chrono::seconds>{}), "1970-01-01T00:00:00Z"},
      {show_text(sys_time<std::chrono::milliseconds>{1'709'294'400'250ms}),
       "2024-03-01T12:00:00.250Z"},
      {show_text(sys_time<std::chrono::seconds>{1'709'251'199s}), "2024-02-29T23:59:59Z"},
      {show_text(sys_time<std::chrono::nanoseconds>{-1ns}), "1969-12-31T23:59:59.999999999Z"},
      {show_text(sys_time<std::chrono::seconds>{-2'208'988'800s}), "1900-01-01T00:00:00Z"},
      {show_text(sys_time<std::chrono::days>{std::chrono::days{157'419}}), "2400-12-31T00:00:00Z"},
      {show_text(sys_time<Sixtieths>{Sixtieths{3}}),
       "3[1/60]s since std::chrono::system_clock's epoch"},
      {show_text(sys_time<duration<double>>{duration<double>{0.5}}),
       "0.5s since std::chrono::system_clock's epoch"},
      // Another clock's, from its epoch.
      {show_text(std::chrono::steady_clock::time_point{1500ms}),
       "1500000000ns since std::chrono::steady_clock's epoch"},
      // Variants as the alternative they hold.
      {show_text(std::variant<int, std::string>{"a"}), R"("a")"},
      {show_text(std::variant<int, std::string>{4}), "4"},
      {show_text(std::variant<std::monostate, int>{}), "monostate"},
      {show_text(std::monostate{}), "monostate"},
      {show_text(std::nullopt), "None"},
      // Errors.
      {show_text(std::make_error_code(std::errc::no_such_file_or_directory)),
       R"(Os { category: "generic", code: 2, message: "No such file or directory" })"},
      {show_text(std::make_error_condition(std::errc::no_such_file_or_directory)),
       R"(Condition { category: "generic", code: 2, message: "No such file or directory" })"},
      // Smart pointers as the address they hold, an atomic as its value.
      {show_text(std::unique_ptr<int>{}), "nullptr"},
      {show_text(std::shared_ptr<char[]>{}), "nullptr"},
      {show_text(std::atomic<int>{3}), "3"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.shown, row.expected);
  }
  // The array's bytes are uninitialised, so the expected text is taken from the `const void*`
  // rendering of the same address rather than from a fixed string.
  const auto owned = std::make_unique<char[]>(4);  // its bytes are no text
  EXPECT_EQ(show_text(owned), show_text(static_cast<const void*>(owned.get())));
  const std::source_location here = std::source_location::current();
  // A source location renders as "file:line:column".
  EXPECT_EQ(show_text(here), std::string(here.file_name()) + ":" + std::to_string(here.line()) +
                                 ":" + std::to_string(here.column()));
}

TEST(Show, AVariantWithoutAValueSaysSo) {
  // Not trivially copyable, so that the variant cannot keep its old value while it builds one.
  struct Throwing {
    // Always throws, so `emplace` fails after the variant has already destroyed its `int`, leaving
    // it with no value.
    explicit Throwing(int /*unused*/) { throw std::runtime_error("no"); }
    std::string text;
  };
  std::variant<int, Throwing> variant{1};
  EXPECT_THROW(variant.emplace<Throwing>(0), std::runtime_error);
  ASSERT_TRUE(variant.valueless_by_exception());
  // The valueless state has its own text instead of the rendering of any alternative.
  EXPECT_EQ(show_text(variant), "<valueless by exception>");
}

TEST(Show, ALongRangeShowsItsFirstSixteenElementsAndHowManyMore) {
  // Sixteen elements fit exactly. With seventeen, element 16 is dropped and counted as "... 1
  // more".
  EXPECT_EQ(show_text(iota_vector(16)), "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15]");
  EXPECT_EQ(show_text(iota_vector(17)),
            "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, ... 1 more]");
  // Sets are capped the same way: 18 elements show 1 through 16 and "... 2 more".
  EXPECT_EQ(show_text(std::set<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}),
            "{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, ... 2 more}");
}

// The rows show that a window {2, 3} covers up to three elements starting at position 2. For size
// 6 it shows 2, 3 and 4, and counts 0 and 1 before them and 5 after them as left out.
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
    // `show` returns a result that is true when every write succeeded; only then is the text
    // complete.
    ASSERT_TRUE(detail::show(sink, values, row.window));
    EXPECT_EQ(sink.str(), row.expected) << row.size;
  }
}

TEST(Show, ARangeComparesElementByElementForItsFirstDifference) {
  const std::vector<int> left{1, 2, 3};
  // Gives a function over two type-erased pointers that returns the position of the first
  // differing element, or `nullptr` for a pair of types it does not compare element by element.
  const auto difference = detail::difference_function<std::vector<int>, std::vector<int>>();
  ASSERT_NE(difference, nullptr);
  const std::vector<int> rights[] = {{1, 2, 3}, {1, 5, 3}, {1, 2}, {1, 2, 3, 4}, {}};
  // The shorter range differs at its own length: {1, 2} against {1, 2, 3} gives 2, and the empty
  // range gives 0.
  const std::size_t expected[] = {NO_DIFFERENCE, 1, 2, 3, 0};
  for (std::size_t row = 0; row < std::size(rights); ++row) {
    EXPECT_EQ(difference(&left, &rights[row]), expected[row]) << row;
  }
  // A text is a value, not a range of characters.
  EXPECT_EQ((detail::difference_function<std::string, std::string>()), nullptr);
  // A scalar against a range has no element-wise difference either.
  EXPECT_EQ((detail::difference_function<int, std::vector<int>>()), nullptr);
}

TEST(Show, ARefusedWriteIsPassedOnAndNothingIsWrittenAfterIt) {
  // A sink that takes `allowed` writes and refuses the rest.
  class Refusing final : public zel_debug::Sink {
   public:
    explicit Refusing(std::size_t allowed) : allowed_(allowed) {}
    // Accepts writes while `allowed_` is above zero and counts each refusal once it reaches zero,
    // so a test can count how many writes were tried after the first refusal.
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
  // Allows one more write on each pass until the rendering completes. Each failing pass must stop
  // at its first refusal, and what was written before it must be a prefix of the full text. The
  // loop ends because the full rendering needs only a finite number of writes.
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
