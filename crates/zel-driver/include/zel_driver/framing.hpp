// Framing of a tile image into the fixed-size packets that a physical tile receives.
//
//   auto framed = zel_driver::frame_tile(17, image);  // 1024-byte frames, the last one flagged
//   auto length = zel_driver::framed_size(image.size());  // or the error frame_tile would give
//   std::vector<std::uint8_t> packets(length.value_or(0));
//   auto written = zel_driver::frame_tile_into(packets, 17, image);  // into a reused buffer
//   zel_driver::frame_tile_part_into(packets, 17, part, 0, zel_driver::ImagePart::Inner);
//
// A frame is a 16-byte header (frame index, physical tile, flags, reserved; each a little-endian
// 32-bit word), up to 992 image bytes padded with zeros, and a 16-byte trailer of 0xFF. Frame i
// carries the image bytes from i * 992 on and stands at byte i * 1024 of the output; only the
// last frame carries `FRAME_FINAL_FLAG`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "zel_driver/driver_error.hpp"
#include "zel_driver/lossless.hpp"

namespace zel_driver {

/// Bytes in one frame.
inline constexpr std::size_t FRAME_SIZE = 1024;
/// Header bytes at the start of a frame: frame index, physical tile, flags, reserved.
inline constexpr std::size_t FRAME_HEADER_SIZE = 16;
/// Trailer bytes at the end of a frame, every one 0xFF.
inline constexpr std::size_t FRAME_TRAILER_SIZE = 16;
/// Image bytes that one frame carries at most.
inline constexpr std::size_t FRAME_PAYLOAD_SIZE = 992;
/// The flags word of the last frame of an image (bit 27 alone); every other frame has 0.
inline constexpr std::uint32_t FRAME_FINAL_FLAG = 0x0800'0000;

static_assert(FRAME_HEADER_SIZE + FRAME_PAYLOAD_SIZE + FRAME_TRAILER_SIZE == FRAME_SIZE);
static_assert(FRAME_HEADER_SIZE == 4 * sizeof(std::uint32_t),
              "the header is four 32-bit words: index, tile, flags, reserved");
static_assert(FRAME_FINAL_FLAG == std::uint32_t{1} << 27U);

/// The length of the frames of an image of `image_size` bytes: one frame per 992 image bytes or
/// part of them, `FRAME_SIZE` bytes each. Fails with the error that `frame_tile` gives for such
/// an image: `Invalid("cannot frame empty tile image")` for an empty one, and another `Invalid`
/// for one so long that its framed length would not fit in `std::size_t` (more than
/// (SIZE_MAX / 1024) * 992 bytes; no such image fits in memory). It never wraps.
[[nodiscard]] ZEL_API std::expected<std::size_t, DriverError> framed_size(std::size_t image_size);

/// Frames `image` for `physical_tile` into `output`, which must hold exactly
/// `framed_size(image.size())` bytes, writing each of its bytes once. The frame index is written
/// modulo 2^32. Fails with `DriverError::Invalid`, and writes nothing, when `image` is empty
/// ("cannot frame empty tile image"), too long to frame, when `output` has another size, or
/// when `output` and `image` share any byte ("frame output overlaps the image"); ranges that
/// only touch are fine. `physical_tile` is a 32-bit tile number: a variable of a wider or
/// signed type does not compile (see `Lossless`).
[[nodiscard]] ZEL_API std::expected<void, DriverError> frame_tile_into(
    std::span<std::uint8_t> output, Lossless<std::uint32_t> physical_tile,
    std::span<const std::uint8_t> image);

/// Whether a part of an image ends it: only the frame that ends the image carries
/// `FRAME_FINAL_FLAG`.
enum class ImagePart : std::uint8_t {
  Inner,  ///< more of the image follows; the part is a whole number of 992-byte payloads
  Last,   ///< the part ends the image; its last frame is final
};

/// Frames `image_part`, the part of a longer image that starts at its frame `first_frame`, into
/// `output`: as `frame_tile_into` frames a whole image, but with the frame indices counted from
/// `first_frame` (modulo 2^32) and the final flag only when `part` is `ImagePart::Last`. So an
/// image of any length goes through a buffer of fixed size, part after part, into the same
/// frames as `frame_tile` gives. Fails as `frame_tile_into` does, and when an `Inner` part is
/// not a whole number of payloads.
[[nodiscard]] ZEL_API std::expected<void, DriverError> frame_tile_part_into(
    std::span<std::uint8_t> output, Lossless<std::uint32_t> physical_tile,
    std::span<const std::uint8_t> image_part, std::uint64_t first_frame, ImagePart part);

/// The frames of `image` for `physical_tile` in a new buffer of `framed_size(image.size())`
/// bytes, allocated once. An empty image gives `Invalid("cannot frame empty tile image")` and
/// no buffer, an image too long to frame another `Invalid`. Throws `std::bad_alloc` when the
/// buffer cannot be allocated.
[[nodiscard]] ZEL_API std::expected<std::vector<std::uint8_t>, DriverError> frame_tile(
    Lossless<std::uint32_t> physical_tile, std::span<const std::uint8_t> image);

}  // namespace zel_driver
