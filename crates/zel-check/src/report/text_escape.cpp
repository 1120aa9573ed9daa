#include "report/text_escape.hpp"

#include <cstddef>
#include <ostream>

#include "zel_debug/utf8.hpp"

namespace zel_check::detail {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Calls `write(code_point, bytes)` for each well-formed character of `text`, and
// `write(REPLACEMENT, {})` for each byte that does not start one (overlong forms, surrogates and
// values above U+10FFFF are not well formed); decoding goes on at the next byte.
template <class Write>
void for_each_character(std::string_view text, Write write) {
  for (std::size_t at = 0; at < text.size();) {
    if (const auto decoded = zel_debug::decode_utf8(text.substr(at))) {
      write(decoded->code_point, text.substr(at, decoded->length));
      at += decoded->length;
    } else {
      write(REPLACEMENT, std::string_view{});
      ++at;
    }
  }
}

constexpr std::string_view HEX_DIGITS = "0123456789abcdef";

// The escape of a control character that JSON and C write with a letter; empty for the others.
constexpr std::string_view letter_escape(char32_t code_point) {
  switch (code_point) {
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return {};
  }
}

}  // namespace

void write_json_string(std::ostream& out, std::string_view text) {
  out << '"';
  for_each_character(text, [&](char32_t code_point, std::string_view bytes) {
    if (const std::string_view escape = letter_escape(code_point); !escape.empty()) {
      out << escape;
      return;
    }
    switch (code_point) {
      case '"':
        out << "\\\"";
        return;
      case '\\':
        out << "\\\\";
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

void write_terminal_text(std::ostream& out, std::string_view text, TerminalContext context) {
  const bool lines = context == TerminalContext::Lines;
  for_each_character(text, [&](char32_t code_point, std::string_view bytes) {
    if (lines && (code_point == '\n' || code_point == '\t')) {
      out << bytes;
      return;
    }
    if (const std::string_view escape = letter_escape(code_point); !escape.empty()) {
      out << escape;
      return;
    }
    if (code_point < 0x20 || code_point == 0x7F) {
      out << "\\x" << HEX_DIGITS[code_point >> 4U] << HEX_DIGITS[code_point & 0xFU];
    } else if (code_point >= 0x80 && code_point < 0xA0) {
      out << "\\u00" << HEX_DIGITS[code_point >> 4U] << HEX_DIGITS[code_point & 0xFU];
    } else if (code_point == REPLACEMENT && bytes.empty()) {
      out << "\xef\xbf\xbd";
    } else {
      out << bytes;
    }
  });
}

}  // namespace zel_check::detail
