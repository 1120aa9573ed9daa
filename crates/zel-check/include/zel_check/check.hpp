// The check forms of a check case: one macro that captures the expression, and the truth,
// equality and success checks.
//
//   ZEL_CHECK(split("a,b", ',') == std::vector<std::string>{"a", "b"});  // ends the case
//   ZEL_EXPECT(words.front() == "tile");                                 // the case goes on
//   ZEL_CHECK(mean(samples) == zel_check::near(0.5, 1e-9));
//   auto framed = zel_check::check_ok(frame_tile(17, image));
//
// A check that does not hold throws `CheckFailure`, which ends the case at once: stack unwinding
// releases what the case owns, and the runner reports the message and the check's position.
// `ZEL_EXPECT` records its failure instead and lets the case go on; the case fails when it ends,
// with every failed check in order.
#pragma once

#include <cstdint>          // OnFailure's storage
#include <source_location>  // where a check stands
#include <string>           // a failure's message
#include <string_view>      // texts of the reports
#include <type_traits>      // what check_ok hands back
#include <utility>          // std::move, std::forward

#include "zel_check/show.hpp"  // how the operands show
#include "zel_debug/api.hpp"
#include "zel_debug/render.hpp"  // the renderings of near and near_relative

namespace zel_check {

/// A failed check: its report and where the check stands in the source. Deliberately not a
/// `std::exception`, so that a case body catching those cannot swallow a failed check.
class ZEL_API CheckFailure {
 public:
  CheckFailure(std::string message, std::source_location location) noexcept
      : message_(std::move(message)), location_(location) {}

  [[nodiscard]] const std::string& message() const noexcept { return message_; }
  [[nodiscard]] const std::source_location& location() const noexcept { return location_; }

 private:
  std::string message_;
  std::source_location location_;
};

/// Ends the running case with `message`.
[[noreturn]] ZEL_API void fail(std::string message,
                               std::source_location location = std::source_location::current());

/// The report of a failed truth check: "assertion failed: " and the condition text.
[[nodiscard]] ZEL_API std::string truth_report(std::string_view condition_text);

/// The report of a failed equality check, three lines: the header, "  left: " and the actual
/// value's rendering, " right: " and the expected value's rendering.
[[nodiscard]] ZEL_API std::string equality_report(std::string_view actual,
                                                  std::string_view expected);

/// What a failed check does to its case.
enum class OnFailure : std::uint8_t {
  EndCase,  ///< ends it at once (`ZEL_CHECK`, `check`, `check_eq`, `check_ok`)
  GoOn,     ///< is recorded, and the case goes on and fails when it ends (`ZEL_EXPECT`)
};

/// The failure of `ZEL_CHECK(condition)` or `ZEL_EXPECT(condition)` that is no comparison:
/// reported as the truth check reports it. For the macros.
ZEL_API void condition_failed(const char* condition_text, OnFailure on_failure,
                              std::source_location location);

/// The failure of a comparison that `expression` wrote, `left` and `right` its operands. For
/// the macros and `check_eq`. Its report: "assertion `EXPRESSION` failed", then "  left: " and
/// the left operand shown, " right: " and the right one; when a range among them shows
/// shortened, a fourth line names the index where they first differ (`difference` tells it,
/// when both are ranges of elements that compare).
ZEL_API void comparison_failed(const char* expression, OnFailure on_failure,
                               std::source_location location, const Operand& left,
                               const Operand& right, DifferenceFunction difference);

/// The lead-in of a failed success check's report; the error's rendering follows after ": ".
inline constexpr std::string_view SUCCESS_LEAD_IN = "expected a result, got an error";

/// Truth check. `condition_text` is the condition as the report shows it, verbatim; a condition
/// that must be false is written with a leading "!".
inline void check(bool condition, std::string_view condition_text,
                  std::source_location location = std::source_location::current()) {
  if (!condition) {
    fail(truth_report(condition_text), location);
  }
}

/// Equality check: `actual` on the left, `expected` on the right, each shown as the checks show
/// values (zel_check/show.hpp).
template <class Actual, class Expected>
requires requires(const Actual& actual, const Expected& expected) {
  static_cast<bool>(actual == expected);
}
void check_eq(const Actual& actual, const Expected& expected,
              std::source_location location = std::source_location::current()) {
  if (!static_cast<bool>(actual == expected)) {
    comparison_failed("left == right", OnFailure::EndCase, location, detail::operand(actual),
                      detail::operand(expected), detail::difference_function<Actual, Expected>());
  }
}

/// Floating point within `tolerance` of `expected`, for a comparison: `ZEL_CHECK(x ==
/// zel_check::near(0.3, 1e-12))` holds when |x - 0.3| <= 1e-12. Shown as `0.3 ± 1e-12`.
struct Near {
  double expected = 0;
  double tolerance = 0;

  friend constexpr bool operator==(double actual, const Near& near) noexcept {
    return actual == near.expected ||
           (actual - near.expected <= near.tolerance && near.expected - actual <= near.tolerance);
  }
};

[[nodiscard]] constexpr Near near(double expected, double tolerance) noexcept {
  return {expected, tolerance};
}

[[nodiscard]] ZEL_API zel_debug::WriteResult render(zel_debug::Sink& sink, const Near& near);

/// Floating point within `fraction` of `expected`'s magnitude, for a comparison:
/// `ZEL_CHECK(x == zel_check::near_relative(200.0, 0.01))` holds when |x - 200| <= 2. Shown as
/// `200 ± 1%`.
struct NearRelative {
  double expected = 0;
  double fraction = 0;

  friend constexpr bool operator==(double actual, const NearRelative& near) noexcept {
    const double tolerance = near.fraction * (near.expected < 0 ? -near.expected : near.expected);
    return actual == Near{near.expected, tolerance};
  }
};

[[nodiscard]] constexpr NearRelative near_relative(double expected, double fraction) noexcept {
  return {expected, fraction};
}

[[nodiscard]] ZEL_API zel_debug::WriteResult render(zel_debug::Sink& sink,
                                                    const NearRelative& near);

/// Ends the running case as not run, with `reason`: it is reported as an ignored case is, and a
/// run counts it with the ignored ones. Checks that went on after failing before it still fail
/// the case.
[[noreturn]] ZEL_API void skip(std::string_view reason);

}  // namespace zel_check

#include "zel_check/detail/check.hpp"  // how the check forms capture and report

namespace zel_check {

/// Success check: hands back the result's value, or ends the case with the error's rendering.
/// An rvalue result gives up its value; an lvalue result stays as it is and lends a reference
/// to its value, so that a result with a move-only value or error can be checked in place.
template <class Result>
requires detail::IS_RESULT<std::remove_cvref_t<Result>> detail::CheckedValue<Result&&> check_ok(
    Result&& result, std::source_location location = std::source_location::current()) {
  if (!result) {
    fail(std::string(SUCCESS_LEAD_IN) + ": " + show_text(result.error()), location);
  }
  if constexpr (!std::is_void_v<detail::CheckedValue<Result&&>>) {
    return *std::forward<Result>(result);
  }
}

}  // namespace zel_check

/// Checks `expression`, and ends the case when it does not hold, reporting the expression as
/// written and, for a comparison (`==`, `!=`, `<`, `<=`, `>`, `>=`) on top, both operands:
///   assertion `words.front() == "tile"` failed
///     left: "tiles"
///    right: "tile"
/// An expression with `&&`, `||` or `?:` on top, or a shift (`<<`, `>>`) beside a comparison,
/// goes in parentheses: `ZEL_CHECK((a && b))`, `ZEL_CHECK((bits << 2) == 8)`.
#define ZEL_CHECK(...) ZEL_CHECK_IMPLEMENTATION_(::zel_check::OnFailure::EndCase, __VA_ARGS__)

/// As `ZEL_CHECK`, but a failure lets the case go on: the case fails when it ends, reporting
/// every failed check in order.
#define ZEL_EXPECT(...) ZEL_CHECK_IMPLEMENTATION_(::zel_check::OnFailure::GoOn, __VA_ARGS__)

/// Checks that `expression` throws an exception of `type` (or of a class derived from it), and
/// ends the case when it does not, naming what it threw instead (its type, and a
/// `std::exception`'s `what()`) or that it threw nothing:
///   expected `parse_duration("5 parsecs")` to throw std::invalid_argument
///    threw: std::out_of_range with what() "unit"
#define ZEL_CHECK_THROWS_AS(expression, ...) \
  ZEL_CHECK_THROWS_AS_IMPLEMENTATION_(::zel_check::OnFailure::EndCase, expression, __VA_ARGS__)
/// Checks that `expression` throws a `std::exception` whose `what()` is `text`.
#define ZEL_CHECK_THROWS_WITH(expression, text) \
  ZEL_CHECK_THROWS_WITH_IMPLEMENTATION_(::zel_check::OnFailure::EndCase, expression, text)
/// Checks that `expression` throws nothing.
#define ZEL_CHECK_NOTHROW(expression) \
  ZEL_CHECK_NOTHROW_IMPLEMENTATION_(::zel_check::OnFailure::EndCase, expression)
/// The same three, whose failure lets the case go on, as `ZEL_EXPECT`'s does.
#define ZEL_EXPECT_THROWS_AS(expression, ...) \
  ZEL_CHECK_THROWS_AS_IMPLEMENTATION_(::zel_check::OnFailure::GoOn, expression, __VA_ARGS__)
#define ZEL_EXPECT_THROWS_WITH(expression, text) \
  ZEL_CHECK_THROWS_WITH_IMPLEMENTATION_(::zel_check::OnFailure::GoOn, expression, text)
#define ZEL_EXPECT_NOTHROW(expression) \
  ZEL_CHECK_NOTHROW_IMPLEMENTATION_(::zel_check::OnFailure::GoOn, expression)

/// Shows `parts` (each as `zel_debug::emit` writes it) under the failure of every check after it
/// in its scope, as a line "  with: ...". Shown only on failure: a part that is a variable is
/// referenced, a temporary kept.
///   ZEL_INFO("row ", index, " of ", path);
#define ZEL_INFO(...) \
  const auto ZEL_CHECK_NAME_(zel_check_info_) = ::zel_check::detail::make_info(__VA_ARGS__)
/// Shows each of `variables` as `name := value` under the failure of every check after it in
/// its scope, a line each: "  with: index := 3".
#define ZEL_CAPTURE(...)                           \
  const auto ZEL_CHECK_NAME_(zel_check_capture_) = \
      ::zel_check::detail::make_capture(#__VA_ARGS__, __VA_ARGS__)

/// A subcase of the case, nestable: the case runs from its start once for each leaf of the tree
/// of subcases, entering the subcases on the way to that leaf and skipping the others, so that
/// the set-up before a subcase is written once. A failure names the path of subcases it was in,
/// under its report: "  in subcase \"parse\" / \"empty line\"". Every leaf runs, whichever
/// fail.
///   ZEL_SUBCASE("parse") { ... }
#define ZEL_SUBCASE(name) ZEL_SUBCASE_IMPLEMENTATION_(name, ZEL_CHECK_NAME_(zel_check_subcase_))
