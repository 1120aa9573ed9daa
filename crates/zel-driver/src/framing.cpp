#include "zel_driver/framing.hpp"

#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

namespace zel_driver {
namespace {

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

inline void write_header(std::uint8_t* frame, std::uint32_t index, std::uint32_t physical_tile,
                         std::uint32_t flags) noexcept {
  store_le32(frame, index);
  store_le32(frame + 4, physical_tile);
  store_le32(frame + 8, flags);
  store_le32(frame + 12, 0);  // reserved
}

void write_trailer(std::uint8_t* frame) noexcept {
  std::memset(frame + FRAME_SIZE - FRAME_TRAILER_SIZE, 0xFF, FRAME_TRAILER_SIZE);
}

// Copies one full payload. Below `BLOCK_COPY_FROM` image bytes the C library's copy is called:
// with the image in the nearest caches it is the fastest. From there on the payload goes as
// 64-byte blocks and a 32-byte tail, which the compiler turns into vector moves in line: they
// keep up with memory on images beyond the caches, where one call of the library's copy per
// payload measured a third slower (on 16 MiB). A single copy of the constant 992 bytes would be
// inlined as `rep movsq`, more than twice as slow.
constexpr std::size_t BLOCK_COPY_FROM = std::size_t{64} * 1024;

inline void copy_full_payload(std::uint8_t* destination, const std::uint8_t* source,
                              std::size_t image_size) noexcept {
  if (image_size < BLOCK_COPY_FROM) {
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

// Copies the last payload, 1 to 992 bytes. Up to 16 bytes go in line, as two moves that may
// overlap; a call of the library's copy costs more than so few bytes. `memmove` for the rest,
// because GCC inlines a `memcpy` whose size it can bound as `rep movsq`.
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

// Whether the output's bytes are already 0, so that the zero padding needs no writing.
enum class Padding : std::uint8_t { Write, AlreadyZero };

// Writes the frames of a non-empty `image` from `output` on, which holds exactly
// `frames_length(image.size())` bytes: each frame's header, payload and trailer, in one pass.
template <Padding padding>
void write_frames(std::uint8_t* output, std::uint32_t physical_tile,
                  std::span<const std::uint8_t> image) noexcept {
  const std::uint8_t* source = image.data();
  const std::uint8_t* const source_end = source + image.size();
  std::uint8_t* frame = output;
  std::uint32_t index = 0;  // modulo 2^32
  for (; source_end - source > std::ptrdiff_t{FRAME_PAYLOAD_SIZE}; ++index) {
    write_header(frame, index, physical_tile, 0);
    copy_full_payload(frame + FRAME_HEADER_SIZE, source, image.size());
    write_trailer(frame);
    source += FRAME_PAYLOAD_SIZE;
    frame += FRAME_SIZE;
  }
  const auto carried = static_cast<std::size_t>(source_end - source);  // 1 to 992
  write_header(frame, index, physical_tile, FRAME_FINAL_FLAG);
  copy_last_payload(frame + FRAME_HEADER_SIZE, source, carried);
  if constexpr (padding == Padding::Write) {
    std::memset(frame + FRAME_HEADER_SIZE + carried, 0, FRAME_PAYLOAD_SIZE - carried);
  }
  write_trailer(frame);
}

// The longest image that can be framed: its frames are the most whole frames whose bytes a
// `std::size_t` can count.
constexpr std::size_t LONGEST_FRAMEABLE =
    (std::numeric_limits<std::size_t>::max() / FRAME_SIZE) * FRAME_PAYLOAD_SIZE;

// The length of the frames of an image of `image_size` bytes, or 0 when it cannot be framed:
// when it is empty, or longer than `LONGEST_FRAMEABLE`. One comparison tells both, since the
// size of an empty image, less one, wraps around to the largest size.
constexpr std::size_t frames_length(std::size_t image_size) noexcept {
  if (image_size - 1 >= LONGEST_FRAMEABLE) {
    return 0;
  }
  return (((image_size - 1) / FRAME_PAYLOAD_SIZE) + 1) * FRAME_SIZE;
}
static_assert(frames_length(0) == 0 && frames_length(1) == FRAME_SIZE &&
              frames_length(FRAME_PAYLOAD_SIZE) == FRAME_SIZE &&
              frames_length(FRAME_PAYLOAD_SIZE + 1) == 2 * FRAME_SIZE &&
              frames_length(LONGEST_FRAMEABLE) != 0 && frames_length(LONGEST_FRAMEABLE + 1) == 0);

// Why an image of `image_size` bytes, for which `frames_length` is 0, cannot be framed. Kept out
// of line, so that building the error costs the framing paths nothing.
template <typename T>
[[gnu::cold, gnu::noinline]] std::expected<T, DriverError> unframeable_image(
    std::size_t image_size) {
  if (image_size == 0) {
    return std::unexpected(DriverError::Invalid{"cannot frame empty tile image"});
  }
  return std::unexpected(
      DriverError::Invalid{"cannot frame tile image of " + std::to_string(image_size) +
                           " bytes: its frames would be longer than the address space"});
}

// Whether two non-empty ranges share a byte. `std::less` orders any two pointers, where `<` on
// pointers into different arrays would be undefined.
bool overlap(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) noexcept {
  const std::less<> before;
  return before(first.data(), second.data() + second.size()) &&
         before(second.data(), first.data() + first.size());
}

}  // namespace

std::expected<std::size_t, DriverError> framed_size(std::size_t image_size) {
  const std::size_t length = frames_length(image_size);
  if (length == 0) {
    return unframeable_image<std::size_t>(image_size);
  }
  return length;
}

std::expected<void, DriverError> frame_tile_into(std::span<std::uint8_t> output,
                                                 Lossless<std::uint32_t> physical_tile,
                                                 std::span<const std::uint8_t> image) {
  const std::size_t length = frames_length(image.size());
  if (length == 0) {
    return unframeable_image<void>(image.size());
  }
  if (output.size() != length) {
    return std::unexpected(DriverError::Invalid{
        "frame output holds " + std::to_string(output.size()) + " bytes, but a tile image of " +
        std::to_string(image.size()) + " bytes frames into " + std::to_string(length)});
  }
  if (overlap(output, image)) {
    return std::unexpected(DriverError::Invalid{"frame output overlaps the image"});
  }
  write_frames<Padding::Write>(output.data(), physical_tile.value(), image);
  return {};
}

std::expected<std::vector<std::uint8_t>, DriverError> frame_tile(
    Lossless<std::uint32_t> physical_tile, std::span<const std::uint8_t> image) {
  const std::size_t length = frames_length(image.size());
  if (length == 0) {
    return unframeable_image<std::vector<std::uint8_t>>(image.size());
  }
  // A vector's bytes cannot be allocated unwritten: they are zeroed once here, and the padding
  // then keeps its zeros. Given the 0 explicitly, libstdc++ clears it with one `memset`.
  std::vector<std::uint8_t> output(length, 0);
  write_frames<Padding::AlreadyZero>(output.data(), physical_tile.value(), image);
  return output;
}

}  // namespace zel_driver
