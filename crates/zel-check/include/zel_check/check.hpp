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

#include <cstdint>
#include <expected>
#include <source_location>
#include <string>
#include <string_view>
#include <tuple>  // ZEL_INFO's parts
#include <type_traits>
#include <utility>

#include "zel_check/show.hpp"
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

namespace detail {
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
requires detail::IS_RESULT<std::remove_cvref_t<Result>> detail::CheckedValue<Result&&> check_ok(
    Result&& result, std::source_location location = std::source_location::current()) {
  if (!result) {
    fail(std::string(SUCCESS_LEAD_IN) + ": " + show_text(result.error()), location);
  }
  if constexpr (!std::is_void_v<detail::CheckedValue<Result&&>>) {
    return *std::forward<Result>(result);
  }
}

// How `ZEL_CHECK(a == b)` captures its operands: it expands to
// `verify(Decomposer{} << a == b, ...)`. `<<` binds tighter than the comparisons and looser than
// arithmetic, so `Decomposer{} << a` takes the whole left operand first and the comparison then
// takes the right one; each is evaluated once and both stay referenced until the check has
// reported. An expression with no comparison on top stays a `Condition`. (A comparison in its
// place, as `<=`, would read to clang-tidy as a chain of comparisons at every check.)
namespace detail {

template <class T>
inline constexpr bool ALWAYS_FALSE = false;

template <class Left, class Right>
struct Comparison {
  bool holds;
  const Left& left;
  const Right& right;

  template <class Other>
  friend void operator&&(const Comparison&, const Other&) {
    static_assert(ALWAYS_FALSE<Other>, "ZEL_CHECK((a == b && c)): put && in parentheses");
  }
  template <class Other>
  friend void operator||(const Comparison&, const Other&) {
    static_assert(ALWAYS_FALSE<Other>, "ZEL_CHECK((a == b || c)): put || in parentheses");
  }
};

// Operands of another signedness compare here as the expression would compare them outside the
// check, where a constant operand would draw no warning.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
template <class Left>
struct Condition {
  const Left& value;

  template <class Right>
  constexpr Comparison<Left, Right> operator==(const Right& right) const {
    return {static_cast<bool>(value == right), value, right};
  }
  template <class Right>
  constexpr Comparison<Left, Right> operator!=(const Right& right) const {
    return {static_cast<bool>(value != right), value, right};
  }
  template <class Right>
  constexpr Comparison<Left, Right> operator<(const Right& right) const {
    return {static_cast<bool>(value < right), value, right};
  }
  template <class Right>
  constexpr Comparison<Left, Right> operator<=(const Right& right) const {
    return {static_cast<bool>(value <= right), value, right};
  }
  template <class Right>
  constexpr Comparison<Left, Right> operator>(const Right& right) const {
    return {static_cast<bool>(value > right), value, right};
  }
  template <class Right>
  constexpr Comparison<Left, Right> operator>=(const Right& right) const {
    return {static_cast<bool>(value >= right), value, right};
  }
  template <class Other>
  friend void operator<<(const Condition&, const Other&) {
    static_assert(ALWAYS_FALSE<Other>, "ZEL_CHECK((a << b) == c): put a shift in parentheses");
  }
  template <class Other>
  friend void operator&&(const Condition&, const Other&) {
    static_assert(ALWAYS_FALSE<Other>, "ZEL_CHECK((a && b)): put && in parentheses");
  }
  template <class Other>
  friend void operator||(const Condition&, const Other&) {
    static_assert(ALWAYS_FALSE<Other>, "ZEL_CHECK((a || b)): put || in parentheses");
  }
};
#pragma GCC diagnostic pop

struct Decomposer {
  template <class Left>
  constexpr Condition<Left> operator<<(const Left& left) const noexcept {
    return {left};
  }
};

// The failure of a comparison, out of the way of the passing path: one per pair of types.
template <class Left, class Right>
[[gnu::cold, gnu::noinline]] void report_comparison(const Left& left, const Right& right,
                                                    const char* expression, OnFailure on_failure,
                                                    std::source_location location) {
  zel_check::comparison_failed(expression, on_failure, location, operand(left), operand(right),
                               difference_function<Left, Right>());
}

template <class Left>
constexpr void verify(const Condition<Left>& condition, const char* text, OnFailure on_failure,
                      std::source_location location = std::source_location::current()) {
  if (!static_cast<bool>(condition.value)) [[unlikely]] {
    condition_failed(text, on_failure, location);
  }
}

template <class Left, class Right>
constexpr void verify(const Comparison<Left, Right>& comparison, const char* text,
                      OnFailure on_failure,
                      std::source_location location = std::source_location::current()) {
  if (!comparison.holds) [[unlikely]] {
    report_comparison(comparison.left, comparison.right, text, on_failure, location);
  }
}

// The expected-exception checks' failures, out of line. Each but `threw_nothing*` is called in
// the handler of the check's `catch (...)`; a failed check or a skip in the expression passes
// through it.
ZEL_API void threw_other_than(const char* expression, const char* type, OnFailure on_failure,
                              std::source_location location = std::source_location::current());
ZEL_API void threw_nothing(const char* expression, const char* type, OnFailure on_failure,
                           std::source_location location = std::source_location::current());
ZEL_API void check_thrown_text(std::string_view text, const char* expression, OnFailure on_failure,
                               std::source_location location = std::source_location::current());
ZEL_API void threw_nothing_with(std::string_view text, const char* expression, OnFailure on_failure,
                                std::source_location location = std::source_location::current());
ZEL_API void threw_unexpectedly(const char* expression, OnFailure on_failure,
                                std::source_location location = std::source_location::current());

// One scope's context for the reports of the checks in it (`ZEL_INFO`, `ZEL_CAPTURE`): linked
// on its thread, innermost first, for as long as it lives. `write` shows it, from `held`.
class ZEL_API ContextScope {
 public:
  using Writer = zel_debug::WriteResult (*)(zel_debug::Sink& sink, const void* held);
  ContextScope(Writer writer, const void* shown) noexcept;
  ~ContextScope();
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

  Writer write;
  const void* held;
  const ContextScope* outer;
};

// `ZEL_INFO`'s parts: an lvalue referenced, a temporary kept by value, shown only on failure.
template <class... Parts>
class Info {
 public:
  explicit Info(Parts&&... parts) : parts_(std::forward<Parts>(parts)...) {}

 private:
  static zel_debug::WriteResult write(zel_debug::Sink& sink, const void* held) {
    return std::apply([&sink](const auto&... parts) { return zel_debug::emit(sink, parts...); },
                      *static_cast<const std::tuple<Parts...>*>(held));
  }
  std::tuple<Parts...> parts_;
  ContextScope scope_{write, &parts_};
};

template <class... Parts>
Info<Parts...> make_info(Parts&&... parts) {
  return Info<Parts...>(std::forward<Parts>(parts)...);
}

// `name := value` for each of the variables that `names` (the macro's text) lists.
ZEL_API zel_debug::WriteResult write_captures(zel_debug::Sink& sink, std::string_view names,
                                              const Operand* operands, std::size_t count);

// `ZEL_CAPTURE`'s values, held as `ZEL_INFO`'s parts are.
template <class... Values>
class Capture {
 public:
  explicit Capture(const char* names, Values&&... values)
      : names_(names), values_(std::forward<Values>(values)...) {}

 private:
  static zel_debug::WriteResult write(zel_debug::Sink& sink, const void* held) {
    const auto& self = *static_cast<const Capture*>(held);
    return std::apply(
        [&](const auto&... values) {
          const Operand operands[] = {operand(values)...};  // NOLINT(*-avoid-c-arrays)
          return write_captures(sink, self.names_, operands, sizeof...(Values));
        },
        self.values_);
  }
  const char* names_;
  std::tuple<Values...> values_;
  ContextScope scope_{write, this};
};

template <class... Values>
Capture<Values...> make_capture(const char* names, Values&&... values) {
  return Capture<Values...>(names, std::forward<Values>(values)...);
}

// One `ZEL_SUBCASE` of a case: entered when it is the one this run of the case enters, which
// its `explicit operator bool` tells. A case runs once for each leaf of its tree of subcases.
// Outside a case's thread, every subcase is entered.
class ZEL_API Subcase {
 public:
  explicit Subcase(std::string_view name,
                   std::source_location where = std::source_location::current());
  ~Subcase();
  Subcase(const Subcase&) = delete;
  Subcase& operator=(const Subcase&) = delete;

  explicit operator bool() const noexcept { return entered_; }

 private:
  bool entered_ = false;
  int exceptions_ = 0;  // in flight when it was entered: more when it is left means unwinding
};

}  // namespace detail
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

// `Decomposer{} << a + 1 == b` draws the compilers' advice to parenthesise, which is not for it.
#ifdef __clang__
#define ZEL_CHECK_IGNORE_PARENTHESES_                 \
  _Pragma("GCC diagnostic ignored \"-Wparentheses\"") \
      _Pragma("GCC diagnostic ignored \"-Woverloaded-shift-op-parentheses\"")
#else
#define ZEL_CHECK_IGNORE_PARENTHESES_ _Pragma("GCC diagnostic ignored \"-Wparentheses\"")
#endif
// NOLINTBEGIN(bugprone-macro-parentheses): the expression must stay unparenthesised
#define ZEL_CHECK_IMPLEMENTATION_(on_failure, ...)                                            \
  do {                                                                                        \
    _Pragma("GCC diagnostic push") ZEL_CHECK_IGNORE_PARENTHESES_ ::zel_check::detail::verify( \
        ::zel_check::detail::Decomposer{} << __VA_ARGS__, #__VA_ARGS__, on_failure);          \
    _Pragma("GCC diagnostic pop")                                                             \
  } while (false)
// NOLINTEND(bugprone-macro-parentheses)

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
#define ZEL_SUBCASE_IMPLEMENTATION_(name, variable) \
  if (const ::zel_check::detail::Subcase variable{name}; variable)

#define ZEL_CHECK_JOIN_(prefix, counter) prefix##counter
#define ZEL_CHECK_EXPAND_JOIN_(prefix, counter) ZEL_CHECK_JOIN_(prefix, counter)
#define ZEL_CHECK_NAME_(prefix) ZEL_CHECK_EXPAND_JOIN_(prefix, __COUNTER__)

// NOLINTBEGIN(bugprone-macro-parentheses): a type and an expression, each as written
#define ZEL_CHECK_THROWS_AS_IMPLEMENTATION_(on_failure, expression, ...)            \
  do {                                                                              \
    bool zel_check_threw_ = false;                                                  \
    try {                                                                           \
      static_cast<void>(expression);                                                \
    } catch (const __VA_ARGS__&) {                                                  \
      zel_check_threw_ = true;                                                      \
    } catch (...) {                                                                 \
      zel_check_threw_ = true;                                                      \
      ::zel_check::detail::threw_other_than(#expression, #__VA_ARGS__, on_failure); \
    }                                                                               \
    if (!zel_check_threw_) {                                                        \
      ::zel_check::detail::threw_nothing(#expression, #__VA_ARGS__, on_failure);    \
    }                                                                               \
  } while (false)
#define ZEL_CHECK_THROWS_WITH_IMPLEMENTATION_(on_failure, expression, text)   \
  do {                                                                        \
    bool zel_check_threw_ = false;                                            \
    try {                                                                     \
      static_cast<void>(expression);                                          \
    } catch (...) {                                                           \
      zel_check_threw_ = true;                                                \
      ::zel_check::detail::check_thrown_text(text, #expression, on_failure);  \
    }                                                                         \
    if (!zel_check_threw_) {                                                  \
      ::zel_check::detail::threw_nothing_with(text, #expression, on_failure); \
    }                                                                         \
  } while (false)
#define ZEL_CHECK_NOTHROW_IMPLEMENTATION_(on_failure, expression)       \
  do {                                                                  \
    try {                                                               \
      static_cast<void>(expression);                                    \
    } catch (...) {                                                     \
      ::zel_check::detail::threw_unexpectedly(#expression, on_failure); \
    }                                                                   \
  } while (false)
// NOLINTEND(bugprone-macro-parentheses)
