// The machinery of zel_check/show.hpp: how a value of each kind shows, and what a check's
// failure keeps of its operands. Not for use of its own; zel_check/show.hpp includes it.
#pragma once

#include <concepts>     // the kinds of values
#include <cstddef>      // sizes
#include <cstdint>      // periods
#include <string_view>  // texts and type names
#include <type_traits>  // the kinds of values
#include <utility>      // index sequences, std::to_underlying

#include "zel_debug/render.hpp"  // the sink and the renderings

namespace zel_check::detail {

// The compiler's function signature text for this instantiation, which names `T` after `T = `;
// `is_named` and `is_of_template` parse it, and `show_type_name` and `show_epoch_of` receive it
// whole.
template <class T>
constexpr std::string_view type_function() {
  return __PRETTY_FUNCTION__;
}

// Whether `T` is the type named `name` (with its namespaces), as `type_function` tells.
template <class T>
constexpr bool is_named(std::string_view name) {
  constexpr std::string_view KEY = "T = ";
  std::string_view named = type_function<T>();
  // Keeps only the text from the type's name on, so the comparisons below start at the type.
  named = named.substr(named.find(KEY) + KEY.size());
  // The name must end right there, at `;` or `]`, so `std::monostate` does not also match a longer
  // name that begins with it.
  return named.starts_with(name) && named.size() > name.size() &&
         (named[name.size()] == ';' || named[name.size()] == ']');
}

// Whether `T` is a specialisation of the template named `name`: `std::optional<`.
template <class T>
constexpr bool is_of_template(std::string_view name) {
  constexpr std::string_view KEY = "T = ";
  const std::string_view named = type_function<T>();
  // Only a prefix is compared; the `<` in the name keeps a template whose name merely begins the
  // same way from matching.
  return named.substr(named.find(KEY) + KEY.size()).starts_with(name);
}

// `std::optional` and `std::expected`, told by their members and then by their name, so that
// a test that uses neither parses neither header.
template <class T>
concept OptionalShape = requires(const T& value) {
  typename T::value_type;
  value.has_value();
  *value;
  value.value();
};
// False for any type without the shape, so the name is parsed only for a type that already has an
// optional's members.
template <class T>
inline constexpr bool IS_OPTIONAL = false;
template <OptionalShape T>
inline constexpr bool IS_OPTIONAL<T> = is_of_template<T>("std::optional<");
template <class T>
concept ResultShape = requires(const T& value) {
  typename T::value_type;
  typename T::error_type;
  value.has_value();
  value.error();
};
template <class T>
inline constexpr bool IS_RESULT = false;
template <ResultShape T>
inline constexpr bool IS_RESULT<T> = is_of_template<T>("std::expected<");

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

// Picks the brackets and element form from member types. For example, a `std::map<int, char>` has
// `key_type` and `mapped_type` and becomes Map, a `std::set<int>` has only `key_type` and becomes
// Set, a `std::vector<unsigned char>` becomes Bytes, and anything else becomes Sequence.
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

// Uses `size()` when the range has one; otherwise it counts by walking the range once, which takes
// linear time.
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
  // `to_time_t` is what tells the system clock from other clocks, whose time points go to the
  // plain `TimePoint` branch.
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
  // Satisfied by owning pointers that expose a raw `get()`; only the address is shown, never the
  // pointee.
  static_cast<bool>(pointer);
};

template <class T>
concept Atomic = requires(const T& atomic) {
  atomic.load();
  atomic.is_lock_free();
};

// Declared ahead because `AlternativeShower`, `show_range` and `show_tuple` call `show` before its
// definition; the default window can be given only here, not again on the definition.
template <class T>
zel_debug::WriteResult show(zel_debug::Sink& sink, const T& value, Window window = {});

// Shows the alternative that a variant holds.
struct AlternativeShower {
  zel_debug::Sink* sink;
  template <class Alternative>
  zel_debug::WriteResult operator()(const Alternative& alternative) const {
    // An alternative gets the default window, not the window of the whole call.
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
  // `first` and `last` bound the array like a begin and end pair; `size` is their distance.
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
  // With no `size()` this walks the whole range once, before the window is applied.
  const std::size_t size = size_of(range);
  std::size_t start = 0;
  std::size_t end = size;
  if (size > window.count) {  // shortened to the window
    // Clamps `start` to `size`. For `size` 40 and a window of start 30 and count 16, `start` stays
    // 30, and because 40 − 30 = 10 is not more than 16, `end` becomes 40.
    start = window.start < size ? window.start : size;
    end = size - start > window.count ? start + window.count : size;
  }
  constexpr bool BRACES = SHAPE == RangeShape::Set || SHAPE == RangeShape::Map;
  // `written` records the first failed write; after that every later step is skipped, and that
  // failure is returned.
  zel_debug::WriteResult written = sink.write(BRACES ? "{" : "[");
  bool first = true;
  // Before each part but the first, a separator.
  const auto next_part = [&] {
    // Writes the separator only while writing still succeeds and only after the first part. It
    // returns false after a failure, which ends the element loop.
    if (written && !first) {
      written = sink.write(", ");
    }
    first = false;
    return static_cast<bool>(written);
  };
  if (start != 0 && next_part()) {
    // A window that begins past the first element shows the left-out count first, for example `...
    // 30 more`, before the shown elements.
    written = show_skipped(sink, start);
  }
  auto it = range.begin();
  // Steps one at a time, so a range with only forward iterators works.
  for (std::size_t index = 0; index < start; ++index) {
    ++it;
  }
  for (std::size_t index = start; index < end && next_part(); ++index, ++it) {
    if constexpr (SHAPE == RangeShape::Map) {
      written = show(sink, it->first);
      // Key, `: ` and value are written in turn, each only if the previous write succeeded.
      written = written ? sink.write(": ") : written;
      written = written ? show(sink, it->second) : written;
    } else if constexpr (SHAPE == RangeShape::Bytes) {
      written = show_byte(sink, static_cast<unsigned char>(*it));
    } else {
      written = show(sink, *it);
    }
  }
  // A range cut short at the end closes with its left-out count. With the default window and 40
  // elements, 16 are shown and then 24 are reported as skipped.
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
  // The branches are tried in order and the first that matches decides. Character arrays come
  // before other arrays, character pointers before other pointers, and renderable types before
  // ranges and enumerations.
  if constexpr (std::same_as<T, std::nullptr_t>) {
    return sink.write("nullptr");
  } else if constexpr (std::is_array_v<T> && std::same_as<std::remove_extent_t<T>, char>) {
    std::size_t length = 0;
    // Stops at the first NUL or at the array's extent, whichever comes first. A `char[8]` that
    // holds `ab` shows two characters, and an array with no NUL is never read past its end.
    while (length < std::extent_v<T> && value[length] != '\0') {
      ++length;
    }
    return render(sink, std::string_view(value, length));
  } else if constexpr (CharPointer<T>) {
    // A null character pointer is checked first, because a `string_view` is never built from a
    // null pointer here.
    return value == nullptr ? sink.write("nullptr") : render(sink, std::string_view(value));
  } else if constexpr (std::same_as<T, std::byte>) {
    return show_byte(sink, static_cast<unsigned char>(value));
  } else if constexpr (std::is_pointer_v<T>) {
    if constexpr (std::is_function_v<std::remove_pointer_t<T>>) {
      // A function pointer does not convert implicitly to an object pointer, hence the explicit
      // cast.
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
      // An expected with a `void` value has nothing to show and writes `Ok(())`.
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
    // The unary `+` promotes a character-sized underlying type so it renders as a number. A value
    // of 2 shows as the type name, `(`, `2`, `)`.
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
    // A path is rendered as its native text, just as a string view would be.
    return render(sink, std::string_view(value.native()));
  } else if constexpr (Duration<T>) {
    const zel_debug::WriteResult written = show(sink, value.count());
    return written ? show_duration_unit(sink, T::period::num, T::period::den) : written;
  } else if constexpr (SystemTime<T>) {
    using Period = typename T::duration::period;
    // The count is widened to `intmax_t`, and the period goes along so the decimals of the time
    // can be worked out.
    return show_system_time(sink, static_cast<std::intmax_t>(value.time_since_epoch().count()),
                            Period::num, Period::den);
  } else if constexpr (TimePoint<T>) {
    const zel_debug::WriteResult written = show(sink, value.time_since_epoch());
    return written ? show_epoch_of(sink, type_function<typename T::clock>()) : written;
  } else if constexpr (Variant<T>) {
    if (value.valueless_by_exception()) {
      return sink.write("<valueless by exception>");
    }
    // The alternative is shown on its own, with no mark of which index the variant holds.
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
    // Anything else falls back to its size, for example `<48-byte object>`.
    return show_object_size(sink, sizeof(T));
  }
}

template <class T>
zel_debug::WriteResult show_erased(zel_debug::Sink& sink, const void* value, Window window) {
  // `value` must point to a `T`; this instantiation is stored in an `Operand` and undoes its
  // erasure.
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
  // Walks both ranges in step until either one ends. It needs only `==` from the elements.
  for (; left_it != left.end() && right_it != right.end(); ++left_it, ++right_it, ++index) {
    if (!(*left_it == *right_it)) {
      return index;
    }
  }
  // Equal ranges of equal length give `NO_DIFFERENCE`. Otherwise the result is the shorter length;
  // for example, `[1, 2, 3]` against `[1, 2]` gives 2.
  return left_it == left.end() && right_it == right.end() ? NO_DIFFERENCE : index;
}

// Inlined where a check fails, as at -O0 too: one function fewer to compile for each type.
template <class T>
[[gnu::always_inline]] inline Operand operand(const T& value) {
  // Only ranges shown element by element get a size. A renderable range, such as text, is shown by
  // its rendering and gets a null size.
  if constexpr (ShownRange<T> && !zel_debug::Renderable<T>) {
    // The operand keeps the address of `value`, so it must not outlive the value it describes.
    return {&value, show_erased<T>, size_erased<T>};
  } else {
    return {&value, show_erased<T>, nullptr};
  }
}

template <class Left, class Right>
constexpr DifferenceFunction difference_function() {
  // A difference is only worth finding when both sides are shown as element lists and their
  // elements compare with `==`. In every other case the function returns null and the failure
  // shows no index.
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

}  // namespace zel_check::detail
