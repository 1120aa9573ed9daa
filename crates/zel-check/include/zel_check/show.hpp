// How the checks show values in their reports: every value that a test compares has a one-line
// form, and a type without one still compiles and shows its size.
//
//   zel_check::show_text(std::vector<std::string>{"a", "b"});  // ["a", "b"]
//   zel_check::show_text(std::map<int, char>{{1, 'x'}});       // {1: 'x'}
//
// A type of your own shows as its `render` says: declare, in the type's own namespace,
//   zel_debug::WriteResult render(zel_debug::Sink& sink, const Point& point) {
//     return zel_debug::emit(sink, "Point { x: ", point.x, ", y: ", point.y, " }");
//   }
// (zel_debug/render.hpp). Without one, a value shows as `<48-byte object>`.
#pragma once

#include <cstddef>      // sizes and windows
#include <cstdint>      // the shapes' storage, durations' periods
#include <string>       // show_text's result
#include <string_view>  // type names and texts
#include <utility>      // std::move

#include "zel_debug/api.hpp"
#include "zel_debug/render.hpp"  // the sink, and the renderings that the checks show through

namespace zel_check {

/// Which elements of a range a report shows: at most `count` from element `start` on. A range
/// with no more than `count` elements shows whole.
struct Window {
  static constexpr std::size_t WIDTH = 16;  ///< elements of a range that a report shows at most
  std::size_t start = 0;
  std::size_t count = WIDTH;
};

/// How a range shows: `[a, b]` in order; a set `{a, b}`; a map `{key: value}`; a byte buffer
/// (of `std::byte` or `unsigned char`) `[0x0a, 0xff]`.
enum class RangeShape : std::uint8_t { Sequence, Set, Map, Bytes };

/// What a check's failure needs of one operand, with the type erased: the value, how to show
/// it, and for a range how many elements it has (null otherwise). For the check macros.
struct Operand {
  const void* value = nullptr;
  zel_debug::WriteResult (*show)(zel_debug::Sink& sink, const void* value, Window window) = nullptr;
  std::size_t (*size)(const void* value) = nullptr;
};

/// For two ranges of elements that compare, the index of the first element where they differ
/// (or where the shorter one ends); `NO_DIFFERENCE` when none does.
using DifferenceFunction = std::size_t (*)(const void* left, const void* right);
inline constexpr std::size_t NO_DIFFERENCE = static_cast<std::size_t>(-1);

// The parts of the showing of values that are the same for every type.

/// `0x7ffc2a1b3c40`, or `nullptr`.
[[nodiscard]] ZEL_API zel_debug::WriteResult show_address(zel_debug::Sink& sink,
                                                          const volatile void* address);
/// A byte of a byte buffer, or a `std::byte`: `0x0a`.
[[nodiscard]] ZEL_API zel_debug::WriteResult show_byte(zel_debug::Sink& sink, unsigned char byte);
/// The type that `pretty_function` (the `__PRETTY_FUNCTION__` of `type_function<T>`) names, then
/// `(`: how an enumeration's value begins.
[[nodiscard]] ZEL_API zel_debug::WriteResult show_type_name(zel_debug::Sink& sink,
                                                            std::string_view pretty_function);
/// `... 12 more`: what stands for the elements that a shortened range leaves out.
[[nodiscard]] ZEL_API zel_debug::WriteResult show_skipped(zel_debug::Sink& sink,
                                                          std::size_t skipped);
/// `<48-byte object>`: a value of a type that has no rendering.
[[nodiscard]] ZEL_API zel_debug::WriteResult show_object_size(zel_debug::Sink& sink,
                                                              std::size_t size);
/// The unit of a duration whose period is `numerator / denominator` seconds, after its count:
/// `ns`, `us`, `ms`, `s`, `min`, `h`, `d` and the other SI prefixes of seconds as `std::format`
/// names them; another period as `[60]s` or `[1/60]s`.
[[nodiscard]] ZEL_API zel_debug::WriteResult show_duration_unit(zel_debug::Sink& sink,
                                                                std::intmax_t numerator,
                                                                std::intmax_t denominator);
/// ` since std::chrono::steady_clock's epoch`: what follows the duration of a time point of the
/// clock that `pretty_function` (of `type_function<Clock>`) names.
[[nodiscard]] ZEL_API zel_debug::WriteResult show_epoch_of(zel_debug::Sink& sink,
                                                           std::string_view pretty_function);
/// A time point of the system clock, `count` periods of `numerator / denominator` seconds from
/// 1970-01-01T00:00:00Z, in ISO 8601 UTC with as many decimals as the period has:
/// `2024-03-01T12:00:00.250Z`. One whose period is no decimal fraction of a second shows as the
/// duration since the clock's epoch.
[[nodiscard]] ZEL_API zel_debug::WriteResult show_system_time(zel_debug::Sink& sink,
                                                              std::intmax_t count,
                                                              std::intmax_t numerator,
                                                              std::intmax_t denominator);
/// `Condition { category: "generic", code: 2, message: "No such file or directory" }`: an
/// error condition, as `zel_debug` renders an error code.
[[nodiscard]] ZEL_API zel_debug::WriteResult show_error_condition(zel_debug::Sink& sink,
                                                                  std::string_view category,
                                                                  int code,
                                                                  std::string_view message);
/// `show.cpp:12:5`: a source position.
[[nodiscard]] ZEL_API zel_debug::WriteResult show_source_location(zel_debug::Sink& sink,
                                                                  std::string_view file,
                                                                  std::uint_least32_t line,
                                                                  std::uint_least32_t column);

}  // namespace zel_check

#include "zel_check/detail/show.hpp"  // how each kind of value shows

namespace zel_check {

/// `value` as the checks' reports show it.
template <class T>
[[nodiscard]] std::string show_text(const T& value) {
  zel_debug::StringSink sink;
  static_cast<void>(detail::show(sink, value));  // a string sink never refuses
  return std::move(sink).take();
}

}  // namespace zel_check
