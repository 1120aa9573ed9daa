// Quoted texts and characters, and the rendering of `std::error_code`.
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <system_error>

#include "unicode_tables.hpp"
#include "zel_debug/render.hpp"
#include "zel_debug/utf8.hpp"

namespace zel_debug {
namespace {

constexpr bool is_plain_ascii(char32_t code_point) noexcept {
  return code_point >= U' ' && code_point <= U'~' && code_point != U'"' && code_point != U'\\';
}

// Whether a character is written as it is inside the quotes.
bool is_unchanged(char32_t code_point) noexcept {
  if (code_point < 0x80U) {
    return is_plain_ascii(code_point);
  }
  return detail::is_printable(code_point) && !detail::is_grapheme_extend(code_point);
}

// Writes the escape of a character that is not written unchanged, in one write.
WriteResult write_escaped(Sink& sink, char32_t code_point) {
  switch (code_point) {
    case U'"':
      return sink.write("\\\"");
    case U'\\':
      return sink.write("\\\\");
    case U'\t':
      return sink.write("\\t");
    case U'\r':
      return sink.write("\\r");
    case U'\n':
      return sink.write("\\n");
    case U'\0':
      return sink.write("\\0");
    default:
      break;
  }
  std::array<char, sizeof("\\u{10ffff}")> escape{'\\', 'u', '{'};
  char* const digits = escape.data() + 3;
  const auto [end, error] =
      std::to_chars(digits, escape.data() + escape.size(), std::uint32_t{code_point}, 16);
  static_cast<void>(error);  // the buffer fits every code point
  *end = '}';
  return sink.write(std::string_view(escape.data(), end + 1));
}

// Writes each of `bytes` (at most three, the invalid start of a sequence) as `\xNN`, in one write.
WriteResult write_invalid(Sink& sink, std::string_view bytes) {
  constexpr std::string_view HEX = "0123456789abcdef";
  std::array<char, std::size_t{3} * 4> escapes{};
  std::size_t size = 0;
  for (const char byte : bytes.substr(0, 3)) {
    const auto value = static_cast<std::uint8_t>(byte);
    escapes[size++] = '\\';
    escapes[size++] = 'x';
    escapes[size++] = HEX[value >> 4U];
    escapes[size++] = HEX[value & 0xFU];
  }
  return sink.write(std::string_view(escapes.data(), size));
}

}  // namespace

WriteResult render(Sink& sink, std::string_view text) {
  std::size_t unchanged_from = 0;  // start of the characters that go out unchanged, not yet written
  std::size_t position = 0;
  const auto write_unchanged = [&]() -> WriteResult {
    if (position == unchanged_from) {
      return {};
    }
    return sink.write(text.substr(unchanged_from, position - unchanged_from));
  };

  if (WriteResult quote = sink.write("\""); !quote) {
    return quote;
  }
  while (position < text.size()) {
    const auto decoded = decode_utf8(text.substr(position));
    if (decoded && is_unchanged(decoded->code_point)) {
      position += decoded->length;
      continue;
    }
    if (WriteResult run = write_unchanged(); !run) {
      return run;
    }
    // An incomplete sequence at the end of the text takes the rest of it.
    const std::size_t length =
        decoded ? decoded->length : decoded.error().value_or(text.size() - position);
    if (WriteResult escape = decoded ? write_escaped(sink, decoded->code_point)
                                     : write_invalid(sink, text.substr(position, length));
        !escape) {
      return escape;
    }
    position += length;
    unchanged_from = position;
  }
  if (WriteResult run = write_unchanged(); !run) {
    return run;
  }
  return sink.write("\"");
}

WriteResult render(Sink& sink, char value) {
  const auto code = static_cast<unsigned char>(value);
  WriteResult written = sink.write("'");
  if (written) {
    if (value == '\'' || value == '"') {
      written = sink.write(value == '"' ? "\"" : "\\'");
    } else if (is_plain_ascii(code)) {
      written = sink.write(std::string_view(&value, 1));
    } else if (code < 0x80U) {
      written = write_escaped(sink, code);
    } else {
      written = write_invalid(sink, std::string_view(&value, 1));
    }
  }
  return written ? sink.write("'") : written;
}

WriteResult render_error_code(Sink& sink, const void* category, std::string_view category_name,
                              int code, std::string_view message) {
  const bool reported_by_system =
      category == &std::system_category() || category == &std::generic_category();
  if (WriteResult name = sink.write(reported_by_system ? "Os" : "Custom"); !name) {
    return name;
  }
  return emit(sink, " { category: ", category_name, ", code: ", code, ", message: ", message, " }");
}

}  // namespace zel_debug
