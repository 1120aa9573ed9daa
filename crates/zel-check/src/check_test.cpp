/*
 * Tests the checks `check`, `check_eq` and `check_ok`. Each one returns quietly when it holds and
 * otherwise throws a `CheckFailure` that carries a message and the source position of the check.
 * `failure_of` runs a body and catches that failure, so each test can compare the exact message
 * text. Move-only results and errors are also covered, including that `check_ok` hands back the
 * value it checked.
 */
#include "zel_check/check.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace zel_check {
namespace {

// Runs `body` and returns the failure it ended with; fails the test when it did not fail.
template <class Body>
CheckFailure failure_of(Body body) {
  // Only a `CheckFailure` is caught; any other exception leaves the test as an error.
  try {
    body();
  } catch (const CheckFailure& failure) {
    return failure;
  }
  ADD_FAILURE() << "the check held";
  // The body did not throw: a non-fatal failure has been recorded, and an empty failure is
  // returned so the caller's own comparisons fail too, without crashing.
  return {"", std::source_location::current()};
}

TEST(Check, TruthCheckReportsTheConditionTextVerbatim) {
  EXPECT_NO_THROW(check(true, "never shown"));
  const CheckFailure failure = failure_of([] { check(false, "!is_debug(\"x\")"); });
  // The condition text appears as given after "assertion failed: ", escaped quotes included.
  EXPECT_EQ(failure.message(), "assertion failed: !is_debug(\"x\")");
}

TEST(Check, EqualityCheckReportsThreeLinesActualLeftExpectedRight) {
  EXPECT_NO_THROW(check_eq(std::uint32_t{17}, std::uint32_t{17}));
  const CheckFailure failure =
      failure_of([] { check_eq(std::uint32_t{0}, std::uint32_t{0x0800'0000}); });
  // The two sides are aligned on their colons with leading spaces, so "left" and "right" line up.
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
  EXPECT_EQ(failure.message(), "assertion `left == right` failed\n  left: Err(16)\n right: Ok(1)");
}

TEST(Check, SuccessCheckHandsBackTheValue) {
  // A temporary result gives up its move-only value to the caller.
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
  // A result held in a variable is only lent: the returned reference points into `held`, so the
  // value stays in place.
  const std::unique_ptr<int>& value = check_ok(held);  // lent, not moved out
  EXPECT_EQ(&value, &*held);
  ASSERT_TRUE(held.has_value() && *held != nullptr);
  EXPECT_EQ(**held, 5);

  const std::expected<void, MoveOnlyError> done;
  EXPECT_NO_THROW(check_ok(done));

  const CheckFailure failure = failure_of([] {
    const std::expected<int, MoveOnlyError> failed(std::unexpect, std::make_unique<int>(7));
    static_cast<void>(check_ok(failed));
  });
  // The message is the lead-in, ": ", and the error's own `render` output; the error never has to
  // be copied.
  EXPECT_EQ(failure.message(), std::string(SUCCESS_LEAD_IN) + ": MoveOnlyError(7)");
}

TEST(Check, SuccessCheckReportsTheErrorsRendering) {
  const CheckFailure failure = failure_of([] {
    static_cast<void>(check_ok(std::expected<int, std::optional<int>>(std::unexpect, 7)));
  });
  EXPECT_EQ(failure.message(), std::string(SUCCESS_LEAD_IN) + ": Some(7)");
}

TEST(Check, FailureCarriesThePositionOfTheCheck) {
  // The line after this one, where the check is called, is the position the failure must carry,
  // rather than a line inside `failure_of`.
  const std::uint_least32_t line = std::source_location::current().line() + 1;
  const CheckFailure failure = failure_of([] { check(false, "x"); });
  EXPECT_EQ(failure.location().line(), line);
  EXPECT_THAT(failure.location().file_name(), testing::EndsWith("check_test.cpp"));
  EXPECT_GT(failure.location().column(), 0U);
}

}  // namespace
}  // namespace zel_check
