// The machinery of zel_check/check.hpp: how `ZEL_CHECK(a == b)` captures its operands, where
// a failure goes out of line, how the context of `ZEL_INFO` and `ZEL_CAPTURE` is held, and the
// macros' expansions. Not for use of its own; zel_check/check.hpp includes it.
#pragma once

#include <cstddef>          // counts of captured values
#include <source_location>  // where a check stands
#include <string_view>      // texts of the reports
#include <type_traits>      // check_ok's value
#include <utility>          // forwarding

#include "zel_check/show.hpp"  // the operands, type-erased
#include "zel_debug/api.hpp"
#include "zel_debug/render.hpp"  // the context's parts

namespace zel_check {

namespace detail {
// What `check_ok` hands back: the value itself, moved out of a result that is an rvalue, or a
// reference to the value inside a result that is an lvalue.
template <class Result>
using CheckedValue =
    std::conditional_t<std::is_lvalue_reference_v<Result>, decltype(*std::declval<Result>()),
                       typename std::remove_cvref_t<Result>::value_type>;
}  // namespace detail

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
    zel_check::comparison_failed(text, on_failure, location, operand(comparison.left),
                                 operand(comparison.right), difference_function<Left, Right>());
  }
}

}  // namespace detail

// Called by the check forms' expansions, and so exported with the library.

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

namespace detail {

// The parts of `ZEL_INFO` and the values of `ZEL_CAPTURE`, in order: an lvalue referenced, a
// temporary kept by value.
template <class... Parts>
struct Held {};

template <class First, class... Rest>
struct Held<First, Rest...> {
  explicit Held(First&& first_part, Rest&&... rest_parts)
      : first(std::forward<First>(first_part)), rest(std::forward<Rest>(rest_parts)...) {}

  First first;
  Held<Rest...> rest;
};

template <class... Parts>
zel_debug::WriteResult emit_held(zel_debug::Sink& sink, const Held<Parts...>& held) {
  if constexpr (sizeof...(Parts) == 0) {
    return {};
  } else {
    const zel_debug::WriteResult written = zel_debug::emit(sink, held.first);
    return written ? emit_held(sink, held.rest) : written;
  }
}

template <class... Values>
void operands_of(Operand* out, const Held<Values...>& held) {
  if constexpr (sizeof...(Values) != 0) {
    *out = operand(held.first);
    operands_of(out + 1, held.rest);
  }
}

// `ZEL_INFO`'s parts, shown only on failure.
template <class... Parts>
class Info {
 public:
  explicit Info(Parts&&... parts) : parts_(std::forward<Parts>(parts)...) {}

 private:
  static zel_debug::WriteResult write(zel_debug::Sink& sink, const void* held) {
    return emit_held(sink, *static_cast<const Held<Parts...>*>(held));
  }
  Held<Parts...> parts_;
  ContextScope scope_{write, &parts_};
};

template <class... Parts>
Info<Parts...> make_info(Parts&&... parts) {
  return Info<Parts...>(std::forward<Parts>(parts)...);
}

}  // namespace detail

// `name := value` for each of the variables that `names` (the macro's text) lists.
ZEL_API zel_debug::WriteResult write_captures(zel_debug::Sink& sink, std::string_view names,
                                              const Operand* operands, std::size_t count);

namespace detail {

// `ZEL_CAPTURE`'s values, held as `ZEL_INFO`'s parts are.
template <class... Values>
class Capture {
 public:
  explicit Capture(const char* names, Values&&... values)
      : names_(names), values_(std::forward<Values>(values)...) {}

 private:
  static zel_debug::WriteResult write(zel_debug::Sink& sink, const void* held) {
    const auto& self = *static_cast<const Capture*>(held);
    Operand operands[sizeof...(Values)];  // NOLINT(*-avoid-c-arrays): one for each value
    operands_of(operands, self.values_);
    return write_captures(sink, self.names_, operands, sizeof...(Values));
  }
  const char* names_;
  Held<Values...> values_;
  ContextScope scope_{write, this};
};

template <class... Values>
Capture<Values...> make_capture(const char* names, Values&&... values) {
  return Capture<Values...>(names, std::forward<Values>(values)...);
}

}  // namespace detail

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

}  // namespace zel_check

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

#define ZEL_SUBCASE_IMPLEMENTATION_(name, variable) \
  if (const ::zel_check::Subcase variable{name}; variable)

#define ZEL_CHECK_JOIN_(prefix, counter) prefix##counter
#define ZEL_CHECK_EXPAND_JOIN_(prefix, counter) ZEL_CHECK_JOIN_(prefix, counter)
#define ZEL_CHECK_NAME_(prefix) ZEL_CHECK_EXPAND_JOIN_(prefix, __COUNTER__)

// NOLINTBEGIN(bugprone-macro-parentheses): a type and an expression, each as written
#define ZEL_CHECK_THROWS_AS_IMPLEMENTATION_(on_failure, expression, ...)    \
  do {                                                                      \
    bool zel_check_threw_ = false;                                          \
    try {                                                                   \
      static_cast<void>(expression);                                        \
    } catch (const __VA_ARGS__&) {                                          \
      zel_check_threw_ = true;                                              \
    } catch (...) {                                                         \
      zel_check_threw_ = true;                                              \
      ::zel_check::threw_other_than(#expression, #__VA_ARGS__, on_failure); \
    }                                                                       \
    if (!zel_check_threw_) {                                                \
      ::zel_check::threw_nothing(#expression, #__VA_ARGS__, on_failure);    \
    }                                                                       \
  } while (false)
#define ZEL_CHECK_THROWS_WITH_IMPLEMENTATION_(on_failure, expression, text) \
  do {                                                                      \
    bool zel_check_threw_ = false;                                          \
    try {                                                                   \
      static_cast<void>(expression);                                        \
    } catch (...) {                                                         \
      zel_check_threw_ = true;                                              \
      ::zel_check::check_thrown_text(text, #expression, on_failure);        \
    }                                                                       \
    if (!zel_check_threw_) {                                                \
      ::zel_check::threw_nothing_with(text, #expression, on_failure);       \
    }                                                                       \
  } while (false)
#define ZEL_CHECK_NOTHROW_IMPLEMENTATION_(on_failure, expression) \
  do {                                                            \
    try {                                                         \
      static_cast<void>(expression);                              \
    } catch (...) {                                               \
      ::zel_check::threw_unexpectedly(#expression, on_failure);   \
    }                                                             \
  } while (false)
// NOLINTEND(bugprone-macro-parentheses)
