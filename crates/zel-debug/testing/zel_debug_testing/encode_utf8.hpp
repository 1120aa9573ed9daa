// Test support: the UTF-8 form of a code point, surrogates included (so that tests can feed
// the decoder what it must reject).
//
//   std::string bytes = zel_debug_testing::encode_utf8(U'\u00e9');  // "\xc3\xa9"
#pragma once

#include <cstdint>
#include <string>

namespace zel_debug_testing {

/// Appends the one to four bytes of `code_point` (at most U+10FFFF) to `out`.
inline void append_utf8(std::string& out, char32_t code_point) {
  const auto byte = [&out](std::uint32_t value) { out.push_back(static_cast<char>(value)); };
  const auto c = static_cast<std::uint32_t>(code_point);
  if (c < 0x80) {
    byte(c);
  } else if (c < 0x800) {
    byte(0xC0 | (c >> 6));
    byte(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    byte(0xE0 | (c >> 12));
    byte(0x80 | ((c >> 6) & 0x3F));
    byte(0x80 | (c & 0x3F));
  } else {
    byte(0xF0 | (c >> 18));
    byte(0x80 | ((c >> 12) & 0x3F));
    byte(0x80 | ((c >> 6) & 0x3F));
    byte(0x80 | (c & 0x3F));
  }
}

/// The bytes of `code_point` alone.
inline std::string encode_utf8(char32_t code_point) {
  std::string out;
  append_utf8(out, code_point);
  return out;
}

}  // namespace zel_debug_testing
