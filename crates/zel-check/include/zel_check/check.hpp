// The three check forms of a check case: truth, equality and success checks.
//
//   zel_check::check(name.starts_with("TEXCPT_"), "name.starts_with(\"TEXCPT_\")");
//   zel_check::check_eq(frame_count, 2U);
//   auto framed = zel_check::check_ok(frame_tile(17, image));
//
// A check that does not hold throws `CheckFailure`, which ends the case at once: stack unwinding
// releases what the case owns, and the runner reports the message and the check's position.
#pragma once

#include <concepts>
#include <expected>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "zel_debug/api.hpp"
#include "zel_debug/render.hpp"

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

/// Equality check: `actual` on the left, `expected` on the right.
template <zel_debug::Renderable Actual, zel_debug::Renderable Expected>
requires std::equality_comparable_with<Actual, Expected>
void check_eq(const Actual& actual, const Expected& expected,
              std::source_location location = std::source_location::current()) {
  if (!(actual == expected)) {
    fail(equality_report(zel_debug::to_string(actual), zel_debug::to_string(expected)), location);
  }
}

namespace detail {
template <class T>
inline constexpr bool IS_EXPECTED = false;
template <class T, class E>
inline constexpr bool IS_EXPECTED<std::expected<T, E>> = true;

// What `check_ok` hands back: the value itself, moved out of a result that is an rvalue, or a
// reference to the value inside a result that is an lvalue.
template <class Result>
using CheckedValue =
    std::conditional_t<std::is_lvalue_reference_v<Result>, decltype(*std::declval<Result>()),
                       typename std::remove_cvref_t<Result>::value_type>;
}  // namespace detail

/// Success check: hands back the result's value, or ends the case with the error's rendering.
/// An rvalue result gives up its value; an lvalue result stays as it is and lends a reference
/// to its value, so that a result with a move-only value or error can be checked in place.
template <class Result>
requires detail::IS_EXPECTED<std::remove_cvref_t<Result>> &&
    zel_debug::Renderable<typename std::remove_cvref_t<Result>::error_type>
        detail::CheckedValue<Result&&> check_ok(
            Result&& result, std::source_location location = std::source_location::current()) {
  if (!result) {
    fail(std::string(SUCCESS_LEAD_IN) + ": " + zel_debug::to_string(result.error()), location);
  }
  if constexpr (!std::is_void_v<detail::CheckedValue<Result&&>>) {
    return *std::forward<Result>(result);
  }
}

}  // namespace zel_check
