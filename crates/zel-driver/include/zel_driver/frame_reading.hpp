// Reading tile frames back: checks that bytes are the frames of one image, as a tile would
// accept them, and gives their payloads.
//
//   auto read = zel_driver::read_frames(stream, {.physical_tile = 17});
//   if (!read) { /* Invalid("frame 3 at byte 3072: trailer byte 1019 is 0x00, expected 0xff") */ }
//   read->payload(0);  // a view of frame 0's 992 payload bytes in `stream`
//   auto written = zel_driver::read_frames_into(image, stream, {.image_size = 993});
//
// A stream is good when its length is a whole, non-zero number of frames; frame i has index
// i (modulo 2^32); every frame names the same physical tile (the one asked for, if any); every
// frame's flags are 0 but the last's, which are `FRAME_FINAL_FLAG`, and nothing follows it; the
// reserved bytes are 0 and the trailer bytes 0xFF. Given the image's length, its frames must be
// exactly those it needs and the padding after its last byte 0. The error names the first rule
// broken, in stream order, with the frame and the byte where that frame starts:
// "frame 3 at byte 3072: trailer byte 1019 is 0x00, expected 0xff", the trailer byte counted
// from the start of its frame. The bytes of a frame that the stream cuts are checked as far as
// they go before the cut is reported.
//
// A stream that arrives in blocks of any length is read with `read_frame_part`, which reads the
// whole frames at the front of what it is given, says how many bytes they took
// (`FramePart::consumed`), and carries what the next part must continue in a
// `FrameStreamPosition`; the bytes it did not take go in front of the next block. The stream is
// ended with `end_frame_stream`, given the bytes left over. The errors are the same as for the
// whole stream read at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>  // std::abort, for a payload asked of a frame that is not there
#include <expected>
#include <optional>
#include <span>
#include <type_traits>

#include "zel_driver/driver_error.hpp"
#include "zel_driver/framing.hpp"
#include "zel_driver/lossless.hpp"

namespace zel_driver {

/// What the caller knows of the frames beforehand.
struct FrameExpectations {
  /// The tile that every frame must name; without it, every frame must name frame 0's. A 32-bit
  /// tile number: `-1` or a variable of a wider or signed type does not compile.
  OptionalLossless<std::uint32_t> physical_tile = std::nullopt;
  /// The length of the image (at least 1): its frames must then be exactly those it needs, and
  /// the padding after its last byte 0. It is not recorded in the frames.
  std::optional<std::size_t> image_size = std::nullopt;
};

/// How far a stream has been read: what its next part must continue. The start of a stream is
/// `FrameStreamPosition{}`.
struct FrameStreamPosition {
  std::uint64_t frames = 0;         ///< the frames read so far
  std::uint32_t physical_tile = 0;  ///< the tile they name (when `frames` is not 0)
  bool ended = false;               ///< whether the last of them is the final frame
};

class FramePayloads;
struct FramePart;

namespace detail {
template <class T>
inline constexpr bool IS_SPAN = false;
template <class T, std::size_t EXTENT>
inline constexpr bool IS_SPAN<std::span<T, EXTENT>> = true;

/// A container of bytes given as a temporary (a span is a view of bytes kept elsewhere).
template <class Container>
concept TemporaryBytes =
    !std::is_lvalue_reference_v<Container> && !IS_SPAN<std::remove_cv_t<Container>> &&
    std::is_convertible_v<Container, std::span<const std::uint8_t>>;
}  // namespace detail

/// Reads the whole frames at the front of `part`, the bytes of a stream after the frames that
/// `position` counts, and gives views of their payloads, how many bytes they are
/// (`FramePart::consumed`, a multiple of `FRAME_SIZE`) and the position after them. A part may
/// end anywhere: the bytes after its last whole frame are not read, and go in front of the next
/// part, or to `end_frame_stream` when the stream ends there. The error is the one `read_frames`
/// gives for the first bad frame of the whole stream.
[[nodiscard]] ZEL_API std::expected<FramePart, DriverError> read_frame_part(
    std::span<const std::uint8_t> part, const FrameStreamPosition& position,
    const FrameExpectations& expectations = {});

/// Checks that a stream may end at `position` followed by `rest`, the bytes that the last part
/// did not consume (none when the stream ends after a whole frame): after a final frame, and
/// with as many frames as the image's length (when given) needs. Bytes of a frame that the
/// stream cuts are checked as far as they go before the cut is reported, as `read_frames` does.
[[nodiscard]] ZEL_API std::expected<void, DriverError> end_frame_stream(
    const FrameStreamPosition& position, std::span<const std::uint8_t> rest,
    const FrameExpectations& expectations = {});

// The payloads are views into the bytes read: read from a temporary container, they would point
// into memory freed at the end of the statement. Read from a variable that outlives them (a span
// of someone else's bytes is fine).
template <detail::TemporaryBytes Container>
std::expected<FramePart, DriverError> read_frame_part(
    Container&& part, const FrameStreamPosition& position,
    const FrameExpectations& expectations = {}) = delete;

/// The payloads of frames that were checked, as views into the bytes read; they are valid while
/// those bytes are.
class FramePayloads {
 public:
  /// How many frames were read.
  [[nodiscard]] constexpr std::size_t frame_count() const noexcept {
    return frames_.size() / FRAME_SIZE;
  }
  /// The physical tile that every frame names.
  [[nodiscard]] constexpr std::uint32_t physical_tile() const noexcept { return physical_tile_; }
  /// The payload of frame `frame` (from 0, below `frame_count()`): 992 bytes, but for the last
  /// frame of an image whose length was given, its image bytes only. A frame past the last ends
  /// the program (`std::abort`), in every build.
  [[nodiscard]] constexpr std::span<const std::uint8_t> payload(std::size_t frame) const noexcept {
    if (frame >= frame_count()) {
      std::abort();
    }
    const std::size_t size = frame + 1 == frame_count() ? last_payload_size_ : FRAME_PAYLOAD_SIZE;
    return frames_.subspan((frame * FRAME_SIZE) + FRAME_HEADER_SIZE, size);
  }
  /// The bytes of the payloads together: the image's length when it was given, else 992 for
  /// each frame (the image and its zero padding).
  [[nodiscard]] constexpr std::size_t image_size() const noexcept {
    return frame_count() == 0 ? 0 : ((frame_count() - 1) * FRAME_PAYLOAD_SIZE) + last_payload_size_;
  }

 private:
  friend std::expected<FramePart, DriverError> read_frame_part(
      std::span<const std::uint8_t> part, const FrameStreamPosition& position,
      const FrameExpectations& expectations);

  constexpr FramePayloads(std::span<const std::uint8_t> frames, std::uint32_t physical_tile,
                          std::size_t last_payload_size) noexcept
      : frames_(frames), physical_tile_(physical_tile), last_payload_size_(last_payload_size) {}

  std::span<const std::uint8_t> frames_;  // whole frames only
  std::uint32_t physical_tile_;
  std::size_t last_payload_size_;
};

/// The whole frames at the front of one part of a stream, and the position after them.
struct FramePart {
  FramePayloads payloads;
  FrameStreamPosition next;
  std::size_t consumed = 0;  ///< the bytes of those frames: where the rest of the part starts
};

/// Checks that `stream` is the frames of one image, as described above, and gives views of its
/// payloads. Nothing is allocated but the text of an error.
[[nodiscard]] ZEL_API std::expected<FramePayloads, DriverError> read_frames(
    std::span<const std::uint8_t> stream, const FrameExpectations& expectations = {});

// As for `read_frame_part`: the views would outlive a temporary container.
template <detail::TemporaryBytes Container>
std::expected<FramePayloads, DriverError> read_frames(
    Container&& stream, const FrameExpectations& expectations = {}) = delete;

/// Checks `stream` as `read_frames` does, then joins its payloads into `image` and gives how
/// many bytes it wrote: `image_size()` of what `read_frames` gives, which `image` must hold at
/// least (at most 992 bytes per frame). Fails, writing nothing, when the stream is not good,
/// `image` is shorter, or it shares a byte with `stream`. It keeps no view of `stream`, which
/// may be a temporary.
[[nodiscard]] ZEL_API std::expected<std::size_t, DriverError> read_frames_into(
    std::span<std::uint8_t> image, std::span<const std::uint8_t> stream,
    const FrameExpectations& expectations = {});

}  // namespace zel_driver
