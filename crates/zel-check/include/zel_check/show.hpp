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

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "zel_debug/api.hpp"
#include "zel_debug/render.hpp"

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

namespace detail {

template <class T>
inline constexpr bool IS_OPTIONAL = false;
template <class T>
inline constexpr bool IS_OPTIONAL<std::optional<T>> = true;
template <class T>
inline constexpr bool IS_RESULT = false;
template <class T, class E>
inline constexpr bool IS_RESULT<std::expected<T, E>> = true;

template <class T>
concept Range = requires(const T& range) {
  range.begin() != range.end();
  *range.begin();
};

template <class T>
concept TupleLike = requires {
  std::tuple_size<T>::value;
};

template <class T>
concept CharPointer = std::same_as<T, const char*> || std::same_as<T, char*>;

template <class Range>
using ElementOf = std::remove_cvref_t<decltype(*std::declval<const Range&>().begin())>;

// A range shown element by element: not one whose elements are ranges of the same type, as a
// `std::filesystem::path` is.
template <class T>
concept ShownRange = Range<T> && !std::same_as<ElementOf<T>, T>;

template <class T>
constexpr RangeShape shape_of() {
  if constexpr (requires {
                  typename T::key_type;
                  typename T::mapped_type;
                }) {
    return RangeShape::Map;
  } else if constexpr (requires { typename T::key_type; }) {
    return RangeShape::Set;
  } else if constexpr (std::same_as<ElementOf<T>, std::byte> ||
                       std::same_as<ElementOf<T>, unsigned char>) {
    return RangeShape::Bytes;
  } else {
    return RangeShape::Sequence;
  }
}

template <Range T>
std::size_t size_of(const T& range) {
  if constexpr (requires { range.size(); }) {
    return static_cast<std::size_t>(range.size());
  } else {
    std::size_t size = 0;
    for (auto it = range.begin(); it != range.end(); ++it) {
      ++size;
    }
    return size;
  }
}

template <class T>
constexpr std::string_view type_function() {
  return __PRETTY_FUNCTION__;
}

// Whether `T` is the type named `name` (with its namespaces), as `type_function` tells.
template <class T>
constexpr bool is_named(std::string_view name) {
  constexpr std::string_view KEY = "T = ";
  std::string_view named = type_function<T>();
  named = named.substr(named.find(KEY) + KEY.size());
  return named.starts_with(name) && named.size() > name.size() &&
         (named[name.size()] == ';' || named[name.size()] == ']');
}

// The standard library's types, told by what they offer rather than by their headers, which a
// test that does not use them does not pay for.

template <class T>
concept Path = requires(const T& path) {
  { path.native() } -> std::convertible_to<std::string_view>;
  path.root_name();
  path.filename();
};

template <class T>
concept Duration = requires(const T& duration) {
  typename T::rep;
  T::period::num;
  T::period::den;
  duration.count();
};

template <class T>
concept TimePoint = requires(const T& time) {
  typename T::clock;
  requires Duration<typename T::duration>;
  time.time_since_epoch();
};

// The system clock's time points convert to a `time_t`, those of no other clock.
template <class T>
concept SystemTime = TimePoint<T> && std::integral<typename T::duration::rep> &&
    requires(const T& time) {
  T::clock::to_time_t(time);
};

template <class T>
concept ErrorCondition = requires(const T& error) {
  { error.category().name() } -> std::convertible_to<std::string_view>;
  { error.value() } -> std::same_as<int>;
  error.message();
};

template <class T>
concept SourceLocation = requires(const T& location) {
  { location.file_name() } -> std::convertible_to<std::string_view>;
  location.line();
  location.column();
  location.function_name();
};

template <class T>
concept SmartPointer = requires(const T& pointer) {
  typename T::element_type;
  requires std::is_pointer_v<decltype(pointer.get())>;
  static_cast<bool>(pointer);
};

template <class T>
concept Atomic = requires(const T& atomic) {
  atomic.load();
  atomic.is_lock_free();
};

template <class T>
zel_debug::WriteResult show(zel_debug::Sink& sink, const T& value, Window window = {});

// Shows the alternative that a variant holds.
struct AlternativeShower {
  zel_debug::Sink* sink;
  template <class Alternative>
  zel_debug::WriteResult operator()(const Alternative& alternative) const {
    return show(*sink, alternative);
  }
};

// `visit` is found by argument-dependent lookup, in the namespace of the variant: declared
// wherever a variant can be.
template <class T>
concept Variant = requires(const T& variant, const AlternativeShower& shower) {
  variant.index();
  { variant.valueless_by_exception() } -> std::same_as<bool>;
  { visit(shower, variant) } -> std::same_as<zel_debug::WriteResult>;
};

// The elements of a C array, as a range.
template <class Element>
struct ArrayView {
  const Element* first;
  const Element* last;
  [[nodiscard]] constexpr const Element* begin() const noexcept { return first; }
  [[nodiscard]] constexpr const Element* end() const noexcept { return last; }
  [[nodiscard]] constexpr std::size_t size() const noexcept {
    return static_cast<std::size_t>(last - first);
  }
};

template <class Range>
zel_debug::WriteResult show_range(zel_debug::Sink& sink, const Range& range, Window window) {
  constexpr RangeShape SHAPE = shape_of<Range>();
  const std::size_t size = size_of(range);
  std::size_t start = 0;
  std::size_t end = size;
  if (size > window.count) {  // shortened to the window
    start = window.start < size ? window.start : size;
    end = size - start > window.count ? start + window.count : size;
  }
  constexpr bool BRACES = SHAPE == RangeShape::Set || SHAPE == RangeShape::Map;
  zel_debug::WriteResult written = sink.write(BRACES ? "{" : "[");
  bool first = true;
  // Before each part but the first, a separator.
  const auto next_part = [&] {
    if (written && !first) {
      written = sink.write(", ");
    }
    first = false;
    return static_cast<bool>(written);
  };
  if (start != 0 && next_part()) {
    written = show_skipped(sink, start);
  }
  auto it = range.begin();
  for (std::size_t index = 0; index < start; ++index) {
    ++it;
  }
  for (std::size_t index = start; index < end && next_part(); ++index, ++it) {
    if constexpr (SHAPE == RangeShape::Map) {
      written = show(sink, it->first);
      written = written ? sink.write(": ") : written;
      written = written ? show(sink, it->second) : written;
    } else if constexpr (SHAPE == RangeShape::Bytes) {
      written = show_byte(sink, static_cast<unsigned char>(*it));
    } else {
      written = show(sink, *it);
    }
  }
  if (end != size && next_part()) {
    written = show_skipped(sink, size - end);
  }
  return written ? sink.write(BRACES ? "}" : "]") : written;
}

template <class Tuple, std::size_t... Index>
zel_debug::WriteResult show_tuple(zel_debug::Sink& sink, const Tuple& tuple,
                                  std::index_sequence<Index...> /*indices*/) {
  using std::get;
  zel_debug::WriteResult written = sink.write("(");
  const auto element = [&](std::size_t index, const auto& value) {
    if (written && index != 0) {
      written = sink.write(", ");
    }
    if (written) {
      written = show(sink, value);
    }
  };
  (element(Index, get<Index>(tuple)), ...);
  return written ? sink.write(")") : written;
}

/// Writes `value` as the checks show it, with at most `window`'s part of a range.
template <class T>
zel_debug::WriteResult show(zel_debug::Sink& sink, const T& value, Window window) {
  if constexpr (std::same_as<T, std::nullptr_t>) {
    return sink.write("nullptr");
  } else if constexpr (std::is_array_v<T> && std::same_as<std::remove_extent_t<T>, char>) {
    std::size_t length = 0;
    while (length < std::extent_v<T> && value[length] != '\0') {
      ++length;
    }
    return render(sink, std::string_view(value, length));
  } else if constexpr (CharPointer<T>) {
    return value == nullptr ? sink.write("nullptr") : render(sink, std::string_view(value));
  } else if constexpr (std::same_as<T, std::byte>) {
    return show_byte(sink, static_cast<unsigned char>(value));
  } else if constexpr (std::is_pointer_v<T>) {
    if constexpr (std::is_function_v<std::remove_pointer_t<T>>) {
      return show_address(sink, reinterpret_cast<const volatile void*>(value));
    } else {
      return show_address(sink, value);
    }
  } else if constexpr (IS_OPTIONAL<T>) {
    if (!value) {
      return sink.write("None");
    }
    zel_debug::WriteResult written = sink.write("Some(");
    written = written ? show(sink, *value) : written;
    return written ? sink.write(")") : written;
  } else if constexpr (IS_RESULT<T>) {
    zel_debug::WriteResult written = sink.write(value ? "Ok(" : "Err(");
    if (written && !value) {
      written = show(sink, value.error());
    } else if (written) {
      if constexpr (std::is_void_v<typename T::value_type>) {
        written = sink.write("()");
      } else {
        written = show(sink, *value);
      }
    }
    return written ? sink.write(")") : written;
  } else if constexpr (zel_debug::Renderable<T>) {
    return render(sink, value);
  } else if constexpr (std::is_enum_v<T>) {
    zel_debug::WriteResult written = show_type_name(sink, type_function<T>());
    written = written ? render(sink, +std::to_underlying(value)) : written;
    return written ? sink.write(")") : written;
  } else if constexpr (std::is_array_v<T>) {
    return show_range(sink, ArrayView<std::remove_extent_t<T>>{value, value + std::extent_v<T>},
                      window);
  } else if constexpr (ShownRange<T>) {
    return show_range(sink, value, window);
  } else if constexpr (TupleLike<T>) {
    return show_tuple(sink, value, std::make_index_sequence<std::tuple_size_v<T>>{});
  } else if constexpr (Path<T>) {
    return render(sink, std::string_view(value.native()));
  } else if constexpr (Duration<T>) {
    const zel_debug::WriteResult written = show(sink, value.count());
    return written ? show_duration_unit(sink, T::period::num, T::period::den) : written;
  } else if constexpr (SystemTime<T>) {
    using Period = typename T::duration::period;
    return show_system_time(sink, static_cast<std::intmax_t>(value.time_since_epoch().count()),
                            Period::num, Period::den);
  } else if constexpr (TimePoint<T>) {
    const zel_debug::WriteResult written = show(sink, value.time_since_epoch());
    return written ? show_epoch_of(sink, type_function<typename T::clock>()) : written;
  } else if constexpr (Variant<T>) {
    if (value.valueless_by_exception()) {
      return sink.write("<valueless by exception>");
    }
    return visit(AlternativeShower{&sink}, value);
  } else if constexpr (ErrorCondition<T>) {
    return show_error_condition(sink, value.category().name(), value.value(), value.message());
  } else if constexpr (SourceLocation<T>) {
    return show_source_location(sink, value.file_name(), value.line(), value.column());
  } else if constexpr (SmartPointer<T>) {
    return show_address(sink, value.get());
  } else if constexpr (Atomic<T>) {
    return show(sink, value.load());
  } else if constexpr (is_named<T>("std::monostate")) {
    return sink.write("monostate");
  } else if constexpr (is_named<T>("std::nullopt_t")) {
    return sink.write("None");  // as an empty optional shows
  } else {
    return show_object_size(sink, sizeof(T));
  }
}

template <class T>
zel_debug::WriteResult show_erased(zel_debug::Sink& sink, const void* value, Window window) {
  return show(sink, *static_cast<const T*>(value), window);
}

template <class T>
std::size_t size_erased(const void* value) {
  return size_of(*static_cast<const T*>(value));
}

template <class Left, class Right>
std::size_t first_difference(const void* left_value, const void* right_value) {
  const auto& left = *static_cast<const Left*>(left_value);
  const auto& right = *static_cast<const Right*>(right_value);
  std::size_t index = 0;
  auto left_it = left.begin();
  auto right_it = right.begin();
  for (; left_it != left.end() && right_it != right.end(); ++left_it, ++right_it, ++index) {
    if (!(*left_it == *right_it)) {
      return index;
    }
  }
  return left_it == left.end() && right_it == right.end() ? NO_DIFFERENCE : index;
}

template <class T>
Operand operand(const T& value) {
  if constexpr (ShownRange<T> && !zel_debug::Renderable<T>) {
    return {&value, show_erased<T>, size_erased<T>};
  } else {
    return {&value, show_erased<T>, nullptr};
  }
}

template <class Left, class Right>
constexpr DifferenceFunction difference_function() {
  if constexpr (requires(const Left& left, const Right& right) {
                  requires ShownRange<Left> && ShownRange<Right>;
                  requires !zel_debug::Renderable<Left> && !zel_debug::Renderable<Right>;
                  { *left.begin() == *right.begin() } -> std::convertible_to<bool>;
                }) {
    return first_difference<Left, Right>;
  } else {
    return nullptr;
  }
}

}  // namespace detail

/// `value` as the checks' reports show it.
template <class T>
[[nodiscard]] std::string show_text(const T& value) {
  zel_debug::StringSink sink;
  static_cast<void>(detail::show(sink, value));  // a string sink never refuses
  return std::move(sink).take();
}

}  // namespace zel_check
