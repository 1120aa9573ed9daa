#include "text_escape.hpp"

#include <array>
#include <optional>
#include <ostream>

namespace zel_check::detail {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// One step of strict UTF-8 decoding at `text[at]`: the code point and its length in bytes, or
// nothing when the byte there does not start a well-formed sequence (overlong forms, surrogates
// and values above U+10FFFF are not well formed).
struct Decoded {
  char32_t code_point;
  std::size_t length;
};

std::optional<Decoded> decode_utf8(std::string_view text, std::size_t at) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = byte(at);
  if (lead < 0x80) {
    return Decoded{lead, 1};
  }
  std::size_t length = 0;
  char32_t code_point = 0;
  if ((lead & 0xE0U) == 0xC0) {
    length = 2;
    code_point = lead & 0x1FU;
  } else if ((lead & 0xF0U) == 0xE0) {
    length = 3;
    code_point = lead & 0x0FU;
  } else if ((lead & 0xF8U) == 0xF0) {
    length = 4;
    code_point = lead & 0x07U;
  } else {
    return std::nullopt;
  }
  if (text.size() - at < length) {
    return std::nullopt;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0U) != 0x80) {
      return std::nullopt;
    }
    code_point = (code_point << 6U) | (byte(at + i) & 0x3FU);
  }
  constexpr std::array<char32_t, 5> SMALLEST{0, 0, 0x80, 0x800, 0x10000};
  if (code_point < SMALLEST[length] || (code_point >= 0xD800 && code_point <= 0xDFFF) ||
      code_point > 0x10FFFF) {
    return std::nullopt;
  }
  return Decoded{code_point, length};
}

// Calls `write(code_point, bytes)` for each well-formed character of `text`, and
// `write(REPLACEMENT, {})` for each byte that does not start one.
template <class Write>
void for_each_character(std::string_view text, Write write) {
  for (std::size_t at = 0; at < text.size();) {
    if (const auto decoded = decode_utf8(text, at)) {
      write(decoded->code_point, text.substr(at, decoded->length));
      at += decoded->length;
    } else {
      write(REPLACEMENT, std::string_view{});
      ++at;
    }
  }
}

constexpr std::string_view HEX_DIGITS = "0123456789abcdef";

}  // namespace

void write_json_string(std::ostream& out, std::string_view text) {
  out << '"';
  for_each_character(text, [&](char32_t code_point, std::string_view bytes) {
    switch (code_point) {
      case '"':
        out << "\\\"";
        return;
      case '\\':
        out << "\\\\";
        return;
      case '\b':
        out << "\\b";
        return;
      case '\f':
        out << "\\f";
        return;
      case '\n':
        out << "\\n";
        return;
      case '\r':
        out << "\\r";
        return;
      case '\t':
        out << "\\t";
        return;
      case REPLACEMENT:
        out << "\\ufffd";
        return;
      default:
        break;
    }
    if (code_point < 0x20) {
      out << "\\u00" << HEX_DIGITS[code_point >> 4U] << HEX_DIGITS[code_point & 0xFU];
    } else {
      out << bytes;
    }
  });
  out << '"';
}

void write_xml_text(std::ostream& out, std::string_view text, XmlContext context) {
  const bool attribute = context == XmlContext::Attribute;
  for_each_character(text, [&](char32_t code_point, std::string_view bytes) {
    switch (code_point) {
      case '&':
        out << "&amp;";
        return;
      case '<':
        out << "&lt;";
        return;
      case '>':
        out << "&gt;";
        return;
      case '"':
        out << "&quot;";
        return;
      case '\'':
        out << "&apos;";
        return;
      case '\r':  // a parser would turn a line end of carriage return and line feed into a line
                  // feed
        out << "&#13;";
        return;
      case '\t':
      case '\n':
        if (attribute) {
          out << "&#" << static_cast<unsigned>(code_point) << ';';
        } else {
          out << bytes;
        }
        return;
      default:
        break;
    }
    if (code_point < 0x20 || code_point == 0xFFFE || code_point == 0xFFFF ||
        code_point == REPLACEMENT) {
      out << "&#xFFFD;";
    } else {
      out << bytes;
    }
  });
}

}  // namespace zel_check::detail
