// Framing of arbitrary images for arbitrary tiles: `frame_tile` and `frame_tile_into` give the
// same frames, and reading the frames back gives the image followed only by zero padding, the
// frame indices in order, the tile, the final flag on the last frame alone, a zero reserved word
// and 0xFF trailers. An empty image, an output of the wrong size and an output that shares a
// byte with the image are refused, and the refused output keeps its bytes.
//
// Read back, the frames give the image (with its length given; without it, the image and its
// zero padding) and the tile, whole or in blocks of 1 to 2048 bytes that the tile chooses. A
// single byte changed, in each field of the first and the last frame and at a place the tile
// chooses, is refused with the rule of the field it is in, naming its frame and byte; a changed
// image byte is read back as it now is.
//
// The first 4 bytes of the input are the tile, the rest the image. The rest is framed as it is,
// and also repeated into a longer image whose size its first two bytes choose: a multiple of 992
// (up to 80 frames, past the 64 KiB where the payload copy changes), less 128 to plus 127.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "zel_driver/driver_error.hpp"
#include "zel_driver/frame_reading.hpp"
#include "zel_driver/framing.hpp"

namespace {

using zel_driver::DriverError;
using zel_driver::FRAME_FINAL_FLAG;
using zel_driver::FRAME_HEADER_SIZE;
using zel_driver::FRAME_PAYLOAD_SIZE;
using zel_driver::FRAME_SIZE;
using zel_driver::FRAME_TRAILER_SIZE;

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

std::uint32_t load_le32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8U) |
         (static_cast<std::uint32_t>(bytes[2]) << 16U) |
         (static_cast<std::uint32_t>(bytes[3]) << 24U);
}

bool is_invalid(const DriverError& error) {
  return std::holds_alternative<DriverError::Invalid>(error.payload());
}

// Frames must read back as `image` for `tile`, frame by frame.
void require_frames_of(std::span<const std::uint8_t> frames, std::uint32_t tile,
                       std::span<const std::uint8_t> image) {
  const std::size_t count = (image.size() + FRAME_PAYLOAD_SIZE - 1) / FRAME_PAYLOAD_SIZE;
  require(frames.size() == count * FRAME_SIZE);
  for (std::size_t index = 0; index < count; ++index) {
    const std::uint8_t* frame = frames.data() + (index * FRAME_SIZE);
    require(load_le32(frame) == static_cast<std::uint32_t>(index));
    require(load_le32(frame + 4) == tile);
    require(load_le32(frame + 8) == (index + 1 == count ? FRAME_FINAL_FLAG : 0));
    require(load_le32(frame + 12) == 0);
    const std::span<const std::uint8_t> payload(frame + FRAME_HEADER_SIZE, FRAME_PAYLOAD_SIZE);
    const std::size_t start = index * FRAME_PAYLOAD_SIZE;
    const std::size_t carried = std::min(FRAME_PAYLOAD_SIZE, image.size() - start);
    require(std::ranges::equal(payload.first(carried), image.subspan(start, carried)));
    require(std::ranges::all_of(payload.subspan(carried), [](std::uint8_t b) { return b == 0; }));
    const std::span<const std::uint8_t> trailer(frame + FRAME_SIZE - FRAME_TRAILER_SIZE,
                                                FRAME_TRAILER_SIZE);
    require(std::ranges::all_of(trailer, [](std::uint8_t b) { return b == 0xFF; }));
  }
}

// `frame_tile_into` into an output of `size` bytes that it must refuse, leaving them as they are.
void require_refused_output(std::size_t size, std::uint32_t tile,
                            std::span<const std::uint8_t> image) {
  std::vector<std::uint8_t> output(size, 0x5A);
  const auto written = zel_driver::frame_tile_into(output, tile, image);
  require(!written.has_value() && is_invalid(written.error()));
  require(std::ranges::all_of(output, [](std::uint8_t b) { return b == 0x5A; }));
}

const std::string& message_of(const DriverError& error) {
  const auto* invalid = std::get_if<DriverError::Invalid>(&error.payload());
  require(invalid != nullptr);
  return invalid->message;
}

// The payloads that reading `frames` gives, joined, through both entry points and in blocks of
// `block_size` bytes; or nothing, when it refuses them, with the error in `error`.
std::optional<std::vector<std::uint8_t>> read_back(std::span<const std::uint8_t> frames,
                                                   const zel_driver::FrameExpectations& expected,
                                                   std::size_t block_size, std::string& error) {
  std::vector<std::uint8_t> joined(frames.size(), 0x5A);
  const auto written = zel_driver::read_frames_into(joined, frames, expected);
  const auto read = zel_driver::read_frames(frames, expected);
  // Block by block, as a stream that arrives in blocks of any length: the same answer. The
  // bytes of a frame that a block cuts wait in front of the next block.
  zel_driver::FrameStreamPosition position;
  std::optional<std::string> part_error;
  std::vector<std::uint8_t> pending;
  for (std::size_t offset = 0; offset < frames.size() && !part_error; offset += block_size) {
    const auto block = frames.subspan(offset, std::min(block_size, frames.size() - offset));
    pending.insert(pending.end(), block.begin(), block.end());
    const auto part = zel_driver::read_frame_part(pending, position, expected);
    if (part) {
      position = part->next;
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(part->consumed));
    } else {
      part_error = message_of(part.error());
    }
  }
  if (!part_error) {
    if (const auto ended = zel_driver::end_frame_stream(position, pending, expected); !ended) {
      part_error = message_of(ended.error());
    }
  }
  if (!read) {
    error = message_of(read.error());
    require(!written && message_of(written.error()) == error && part_error == error);
    require(std::ranges::all_of(joined, [](std::uint8_t b) { return b == 0x5A; }));
    return std::nullopt;
  }
  require(written && *written == read->image_size() && !part_error);
  require(position.frames == read->frame_count() &&
          position.physical_tile == read->physical_tile());
  joined.resize(*written);
  std::size_t offset = 0;
  for (std::size_t frame = 0; frame < read->frame_count(); ++frame) {
    const auto payload = read->payload(frame);
    require(payload.data() == frames.data() + (frame * FRAME_SIZE) + FRAME_HEADER_SIZE);
    require(std::ranges::equal(payload, std::span(joined).subspan(offset, payload.size())));
    offset += payload.size();
  }
  return joined;
}

// The length of the blocks that a stream for `tile` is read in, 1 to 2048 bytes: frames cut
// anywhere, and whole ones.
std::size_t block_size(std::uint32_t tile) { return (tile % (2 * FRAME_SIZE)) + 1; }

// Changes byte `offset` of `frames` (by xor with `flip`, not 0) and requires the reader to
// refuse it with the rule of the field the byte is in, or, for an image byte, to read the
// changed image.
void require_change_seen(std::vector<std::uint8_t> frames, std::uint32_t tile,
                         std::span<const std::uint8_t> image, std::size_t offset,
                         std::uint8_t flip) {
  frames[offset] ^= flip;
  const std::size_t frame = offset / FRAME_SIZE;
  const std::size_t in_frame = offset % FRAME_SIZE;
  const std::size_t image_offset = (frame * FRAME_PAYLOAD_SIZE) + in_frame - FRAME_HEADER_SIZE;
  std::string field;
  if (in_frame < 4) {
    field = "frame index is ";
  } else if (in_frame < 8) {
    field = "physical tile is ";
  } else if (in_frame < 12) {
    field = "flags are ";
  } else if (in_frame < FRAME_HEADER_SIZE) {
    field = "reserved byte " + std::to_string(in_frame) + " is ";
  } else if (in_frame >= FRAME_SIZE - FRAME_TRAILER_SIZE) {
    field = "trailer byte " + std::to_string(in_frame) + " is ";
  } else if (image_offset >= image.size()) {
    field = "padding byte " + std::to_string(in_frame) + " is ";
  }
  std::string error;
  const auto read = read_back(frames, {tile, image.size()}, block_size(tile), error);
  if (field.empty()) {
    std::vector<std::uint8_t> changed(image.begin(), image.end());
    changed[image_offset] ^= flip;
    require(read == changed);
    return;
  }
  const std::string expected = "frame " + std::to_string(frame) + " at byte " +
                               std::to_string(frame * FRAME_SIZE) + ": " + field;
  require(!read && error.starts_with(expected));
}

void check_reading(std::uint32_t tile, std::span<const std::uint8_t> image,
                   const std::vector<std::uint8_t>& frames) {
  std::string error;
  const auto exact = read_back(frames, {tile, image.size()}, block_size(tile), error);
  require(exact && std::ranges::equal(*exact, image));
  const auto unsized = read_back(frames, {}, FRAME_SIZE, error);
  if (!unsized) {
    std::abort();
  }
  const std::span<const std::uint8_t> payload = *unsized;
  require(payload.size() == frames.size() / FRAME_SIZE * FRAME_PAYLOAD_SIZE);
  require(std::ranges::equal(payload.first(image.size()), image));
  require(
      std::ranges::all_of(payload.subspan(image.size()), [](std::uint8_t b) { return b == 0; }));

  // Each field of the first and the last frame, and a byte the tile chooses.
  const std::size_t last = frames.size() - FRAME_SIZE;
  const std::size_t last_image_byte = FRAME_HEADER_SIZE + ((image.size() - 1) % FRAME_PAYLOAD_SIZE);
  for (const std::size_t frame : {std::size_t{0}, last}) {
    for (const std::size_t in_frame :
         {std::size_t{0}, std::size_t{5}, std::size_t{8}, std::size_t{11}, std::size_t{14},
          FRAME_HEADER_SIZE, last_image_byte, last_image_byte + 1, FRAME_SIZE - FRAME_TRAILER_SIZE,
          FRAME_SIZE - 1}) {
      if (in_frame < FRAME_SIZE) {
        require_change_seen(frames, tile, image, frame + in_frame, 0x08);
      }
    }
  }
  const std::uint8_t flip = (tile >> 24U) == 0 ? 1 : static_cast<std::uint8_t>(tile >> 24U);
  require_change_seen(frames, tile, image, tile % frames.size(), flip);
}

void check_image(std::uint32_t tile, std::span<const std::uint8_t> image) {
  const auto framed = zel_driver::frame_tile(tile, image);
  if (image.empty()) {
    require(!framed.has_value());
    const auto* invalid = std::get_if<DriverError::Invalid>(&framed.error().payload());
    require(invalid != nullptr && invalid->message == "cannot frame empty tile image");
    require_refused_output(0, tile, image);
    require_refused_output(FRAME_SIZE, tile, image);
    return;
  }
  require(framed.has_value());
  require_frames_of(*framed, tile, image);
  check_reading(tile, image, *framed);

  // Into a buffer full of other bytes, so that every byte, padding too, must be written.
  std::vector<std::uint8_t> output(framed->size(), 0xA5);
  require(zel_driver::frame_tile_into(output, tile, image).has_value());
  require(output == *framed);

  // The output right after the image in one buffer is framed; one byte earlier, it shares the
  // image's last byte and is refused, with nothing written.
  std::vector<std::uint8_t> arena(image.size() + output.size(), 0xA5);
  std::ranges::copy(image, arena.begin());
  const std::span<const std::uint8_t> image_in_arena(arena.data(), image.size());
  const std::span<std::uint8_t> overlapping(arena.data() + image.size() - 1, output.size());
  const std::vector<std::uint8_t> before = arena;
  const auto refused = zel_driver::frame_tile_into(overlapping, tile, image_in_arena);
  require(!refused.has_value() && is_invalid(refused.error()) && arena == before);
  const std::span<std::uint8_t> touching(arena.data() + image.size(), output.size());
  require(zel_driver::frame_tile_into(touching, tile, image_in_arena).has_value());
  require(std::ranges::equal(touching, *framed));

  require_refused_output(0, tile, image);
  require_refused_output(output.size() - 1, tile, image);
  require_refused_output(output.size() + 1, tile, image);
  require_refused_output(output.size() + FRAME_SIZE, tile, image);
  if (output.size() > FRAME_SIZE) {
    require_refused_output(output.size() - FRAME_SIZE, tile, image);
  }
}

// `pattern` repeated to a size chosen by its first two bytes; each repetition is xor-ed with its
// number, so that a payload taken from the wrong place does not read back the same.
std::vector<std::uint8_t> repeated_image(std::span<const std::uint8_t> pattern) {
  if (pattern.size() < 2) {
    return {};
  }
  const std::size_t frames = pattern[0] % 81U;
  const int offset = static_cast<int>(pattern[1]) - 128;
  const std::size_t whole = frames * FRAME_PAYLOAD_SIZE;
  const std::size_t size = offset < 0 ? whole - std::min(whole, static_cast<std::size_t>(-offset))
                                      : whole + static_cast<std::size_t>(offset);
  std::vector<std::uint8_t> image(size);
  for (std::size_t i = 0; i < size; ++i) {
    image[i] = static_cast<std::uint8_t>(pattern[i % pattern.size()] ^ (i / pattern.size()));
  }
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) {
    return 0;
  }
  const std::uint32_t tile = load_le32(data);
  const std::span<const std::uint8_t> rest(data + 4, size - 4);
  check_image(tile, rest);
  check_image(tile, repeated_image(rest));
  return 0;
}
