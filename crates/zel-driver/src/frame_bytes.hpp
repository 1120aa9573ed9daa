// The byte work that writing and reading frames share: little-endian words and the copy of a
// full payload. Private to the driver library; everything here is inline, so it adds no symbol
// to the library's interface.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>

#include "zel_driver/framing.hpp"

namespace zel_driver::detail {

// The four bytes of `value` in little-endian order, whatever the host's byte order.
constexpr std::array<std::uint8_t, 4> le32_bytes(std::uint32_t value) noexcept {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8U),
          static_cast<std::uint8_t>(value >> 16U), static_cast<std::uint8_t>(value >> 24U)};
}
static_assert(le32_bytes(FRAME_FINAL_FLAG) == std::array<std::uint8_t, 4>{0, 0, 0, 0x08});

inline void store_le32(std::uint8_t* destination, std::uint32_t value) noexcept {
  const auto bytes = le32_bytes(value);
  std::memcpy(destination, bytes.data(), bytes.size());
}

inline std::uint32_t load_le32(const std::uint8_t* source) noexcept {
  return static_cast<std::uint32_t>(source[0]) | (static_cast<std::uint32_t>(source[1]) << 8U) |
         (static_cast<std::uint32_t>(source[2]) << 16U) |
         (static_cast<std::uint32_t>(source[3]) << 24U);
}

// Copies one full payload. Below `BLOCK_COPY_FROM` bytes in all the C library's copy is called:
// with the data in the nearest caches it is the fastest. From there on the payload goes as
// 64-byte blocks and a 32-byte tail, which the compiler turns into vector moves in line: they
// keep up with memory beyond the caches, where one call of the library's copy per payload
// measured a third slower (on 16 MiB). A single copy of the constant 992 bytes would be inlined
// as `rep movsq`, more than twice as slow.
constexpr std::size_t BLOCK_COPY_FROM = std::size_t{64} * 1024;

inline void copy_full_payload(std::uint8_t* destination, const std::uint8_t* source,
                              std::size_t total_size) noexcept {
  if (total_size < BLOCK_COPY_FROM) {
    std::memmove(destination, source, FRAME_PAYLOAD_SIZE);
    return;
  }
  constexpr std::size_t BLOCK = 64;
  constexpr std::size_t TAIL = FRAME_PAYLOAD_SIZE % BLOCK;
  static_assert(TAIL == 32);
  for (std::size_t offset = 0; offset < FRAME_PAYLOAD_SIZE - TAIL; offset += BLOCK) {
    std::memcpy(destination + offset, source + offset, BLOCK);
  }
  std::memcpy(destination + FRAME_PAYLOAD_SIZE - TAIL, source + FRAME_PAYLOAD_SIZE - TAIL, TAIL);
}

// Copies the last payload of an image, 1 to 992 bytes. Up to 16 bytes go in line, as two moves
// that may overlap; a call of the library's copy costs more than so few bytes. `memmove` for the
// rest, because GCC inlines a `memcpy` whose size it can bound as `rep movsq`.
inline void copy_last_payload(std::uint8_t* destination, const std::uint8_t* source,
                              std::size_t size) noexcept {
  if (size > 16) {
    std::memmove(destination, source, size);
  } else if (size >= 8) {
    std::memcpy(destination, source, 8);
    std::memcpy(destination + size - 8, source + size - 8, 8);
  } else if (size >= 4) {
    std::memcpy(destination, source, 4);
    std::memcpy(destination + size - 4, source + size - 4, 4);
  } else {
    destination[0] = source[0];
    destination[size / 2] = source[size / 2];
    destination[size - 1] = source[size - 1];
  }
}

// Whether two non-empty ranges share a byte. `std::less` orders any two pointers, where `<` on
// pointers into different arrays would be undefined.
inline bool overlap(std::span<const std::uint8_t> first,
                    std::span<const std::uint8_t> second) noexcept {
  const std::less<> before;
  return before(first.data(), second.data() + second.size()) &&
         before(second.data(), first.data() + first.size());
}

}  // namespace zel_driver::detail
