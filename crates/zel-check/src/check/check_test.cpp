/*
 * Tests the failure reports of zel_check's checks: the plain truth check, `check_eq`, `check_ok`,
 * the `ZEL_CHECK` macro across many operand types, `near`, and `ZEL_EXPECT`. Most tests run a
 * failing check inside `failure_of`, which catches the thrown `CheckFailure`; they then compare
 * its `message()` text exactly, or its source location. The table test pairs each failing lambda
 * with the report it must produce. `ZEL_EXPECT` is tested under a `detail::CaseScope`, whose
 * `take_failures` hands back the recorded failures in order. The `checked` namespace supplies one
 * type with its own `render` and one type without.
 */
#include "zel_check/check.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/case_scope.hpp"

namespace checked {

// A type with a rendering of its own, and one without.
struct Point {
  int x;
  int y;
  friend bool operator==(const Point&, const Point&) = default;
};
// This gives `Point` the rendering that the table expects, "Point { x: 1, y: 2 }".
zel_debug::WriteResult render(zel_debug::Sink& sink, const Point& point) {
  return zel_debug::emit(sink, "Point { x: ", point.x, ", y: ", point.y, " }");
}

// There is no `render` for this type, so the table expects "<48-byte object>": six 8-byte words.
struct Opaque {
  std::uint64_t words[6];
  friend bool operator==(const Opaque&, const Opaque&) = default;
};

// The result starts with one empty part, so an empty text gives {""}. Each separator opens a new
// part, so "tiles 17" with ' ' gives {"tiles", "17"}, and a trailing separator leaves an empty
// last part.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts(1);
  for (const char character : text) {
    if (character == separator) {
      parts.emplace_back();
    } else {
      parts.back() += character;
    }
  }
  return parts;
}

}  // namespace checked

namespace zel_check {
namespace {

// Runs `body` and returns the failure it ended with; fails the test when it did not fail.
template <class Body>
CheckFailure failure_of(Body body) {
  try {
    body();
  } catch (const CheckFailure& failure) {
    return failure;
  }
  // This is reached only when `body` returned normally. The empty failure lets the caller's own
  // comparison run and fail too, instead of leaving it with nothing to compare.
  ADD_FAILURE() << "the check held";
  return {"", std::source_location::current()};
}

TEST(Check, TruthCheckReportsTheConditionTextVerbatim) {
  EXPECT_NO_THROW(check(true, "never shown"));
  // The condition text is placed after "assertion failed: " exactly as passed, with its quotes
  // left unescaped.
  const CheckFailure failure = failure_of([] { check(false, "!is_debug(\"x\")"); });
  EXPECT_EQ(failure.message(), "assertion failed: !is_debug(\"x\")");
}

TEST(Check, EqualityCheckReportsThreeLinesActualLeftExpectedRight) {
  EXPECT_NO_THROW(check_eq(std::uint32_t{17}, std::uint32_t{17}));
  const CheckFailure failure =
      failure_of([] { check_eq(std::uint32_t{0}, std::uint32_t{0x0800'0000}); });
  EXPECT_EQ(failure.message(),
            "assertion `left == right` failed\n"
            "  left: 0\n"
            " right: 134217728");
}

TEST(Check, EqualityCheckRendersBothSides) {
  const CheckFailure failure = failure_of([] {
    check_eq(std::expected<int, std::uint8_t>(std::unexpect, 16),
             std::expected<int, std::uint8_t>(1));
  });
  // An `expected` holding an error renders as Err(...), and one holding a value renders as
  // Ok(...).
  EXPECT_EQ(failure.message(), "assertion `left == right` failed\n  left: Err(16)\n right: Ok(1)");
}

TEST(Check, SuccessCheckHandsBackTheValue) {
  // For a temporary result, `check_ok` hands the move-only value out, and `owned` takes ownership
  // of the unique_ptr. For a void result there is nothing to return.
  auto owned = check_ok(std::expected<std::unique_ptr<int>, int>(std::make_unique<int>(5)));
  ASSERT_NE(owned, nullptr);
  EXPECT_EQ(*owned, 5);
  EXPECT_NO_THROW(check_ok(std::expected<void, int>()));
}

// An error that can be moved but not copied, as the libraries' own error values are.
struct MoveOnlyError {
  std::unique_ptr<int> code;
};

zel_debug::WriteResult render(zel_debug::Sink& sink, const MoveOnlyError& error) {
  return zel_debug::emit(sink, "MoveOnlyError(", *error.code, ")");
}

TEST(Check, SuccessCheckTakesAResultHeldInAVariable) {
  std::expected<std::unique_ptr<int>, MoveOnlyError> held(std::make_unique<int>(5));
  // For a result held in a variable, `check_ok` returns a reference into it. The address
  // comparison proves this, and `held` still owns the 5 afterwards.
  const std::unique_ptr<int>& value = check_ok(held);  // lent, not moved out
  EXPECT_EQ(&value, &*held);
  ASSERT_TRUE(held.has_value() && *held != nullptr);
  EXPECT_EQ(**held, 5);

  const std::expected<void, MoveOnlyError> done;
  EXPECT_NO_THROW(check_ok(done));

  const CheckFailure failure = failure_of([] {
    const std::expected<int, MoveOnlyError> failed(std::unexpect, std::make_unique<int>(7));
    // The returned value is discarded; only the failure that `check_ok` throws matters here.
    static_cast<void>(check_ok(failed));
  });
  // The message is the lead-in, ": ", and the error's rendering. The table's `check_ok` row shows
  // this lead-in text as "expected a result, got an error".
  EXPECT_EQ(failure.message(), std::string(SUCCESS_LEAD_IN) + ": MoveOnlyError(7)");
}

TEST(Check, SuccessCheckReportsTheErrorsRendering) {
  const CheckFailure failure = failure_of([] {
    // An `optional` used as the error renders as Some(7).
    static_cast<void>(check_ok(std::expected<int, std::optional<int>>(std::unexpect, 7)));
  });
  EXPECT_EQ(failure.message(), std::string(SUCCESS_LEAD_IN) + ": Some(7)");
}

// Each form's report of a failed check, as the runner prints it.
TEST(Check, EachFormReportsTheExpressionAndBothOperands) {
  // `check` is a plain function pointer, which works because every row's lambda captures nothing.
  struct Row {
    void (*check)();
    std::string_view report;
  };
  const Row rows[] = {
      // Texts, against literals and views.
      {[] {
         const std::vector<std::string> words = checked::split("tiles 17", ' ');
         ZEL_CHECK(words.front() == "tile");
       },
       "assertion `words.front() == \"tile\"` failed\n  left: \"tiles\"\n right: \"tile\""},
      {[] { ZEL_CHECK(std::string_view("a\tb") != "a\tb"); },
       "assertion `std::string_view(\"a\\tb\") != \"a\\tb\"` failed\n  left: \"a\\tb\"\n"
       " right: \"a\\tb\""},
      {[] { zel_check::check_eq(std::string("tiles"), "tile"); },
       "assertion `left == right` failed\n  left: \"tiles\"\n right: \"tile\""},
      // Containers.
      {[] {
         ZEL_CHECK(checked::split("a,b,c", ',') == std::vector<std::string>{"a", "b"});
       },
       "assertion `checked::split(\"a,b,c\", ',') == std::vector<std::string>{\"a\", \"b\"}` "
       "failed\n  left: [\"a\", \"b\", \"c\"]\n right: [\"a\", \"b\"]"},
      {[] {
         check_eq(checked::split("a,b,c", ','), std::vector<std::string>{"a", "b"});
       },
       "assertion `left == right` failed\n  left: [\"a\", \"b\", \"c\"]\n right: [\"a\", \"b\"]"},
      {[] {
         // Fills `squares` with the squares of 0 to 39, then sets index 30 from 900 to 0. The
         // report shows the last 14 elements, which include index 30, behind "... 26 more" (40 −
         // 14 = 26). It then names the first index where the two vectors differ.
         std::vector<int> squares(40);
         for (std::size_t i = 0; i < squares.size(); ++i) {
           squares[i] = static_cast<int>(i * i);
         }
         const std::vector<int> expected = squares;
         squares[30] = 0;
         ZEL_CHECK(squares == expected);
       },
       "assertion `squares == expected` failed\n"
       "  left: [... 26 more, 676, 729, 784, 841, 0, 961, 1024, 1089, 1156, 1225, 1296, 1369, "
       "1444, 1521]\n"
       " right: [... 26 more, 676, 729, 784, 841, 900, 961, 1024, 1089, 1156, 1225, 1296, 1369, "
       "1444, 1521]\n"
       "first difference at index 30"},
      {[] {
         ZEL_CHECK(std::map<std::string, int>{{"a", 1}} == std::map<std::string, int>{{"a", 2}});
       },
       "assertion `std::map<std::string, int>{{\"a\", 1}} == std::map<std::string, int>{{\"a\", "
       "2}}` failed\n  left: {\"a\": 1}\n right: {\"a\": 2}"},
      {[] {
         ZEL_CHECK(std::vector<std::uint8_t>{0x0a, 0xff} == std::vector<std::uint8_t>{0x0a});
       },
       "assertion `std::vector<std::uint8_t>{0x0a, 0xff} == std::vector<std::uint8_t>{0x0a}` "
       "failed\n  left: [0x0a, 0xff]\n right: [0x0a]"},
      // Floating point, exactly and within a tolerance.
      {[] { ZEL_CHECK(0.1 + 0.2 == 0.3); },
       "assertion `0.1 + 0.2 == 0.3` failed\n  left: 0.30000000000000004\n right: 0.3"},
      {[] { ZEL_CHECK(1.0 / 3 == near(0.33, 1e-3)); },
       "assertion `1.0 / 3 == near(0.33, 1e-3)` failed\n  left: 0.3333333333333333\n"
       " right: 0.33 ± 0.001"},
      // The other comparisons.
      {[] {
         const int in = 150;
         // A named operand is reported by its value, 150, not by its name.
         ZEL_CHECK(in <= 100);
       },
       "assertion `in <= 100` failed\n  left: 150\n right: 100"},
      {[] { ZEL_CHECK(2 < 1); }, "assertion `2 < 1` failed\n  left: 2\n right: 1"},
      {[] { ZEL_CHECK(1 > 2); }, "assertion `1 > 2` failed\n  left: 1\n right: 2"},
      {[] { ZEL_CHECK(1 >= 2); }, "assertion `1 >= 2` failed\n  left: 1\n right: 2"},
      // A user's type, and a type without a rendering.
      {[] {
         ZEL_CHECK(checked::Point{1, 2} == checked::Point{1, 3});
       },
       "assertion `checked::Point{1, 2} == checked::Point{1, 3}` failed\n"
       "  left: Point { x: 1, y: 2 }\n right: Point { x: 1, y: 3 }"},
      {[] { ZEL_CHECK(checked::Opaque{{1}} == checked::Opaque{}); },
       "assertion `checked::Opaque{{1}} == checked::Opaque{}` failed\n"
       "  left: <48-byte object>\n right: <48-byte object>"},
      {[] {
         // A `check_ok` failure has no expression text; the vector error renders as [4, 2].
         static_cast<void>(check_ok(std::expected<int, std::vector<int>>(std::unexpect, {4, 2})));
       },
       "expected a result, got an error: [4, 2]"},
      // Values of the standard library.
      {[] {
         const std::filesystem::path written = "out/tile 17.bin";
         ZEL_CHECK(written == std::filesystem::path("out/tile 18.bin"));
       },
       "assertion `written == std::filesystem::path(\"out/tile 18.bin\")` failed\n"
       "  left: \"out/tile 17.bin\"\n right: \"out/tile 18.bin\""},
      {[] {
         const std::chrono::milliseconds elapsed{1500};
         // Durations render with their unit, so 1500ms and 1s are shown as written, not converted
         // to one unit.
         ZEL_CHECK(elapsed < std::chrono::seconds{1});
       },
       "assertion `elapsed < std::chrono::seconds{1}` failed\n  left: 1500ms\n right: 1s"},
      // A condition with no comparison on top.
      {[] {
         const std::vector<int> empty;
         // The top-level operator here is `!`, not a comparison, so only the text is reported,
         // with no left and right lines.
         ZEL_CHECK(!empty.empty());
       },
       "assertion failed: !empty.empty()"},
      {[] {
         const std::optional<int> none;
         ZEL_CHECK(none);
       },
       "assertion failed: none"},
      {[] { ZEL_CHECK((1 == 1 && 2 == 3)); }, "assertion failed: (1 == 1 && 2 == 3)"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(failure_of(row.check).message(), row.report);
  }
}

TEST(Check, APassingCheckSaysNothingAndEvaluatesEachOperandOnce) {
  int left_calls = 0;
  int right_calls = 0;
  const auto left = [&] { return ++left_calls; };
  const auto right = [&] { return ++right_calls; };
  // Each lambda counts its calls. The four passing checks call `left` four times and `right` three
  // times (the last check has no right side), so each operand is evaluated exactly once. The
  // failing check that follows sees `left` return 5 and `right` return 4.
  ZEL_CHECK(left() == right());
  ZEL_CHECK(left() != right() + 1);
  ZEL_CHECK(left() <= right());
  ZEL_CHECK(left());
  EXPECT_EQ(left_calls, 4);
  EXPECT_EQ(right_calls, 3);
  const CheckFailure failure = failure_of([&] { ZEL_CHECK(left() < right()); });
  EXPECT_EQ(failure.message(), "assertion `left() < right()` failed\n  left: 5\n right: 4");
  EXPECT_EQ(left_calls, 5);
  EXPECT_EQ(right_calls, 4);
}

TEST(Check, OperandsOfOtherSignednessCompareAsTheExpressionSays) {
  const std::size_t size = 3;
  const int three = 3;
  // A `size_t` compared with an `int` holds for equal values. The failed `<` reports both operands
  // as 3.
  ZEL_CHECK(size == three);
  const CheckFailure failure = failure_of([&] { ZEL_CHECK(size < three); });
  EXPECT_EQ(failure.message(), "assertion `size < three` failed\n  left: 3\n right: 3");
}

TEST(Check, NearHoldsWithinTheToleranceEitherSideAndForEqualInfinities) {
  // The first two lines swap the sum and 0.3 between the two sides. At 1.5 ± 0.25, the value 1.0
  // lies 0.5 away and fails, while 1.25 lies exactly at the edge and holds, so the bound is
  // inclusive.
  ZEL_CHECK(0.1 + 0.2 == near(0.3, 1e-15));
  ZEL_CHECK(0.3 == near(0.1 + 0.2, 1e-15));
  ZEL_CHECK(1.0 != near(1.5, 0.25));
  ZEL_CHECK(1.25 == near(1.5, 0.25));
  constexpr double INFINITE = std::numeric_limits<double>::infinity();
  // Infinity is near infinity even with a tolerance of 0, although inf − inf is NaN. NaN is never
  // near anything, even within an infinite tolerance.
  ZEL_CHECK(INFINITE == near(INFINITE, 0));
  ZEL_CHECK(std::numeric_limits<double>::quiet_NaN() != near(0, INFINITE));
}

TEST(Check, ACheckThatGoesOnRecordsEachFailureInOrderAndReturns) {
  // While `running` lives, a failed `ZEL_EXPECT` is recorded and execution goes on, as the
  // `reached` counter shows. `take_failures` returns the failures in order and empties the list.
  detail::CaseScope running;
  int reached = 0;
  ZEL_EXPECT(1 + 1 == 3);
  ++reached;
  ZEL_EXPECT(reached == 1);  // holds: nothing recorded
  // This is the line of the next statement; it is later compared with the recorded failure's
  // location.
  const std::uint_least32_t line = std::source_location::current().line() + 1;
  ZEL_EXPECT(std::string("b") < "a");
  ++reached;
  EXPECT_EQ(reached, 2);
  const std::vector<CheckFailure> failures = running.take_failures();
  ASSERT_EQ(failures.size(), 2U);
  EXPECT_EQ(failures[0].message(), "assertion `1 + 1 == 3` failed\n  left: 2\n right: 3");
  EXPECT_EQ(failures[1].message(),
            "assertion `std::string(\"b\") < \"a\"` failed\n  left: \"b\"\n right: \"a\"");
  EXPECT_EQ(failures[1].location().line(), line);
  EXPECT_TRUE(running.take_failures().empty());
}

TEST(Check, FailureCarriesThePositionOfTheCheck) {
  // The location is that of the `check` call inside the lambda on the next line, with its file and
  // a nonzero column. The macro form reports its own line the same way.
  const std::uint_least32_t line = std::source_location::current().line() + 1;
  const CheckFailure failure = failure_of([] { check(false, "x"); });
  EXPECT_EQ(failure.location().line(), line);
  EXPECT_THAT(failure.location().file_name(), testing::EndsWith("check_test.cpp"));
  EXPECT_GT(failure.location().column(), 0U);
  const std::uint_least32_t macro_line = std::source_location::current().line() + 1;
  const CheckFailure macro_failure = failure_of([] { ZEL_CHECK(1 == 2); });
  EXPECT_EQ(macro_failure.location().line(), macro_line);
  EXPECT_THAT(macro_failure.location().file_name(), testing::EndsWith("check_test.cpp"));
}

}  // namespace
}  // namespace zel_check
