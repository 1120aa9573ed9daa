// UTF-8 decoding and validation, telling where the first invalid sequence is and how long.
//
//   if (const auto valid = zel_debug::validate_utf8(bytes); !valid) {
//     const zel_debug::Utf8Error& error = valid.error();  // Utf8Error { valid_up_to: 5, ... }
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "zel_debug/render.hpp"

namespace zel_debug {

/// Where a byte sequence stops being valid UTF-8.
struct Utf8Error {
  /// Number of bytes, from the start, that are valid UTF-8.
  std::size_t valid_up_to = 0;
  /// Length of the invalid sequence found there, 1 to 3 bytes: the longest start of a valid
  /// sequence, at least one byte. Nothing when the input ends inside a sequence that was valid so
  /// far, so that more input could complete it.
  std::optional<std::uint8_t> error_len;

  friend constexpr bool operator==(const Utf8Error&, const Utf8Error&) noexcept = default;
};

/// One character decoded from the front of a byte sequence.
struct Utf8Char {
  char32_t code_point = 0;
  std::uint8_t length = 0;  ///< bytes it takes, 1 to 4
};

/// Decodes the character at the front of `bytes`, which must not be empty. Rejects overlong
/// forms, surrogates and code points above U+10FFFF. The error is the `error_len` of the invalid
/// sequence at the front (see `Utf8Error`).
[[nodiscard]] constexpr std::expected<Utf8Char, std::optional<std::uint8_t>> decode_utf8(
    std::string_view bytes) noexcept {
  using ErrorLen = std::optional<std::uint8_t>;
  const auto lead = static_cast<std::uint8_t>(bytes.front());
  if (lead < 0x80U) {
    return Utf8Char{lead, 1};
  }
  std::uint8_t length = 0;
  char32_t code_point = 0;
  // The range of the second byte; these bounds shut out overlong forms, surrogates and code
  // points above U+10FFFF. Every later byte lies in 0x80 to 0xBF.
  std::uint8_t low = 0x80U;
  std::uint8_t high = 0xBFU;
  if (lead >= 0xC2U && lead <= 0xDFU) {
    length = 2;
    code_point = lead & 0x1FU;
  } else if (lead >= 0xE0U && lead <= 0xEFU) {
    length = 3;
    code_point = lead & 0x0FU;
    low = lead == 0xE0U ? 0xA0U : low;
    high = lead == 0xEDU ? 0x9FU : high;
  } else if (lead >= 0xF0U && lead <= 0xF4U) {
    length = 4;
    code_point = lead & 0x07U;
    low = lead == 0xF0U ? 0x90U : low;
    high = lead == 0xF4U ? 0x8FU : high;
  } else {
    return std::unexpected(ErrorLen(1));  // a continuation byte, or never valid (C0, C1, F5-FF)
  }
  for (std::uint8_t index = 1; index < length; ++index) {
    if (index == bytes.size()) {
      return std::unexpected(ErrorLen());
    }
    const auto next = static_cast<std::uint8_t>(bytes[index]);
    if (next < low || next > high) {
      return std::unexpected(ErrorLen(index));
    }
    low = 0x80U;
    high = 0xBFU;
    code_point = (code_point << 6U) | (next & 0x3FU);
  }
  return Utf8Char{code_point, length};
}

/// Succeeds when all of `bytes` is valid UTF-8; otherwise tells where the first invalid sequence
/// starts.
[[nodiscard]] constexpr std::expected<void, Utf8Error> validate_utf8(
    std::string_view bytes) noexcept {
  std::size_t position = 0;
  while (position < bytes.size()) {
    const auto decoded = decode_utf8(bytes.substr(position));
    if (!decoded) {
      return std::unexpected(Utf8Error{position, decoded.error()});
    }
    position += decoded->length;
  }
  return {};
}

/// One line for people: "invalid UTF-8 sequence of 1 byte at byte 5", "incomplete UTF-8
/// sequence at byte 3".
[[nodiscard]] ZEL_API std::string message(const Utf8Error& error);

/// `Utf8Error { valid_up_to: 5, error_len: Some(1) }`; `error_len: None` when absent.
[[nodiscard]] ZEL_API WriteResult render(Sink& sink, const Utf8Error& error);
ZEL_API std::ostream& operator<<(std::ostream& out, const Utf8Error& error);

}  // namespace zel_debug
