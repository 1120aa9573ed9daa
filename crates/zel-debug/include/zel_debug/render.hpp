// Diagnostic renderings: one-line text forms of values, written to a sink that may refuse a write.
//
//   zel_debug::StringSink sink;
//   auto written = zel_debug::render(sink, std::optional<int>{4});  // "Some(4)"
//   std::string text = zel_debug::to_string(value);                 // same, as a string
//
// A type becomes renderable by declaring, in its own namespace,
//   zel_debug::WriteResult render(zel_debug::Sink&, const T&);
// found by argument-dependent lookup. A rendering stops at the first write the sink refuses and
// passes that failure back; what was written before stays written.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "zel_debug/api.hpp"

namespace zel_debug {

/// The failure a sink reports when it refuses a write. It carries nothing: the sink knows why.
struct WriteError {
  friend constexpr bool operator==(WriteError, WriteError) noexcept = default;
};

/// Outcome of one write, and of a whole rendering.
using WriteResult = std::expected<void, WriteError>;

/// Destination of renderings. A write either takes all of `text` or refuses it.
class ZEL_API Sink {
 public:
  [[nodiscard]] virtual WriteResult write(std::string_view text) = 0;

 protected:
  Sink() = default;
  Sink(const Sink&) = default;
  Sink& operator=(const Sink&) = default;
  ~Sink() = default;
};

/// Collects everything written into a string; never refuses.
class ZEL_API StringSink final : public Sink {
 public:
  [[nodiscard]] WriteResult write(std::string_view text) override;
  [[nodiscard]] const std::string& str() const& noexcept { return text_; }
  [[nodiscard]] std::string take() && noexcept { return std::move(text_); }

 private:
  std::string text_;
};

/// Writes to a stream; refuses once the stream has failed.
class ZEL_API OstreamSink final : public Sink {
 public:
  explicit OstreamSink(std::ostream& out) noexcept : out_(&out) {}
  [[nodiscard]] WriteResult write(std::string_view text) override;

 private:
  std::ostream* out_;
};

/// Writes `value` in decimal, in one write; the renderings of every integer type come here.
[[nodiscard]] ZEL_API WriteResult render_unsigned(Sink& sink, std::uint64_t value);
/// Writes `value` in decimal with a leading `-` when negative, in one write.
[[nodiscard]] ZEL_API WriteResult render_signed(Sink& sink, std::int64_t value);

/// Integers render in decimal. `char` is text, not a number: it renders as a character (below).
template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char>) [[nodiscard]] WriteResult
    render(Sink& sink, T value) {
  if constexpr (std::is_signed_v<T>) {
    return render_signed(sink, value);
  } else {
    return render_unsigned(sink, value);
  }
}

/// `true` or `false`.
[[nodiscard]] ZEL_API WriteResult render(Sink& sink, bool value);

/// A character, between single quotes: `'a'`, with `\'`, `\\`, `\t`, `\r`, `\n` and `\0` for
/// those characters, `\u{hex}` for another control character and `\xNN` for a byte above 0x7f,
/// which is no character on its own.
[[nodiscard]] ZEL_API WriteResult render(Sink& sink, char value);

/// Floating point: the shortest text that reads back as the same value (`0.1`, `1e+100`, `-0`,
/// `inf`, `nan`), as `std::to_chars` writes it.
[[nodiscard]] ZEL_API WriteResult render(Sink& sink, float value);
[[nodiscard]] ZEL_API WriteResult render(Sink& sink, double value);
[[nodiscard]] ZEL_API WriteResult render(Sink& sink, long double value);

// The renderings of standard types stand here, ahead of `Renderable`: argument-dependent lookup
// would not find them in this namespace.

/// A text, quoted: between double quotes, with `\"`, `\\`, `\t`, `\r`, `\n` and `\0` for those
/// characters; `\u{hex}` (lower case) for any other character that is not printable or that
/// extends the one before it (Grapheme_Extend); `\xNN` for each byte that is not part of valid
/// UTF-8; everything else unchanged. A `std::string` renders through this too.
[[nodiscard]] ZEL_API WriteResult render(Sink& sink, std::string_view text);

/// An error code, told by what it offers (`std::error_code`, without including its header): a
/// category with a name, a value, a message and an error condition.
template <class T>
concept ErrorCode = requires(const T& error) {
  { error.category().name() } -> std::convertible_to<std::string_view>;
  { error.value() } -> std::same_as<int>;
  { error.message() } -> std::same_as<std::string>;
  error.default_error_condition();
};

/// The rendering of an error code whose category is the object at `category`.
[[nodiscard]] ZEL_API WriteResult render_error_code(Sink& sink, const void* category,
                                                    std::string_view category_name, int code,
                                                    std::string_view message);

/// An error of the system or generic category, which the operating system reported:
/// `Os { category: "generic", code: 2, message: "No such file or directory" }`.
/// Of any other category: `Custom { category: "iostream", code: 1, message: "..." }`.
template <ErrorCode Error>
[[nodiscard]] WriteResult render(Sink& sink, const Error& error) {
  return render_error_code(sink, &error.category(), error.category().name(), error.value(),
                           error.message());
}

/// Pointers have no rendering; without this a `const char*` would render as `true`. Write
/// `std::string_view(text)` for a C string.
WriteResult render(Sink& sink, const volatile void* pointer) = delete;

// Declared ahead of `Renderable` so that nested optionals and results count as renderable.
template <class T>
[[nodiscard]] ZEL_API WriteResult render(Sink& sink, const std::optional<T>& value);
template <class T, class E>
[[nodiscard]] ZEL_API WriteResult render(Sink& sink, const std::expected<T, E>& value);

/// A type with a diagnostic rendering.
template <class T>
concept Renderable = requires(Sink& sink, const T& value) {
  { render(sink, value) } -> std::same_as<WriteResult>;
};

namespace detail {
template <class T>
[[nodiscard]] WriteResult emit_part(Sink& sink, const T& part) {
  if constexpr (std::is_array_v<T> && std::is_convertible_v<const T&, std::string_view>) {
    return sink.write(std::string_view(part));
  } else {
    return render(sink, part);
  }
}
}  // namespace detail

/// Writes `parts` in order and stops at the first refused write. String literals (char arrays)
/// are written verbatim; every other part is rendered, so a `std::string` or `std::string_view`
/// part comes out quoted.
///
///   emit(sink, "Some(", value, ")");
template <class... Parts>
[[nodiscard]] WriteResult emit(Sink& sink, const Parts&... parts) {
  WriteResult result;
  static_cast<void>(((result = detail::emit_part(sink, parts)) && ...));
  return result;
}

/// `Some(value)` or `None`.
template <class T>
WriteResult render(Sink& sink, const std::optional<T>& value) {
  if (!value) {
    return sink.write("None");
  }
  return emit(sink, "Some(", *value, ")");
}

/// `Ok(value)` or `Err(error)`; a result without a value renders as `Ok(())`.
template <class T, class E>
WriteResult render(Sink& sink, const std::expected<T, E>& value) {
  if (!value) {
    return emit(sink, "Err(", value.error(), ")");
  }
  if constexpr (std::is_void_v<T>) {
    return sink.write("Ok(())");
  } else {
    return emit(sink, "Ok(", *value, ")");
  }
}

/// The rendering of `value` as a string.
template <Renderable T>
[[nodiscard]] std::string to_string(const T& value) {
  StringSink sink;
  static_cast<void>(render(sink, value));  // a string sink never refuses
  return std::move(sink).take();
}

/// Writes the rendering of `value` to `out`; for the `operator<<` of renderable types. A refused
/// write has already set the stream's failure state.
template <Renderable T>
std::ostream& write_to(std::ostream& out, const T& value) {
  OstreamSink sink(out);
  static_cast<void>(render(sink, value));
  return out;
}

}  // namespace zel_debug
