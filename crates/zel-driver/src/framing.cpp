#include "zel_driver/framing.hpp"

#include <cstring>
#include <limits>
#include <string>

#include "frame_bytes.hpp"

namespace zel_driver {
namespace {

using detail::copy_full_payload;
using detail::copy_last_payload;
using detail::store_le32;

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

// Whether the output's bytes are already 0, so that the zero padding needs no writing.
enum class Padding : std::uint8_t { Write, AlreadyZero };

// Writes the frames of a non-empty `image` from `output` on, which holds exactly
// `frames_length(image.size())` bytes: each frame's header, payload and trailer, in one pass. The
// indices count from `first_index`; the last frame carries `last_flags`.
template <Padding padding>
void write_frames(std::uint8_t* output, std::uint32_t physical_tile,
                  std::span<const std::uint8_t> image, std::uint32_t first_index,
                  std::uint32_t last_flags) noexcept {
  const std::uint8_t* source = image.data();
  const std::uint8_t* const source_end = source + image.size();
  std::uint8_t* frame = output;
  std::uint32_t index = first_index;  // modulo 2^32
  for (; source_end - source > std::ptrdiff_t{FRAME_PAYLOAD_SIZE}; ++index) {
    write_header(frame, index, physical_tile, 0);
    copy_full_payload(frame + FRAME_HEADER_SIZE, source, image.size());
    write_trailer(frame);
    source += FRAME_PAYLOAD_SIZE;
    frame += FRAME_SIZE;
  }
  const auto carried = static_cast<std::size_t>(source_end - source);  // 1 to 992
  write_header(frame, index, physical_tile, last_flags);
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

// Frames `image` into `output` as `frame_tile_into` does, its indices counted from
// `first_index` and its last frame carrying `last_flags`; refuses what `frame_tile_into` refuses.
std::expected<void, DriverError> frame_into(std::span<std::uint8_t> output,
                                            std::uint32_t physical_tile,
                                            std::span<const std::uint8_t> image,
                                            std::uint32_t first_index, std::uint32_t last_flags) {
  const std::size_t length = frames_length(image.size());
  if (length == 0) {
    return unframeable_image<void>(image.size());
  }
  if (output.size() != length) {
    return std::unexpected(DriverError::Invalid{
        "frame output holds " + std::to_string(output.size()) + " bytes, but a tile image of " +
        std::to_string(image.size()) + " bytes frames into " + std::to_string(length)});
  }
  if (detail::overlap(output, image)) {
    return std::unexpected(DriverError::Invalid{"frame output overlaps the image"});
  }
  write_frames<Padding::Write>(output.data(), physical_tile, image, first_index, last_flags);
  return {};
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
  return frame_into(output, physical_tile.value(), image, 0, FRAME_FINAL_FLAG);
}

std::expected<void, DriverError> frame_tile_part_into(std::span<std::uint8_t> output,
                                                      Lossless<std::uint32_t> physical_tile,
                                                      std::span<const std::uint8_t> image_part,
                                                      std::uint64_t first_frame, ImagePart part) {
  if (part == ImagePart::Inner && image_part.size() % FRAME_PAYLOAD_SIZE != 0) {
    return std::unexpected(DriverError::Invalid{
        "an inner part of a tile image holds whole payloads of 992 bytes, not " +
        std::to_string(image_part.size()) + " bytes"});
  }
  return frame_into(output, physical_tile.value(), image_part,
                    static_cast<std::uint32_t>(first_frame),  // modulo 2^32
                    part == ImagePart::Last ? FRAME_FINAL_FLAG : 0);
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
  write_frames<Padding::AlreadyZero>(output.data(), physical_tile.value(), image, 0,
                                     FRAME_FINAL_FLAG);
  return output;
}

}  // namespace zel_driver
