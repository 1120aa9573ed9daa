#include "zel_driver/frame_reading.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "frame_bytes.hpp"

namespace zel_driver {
namespace {

using detail::load_le32;

// What every frame of a stream is held to.
struct Rules {
  std::uint32_t physical_tile;
  bool tile_given;  // asked for by the caller, rather than taken from frame 0
  // With the image's length: its last frame, and the image bytes in that frame.
  std::optional<std::uint64_t> last_frame;
  std::size_t last_payload_size;
};

Rules rules_for(std::span<const std::uint8_t> part, const FrameStreamPosition& position,
                const FrameExpectations& expectations) noexcept {
  const std::optional<std::uint32_t> tile = expectations.physical_tile.value();
  Rules rules{0, tile.has_value(), std::nullopt, FRAME_PAYLOAD_SIZE};
  if (tile) {
    rules.physical_tile = *tile;
  } else if (position.frames != 0) {
    rules.physical_tile = position.physical_tile;
  } else if (part.size() >= 8) {
    rules.physical_tile = load_le32(part.data() + 4);  // frame 0 sets the tile
  }
  if (expectations.image_size) {
    const std::size_t image_size = *expectations.image_size;  // not 0
    rules.last_frame = (image_size - 1) / FRAME_PAYLOAD_SIZE;
    rules.last_payload_size = image_size - (*rules.last_frame * FRAME_PAYLOAD_SIZE);
  }
  return rules;
}

// `value` in hexadecimal with `digits` digits at least, after "0x".
std::string hex(std::uint32_t value, std::size_t digits) {
  std::array<char, 8> buffer{};
  char* const end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, 16).ptr;
  const auto length = static_cast<std::size_t>(end - buffer.data());
  std::string text = "0x";
  text.append(digits > length ? digits - length : 0, '0');
  text.append(buffer.data(), end);
  return text;
}

// The error of frame `frame`: "frame 3 at byte 3072: " and what is wrong with it.
[[gnu::cold]] std::unexpected<DriverError> broken(std::uint64_t frame, std::string_view what) {
  return std::unexpected<DriverError>(
      DriverError::Invalid{"frame " + std::to_string(frame) + " at byte " +
                           std::to_string(frame * FRAME_SIZE) + ": " + std::string(what)});
}

// The first of the bytes of a frame from `begin` to `end` (offsets in the frame) that is not
// `expected`, named as "`what` byte 1019 is 0x00, expected 0xff".
std::optional<std::string> first_byte_other_than(const std::uint8_t* frame, std::size_t begin,
                                                 std::size_t end, std::uint8_t expected,
                                                 std::string_view what) {
  for (std::size_t offset = begin; offset < end; ++offset) {
    if (frame[offset] != expected) {
      return std::string(what) + " byte " + std::to_string(offset) + " is " +
             hex(frame[offset], 2) + ", expected " + hex(expected, 2);
    }
  }
  return std::nullopt;
}

// Whether the frame at `bytes` is exactly as `header` and a trailer of 0xFF say, with no more
// than two 8-byte comparisons for each: the test that the frames before the last pass, all others
// going to `check_frame`.
inline bool plain_good_frame(const std::uint8_t* bytes,
                             const std::array<std::uint8_t, FRAME_HEADER_SIZE>& header) noexcept {
  std::array<std::uint64_t, 2> expected{};
  std::memcpy(expected.data(), header.data(), header.size());
  std::array<std::uint64_t, 2> found{};
  std::memcpy(found.data(), bytes, FRAME_HEADER_SIZE);
  std::array<std::uint64_t, 2> trailer{};
  std::memcpy(trailer.data(), bytes + FRAME_SIZE - FRAME_TRAILER_SIZE, FRAME_TRAILER_SIZE);
  return ((found[0] ^ expected[0]) | (found[1] ^ expected[1]) | ~(trailer[0] & trailer[1])) == 0;
}

// The flags word as text, "0x08000000".
std::string flags_text(std::uint32_t flags) { return hex(flags, 8); }

// Checks the `size` bytes of frame `frame` at `bytes` (all of them, or as many as a stream cut
// inside the frame holds) field by field, in byte order, and gives the first rule they break,
// or whether the frame is flagged final. A field is checked only when all its bytes are there;
// the bytes of the reserved word, the padding and the trailer one by one.
[[gnu::noinline]] std::expected<bool, DriverError> check_frame(const std::uint8_t* bytes,
                                                               std::size_t size,
                                                               std::uint64_t frame,
                                                               const Rules& rules) {
  if (size < 4) {
    return false;
  }
  const std::uint32_t index = load_le32(bytes);
  if (index != static_cast<std::uint32_t>(frame)) {
    return broken(frame, "frame index is " + std::to_string(index) + ", expected " +
                             std::to_string(static_cast<std::uint32_t>(frame)));
  }
  if (size < 8) {
    return false;
  }
  const std::uint32_t tile = load_le32(bytes + 4);
  if (tile != rules.physical_tile) {
    return broken(frame, "physical tile is " + std::to_string(tile) + ", expected " +
                             std::to_string(rules.physical_tile) +
                             (rules.tile_given ? "" : ", the tile of frame 0"));
  }
  if (size < 12) {
    return false;
  }
  const std::uint32_t flags = load_le32(bytes + 8);
  // With the image's length, which frame is final is known; without it, the flags must be one
  // of the two values, and the nearer one is named.
  std::uint32_t expected_flags = flags & FRAME_FINAL_FLAG;
  if (rules.last_frame) {
    expected_flags = frame == *rules.last_frame ? FRAME_FINAL_FLAG : 0;
  }
  if (flags != expected_flags) {
    return broken(frame,
                  "flags are " + flags_text(flags) + ", expected " + flags_text(expected_flags));
  }
  constexpr std::size_t TRAILER = FRAME_SIZE - FRAME_TRAILER_SIZE;
  auto wrong = first_byte_other_than(bytes, 12, std::min(size, FRAME_HEADER_SIZE), 0, "reserved");
  if (!wrong && rules.last_frame == frame) {
    wrong = first_byte_other_than(bytes, FRAME_HEADER_SIZE + rules.last_payload_size,
                                  std::min(size, TRAILER), 0, "padding");
  }
  if (!wrong) {
    wrong = first_byte_other_than(bytes, TRAILER, size, 0xFF, "trailer");
  }
  if (wrong) {
    return broken(frame, *wrong);
  }
  return flags == FRAME_FINAL_FLAG;
}

// The error of a stream that goes on after frame `frame`, its final frame. Without the image's
// length, the frame flagged final is the one at fault; with it, that frame is the image's last
// one, rightly flagged, and the next frame is one too many.
[[gnu::cold]] std::unexpected<DriverError> goes_on_after(std::uint64_t frame,
                                                         const FrameExpectations& expectations) {
  if (expectations.image_size) {
    return broken(frame + 1, "the stream goes on, but an image of " +
                                 std::to_string(*expectations.image_size) + " bytes has " +
                                 std::to_string(frame + 1) + (frame == 0 ? " frame" : " frames"));
  }
  return broken(frame, "flags are " + flags_text(FRAME_FINAL_FLAG) + ", expected " + flags_text(0) +
                           ", as the stream goes on after it");
}

// Copies the payloads of `payloads` one after the other from `destination` on.
void join_payloads(std::uint8_t* destination, const FramePayloads& payloads) noexcept {
  const std::size_t size = payloads.image_size();
  const std::size_t last = payloads.frame_count() - 1;
  for (std::size_t frame = 0; frame < last; ++frame) {
    detail::copy_full_payload(destination, payloads.payload(frame).data(), size);
    destination += FRAME_PAYLOAD_SIZE;
  }
  const auto last_payload = payloads.payload(last);
  detail::copy_last_payload(destination, last_payload.data(), last_payload.size());
}

std::unexpected<DriverError> empty_image_size() {
  return std::unexpected<DriverError>(
      DriverError::Invalid{"a tile image of 0 bytes has no frames"});
}

}  // namespace

std::expected<FramePart, DriverError> read_frame_part(std::span<const std::uint8_t> part,
                                                      const FrameStreamPosition& position,
                                                      const FrameExpectations& expectations) {
  if (expectations.image_size == 0) {
    return empty_image_size();
  }
  const Rules rules = rules_for(part, position, expectations);
  std::uint64_t frame = position.frames;
  if (position.ended && !part.empty()) {
    return goes_on_after(frame - 1, expectations);
  }
  // The header that a frame before the last has: its index, the tile, flags and reserved 0.
  std::array<std::uint8_t, FRAME_HEADER_SIZE> header{};
  detail::store_le32(header.data() + 4, rules.physical_tile);
  const std::size_t consumed = part.size() / FRAME_SIZE * FRAME_SIZE;
  const std::uint8_t* bytes = part.data();
  const std::uint8_t* const whole_frames_end = bytes + consumed;
  bool ended = position.ended;
  for (; bytes != whole_frames_end; bytes += FRAME_SIZE, ++frame) {
    detail::store_le32(header.data(), static_cast<std::uint32_t>(frame));  // modulo 2^32
    if (plain_good_frame(bytes, header) && rules.last_frame != frame) {
      continue;
    }
    auto final_frame = check_frame(bytes, FRAME_SIZE, frame, rules);
    if (!final_frame) {
      return std::unexpected(std::move(final_frame.error()));
    }
    ended = *final_frame;
    if (ended && bytes + FRAME_SIZE != part.data() + part.size()) {
      return goes_on_after(frame, expectations);
    }
  }
  const bool holds_last_frame = frame != position.frames && rules.last_frame == frame - 1;
  return FramePart{FramePayloads(part.first(consumed), rules.physical_tile,
                                 holds_last_frame ? rules.last_payload_size : FRAME_PAYLOAD_SIZE),
                   FrameStreamPosition{frame, frame != 0 ? rules.physical_tile : 0, ended},
                   consumed};
}

std::expected<void, DriverError> end_frame_stream(const FrameStreamPosition& position,
                                                  std::span<const std::uint8_t> rest,
                                                  const FrameExpectations& expectations) {
  // Whole frames left in `rest` are read as any part; what follows them is a cut frame.
  auto part = read_frame_part(rest, position, expectations);
  if (!part) {
    return std::unexpected(std::move(part.error()));
  }
  const FrameStreamPosition& end = part->next;
  const std::span<const std::uint8_t> cut = rest.subspan(part->consumed);
  if (!cut.empty()) {
    const Rules rules = rules_for(cut, end, expectations);
    if (auto checked = check_frame(cut.data(), cut.size(), end.frames, rules); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
    return broken(end.frames, "the stream ends after " + std::to_string(cut.size()) +
                                  " of the frame's 1024 bytes");
  }
  if (end.frames == 0) {
    return broken(0, "the stream is empty, expected at least one frame");
  }
  if (!end.ended) {
    if (expectations.image_size) {
      const std::uint64_t frames = ((*expectations.image_size - 1) / FRAME_PAYLOAD_SIZE) + 1;
      return broken(end.frames, "the stream ends, but an image of " +
                                    std::to_string(*expectations.image_size) + " bytes has " +
                                    std::to_string(frames) + " frames");
    }
    // Every frame before the last was checked to have flags 0, and so has the last.
    return broken(end.frames - 1, "flags are " + flags_text(0) + ", expected " +
                                      flags_text(FRAME_FINAL_FLAG) +
                                      ", as the stream ends after it");
  }
  return {};
}

std::expected<FramePayloads, DriverError> read_frames(std::span<const std::uint8_t> stream,
                                                      const FrameExpectations& expectations) {
  auto part = read_frame_part(stream, FrameStreamPosition{}, expectations);
  if (!part) {
    return std::unexpected(std::move(part.error()));
  }
  if (auto ended = end_frame_stream(part->next, stream.subspan(part->consumed), expectations);
      !ended) {
    return std::unexpected(std::move(ended.error()));
  }
  return part->payloads;
}

std::expected<std::size_t, DriverError> read_frames_into(std::span<std::uint8_t> image,
                                                         std::span<const std::uint8_t> stream,
                                                         const FrameExpectations& expectations) {
  auto read = read_frames(stream, expectations);
  if (!read) {
    return std::unexpected(std::move(read.error()));
  }
  const std::size_t size = read->image_size();
  if (image.size() < size) {
    return std::unexpected(
        DriverError::Invalid{"image buffer holds " + std::to_string(image.size()) +
                             " bytes, but the frames carry " + std::to_string(size)});
  }
  if (detail::overlap(image.first(size), stream)) {
    return std::unexpected(DriverError::Invalid{"image buffer overlaps the frames"});
  }
  join_payloads(image.data(), *read);
  return size;
}

}  // namespace zel_driver
