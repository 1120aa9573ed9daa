/*
 * Tests that tile images framed by the framing functions read back through `read_frames`,
 * `read_frame_part`, `end_frame_stream` and `read_frames_into`, either whole or block by block. A
 * block-wise read carries a `FrameStreamPosition` from part to part and keeps the cut bytes
 * pending in front of the next block. Read without an image length, the last payload comes back
 * with its zero padding (`padded`); read with one, the image comes back exactly. Broken streams
 * must fail with one `Invalid` message naming the frame, its byte and the first rule broken in
 * stream order, however the stream is cut into blocks. Compile-time checks pin which argument
 * types the reader and `FrameExpectations` accept.
 */
#include "zel_driver/frame_reading.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "zel_debug/render.hpp"
#include "zel_driver/framing.hpp"

namespace zel_driver {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The tile of every stream that is not given another; 17 also appears in the expected error texts
// and in `rule_broken_by`, so all of them change together.
constexpr std::uint32_t TILE = 17;

// An image whose bytes are never 0, so that zero padding cannot pass for image bytes.
Bytes image_of(std::size_t size) {
  // Values run 1 to 251 and then repeat. Because 992 is not a multiple of 251, payloads start on
  // different values (frame 0 on 1, frame 1 on 240), so a payload read from the wrong frame does
  // not match.
  Bytes image(size);
  for (std::size_t i = 0; i < size; ++i) {
    image[i] = static_cast<std::uint8_t>((i % 251) + 1);
  }
  return image;
}

// `EXPECT_TRUE` records a failed framing but lets the test go on; the empty vector returned then
// makes the comparisons that follow fail as well.
Bytes framed(std::span<const std::uint8_t> image, std::uint32_t tile = TILE) {
  auto frames = frame_tile(tile, image);
  EXPECT_TRUE(frames.has_value());
  return frames.value_or(Bytes{});
}

// Writes `value` little-endian into the four bytes at `offset`; it has no bounds check, so `offset
// + 4` must not exceed the vector's size.
void put_le32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) {
    bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

// The payloads joined, as the reader gives them, or the error's text.
std::expected<Bytes, std::string> joined(std::span<const std::uint8_t> stream,
                                         const FrameExpectations& expectations) {
  // Only `Invalid` errors are compared by their message text; any other kind is rendered whole, so
  // that it cannot equal an expected message.
  const auto read = read_frames(stream, expectations);
  if (!read) {
    const auto* invalid = std::get_if<DriverError::Invalid>(&read.error().payload());
    return std::unexpected(invalid != nullptr ? invalid->message
                                              : zel_debug::to_string(read.error()));
  }
  Bytes image;
  // Joins the payloads in frame order. Without a length the last payload includes its padding;
  // with a length it is cut at the image's end.
  for (std::size_t frame = 0; frame < read->frame_count(); ++frame) {
    const auto payload = read->payload(frame);
    image.insert(image.end(), payload.begin(), payload.end());
  }
  // `image_size` must equal the sum of the payload sizes, whichever way the length was known.
  EXPECT_EQ(image.size(), read->image_size());
  return image;
}

// The image followed by zeros up to a whole number of payloads: what is read without its length.
Bytes padded(Bytes image) {
  // Rounds up to a multiple of 992. For example, 993 bytes become 1984 (two payloads) and 992
  // bytes stay 992.
  image.resize((image.size() + FRAME_PAYLOAD_SIZE - 1) / FRAME_PAYLOAD_SIZE * FRAME_PAYLOAD_SIZE);
  return image;
}

// The lengths of the blocks that streams are read in: shorter than a header, shorter and longer
// than a frame, and whole frames.
constexpr std::size_t BLOCK_SIZES[] = {1, 7, 1023, 1024, 1025, 2048, 3072, 4096};

// Reads `stream` block after block of `block_size` bytes, as a stream that arrives in blocks:
// the bytes of a frame that a block cuts wait in front of the next one. Gives the payloads
// joined, or the error's text, as `joined` does for the whole stream.
std::expected<Bytes, std::string> read_in_blocks(std::span<const std::uint8_t> stream,
                                                 std::size_t block_size,
                                                 const FrameExpectations& expectations) {
  // Takes the error as `Invalid`; `std::get` throws if it is another kind, and the throw fails the
  // test.
  const auto message = [](const DriverError& error) {
    return std::unexpected(std::get<DriverError::Invalid>(error.payload()).message);
  };
  // A default position stands for a stream of which no frame has been read yet: the next frame is
  // 0 and no tile is known (see the test of the seven-byte part).
  FrameStreamPosition position;
  // Bytes received but not yet taken as whole frames. A cut frame waits here until the next block
  // completes it.
  Bytes pending;
  Bytes image;
  // The last block may be shorter than `block_size`. The `std::min` keeps `subspan` within the
  // stream.
  for (std::size_t offset = 0; offset < stream.size(); offset += block_size) {
    const auto block = stream.subspan(offset, std::min(block_size, stream.size() - offset));
    pending.insert(pending.end(), block.begin(), block.end());
    // `pending` is a variable, so the payload views stay valid until the `erase` below changes it.
    auto part = read_frame_part(pending, position, expectations);
    if (!part) {
      return message(part.error());
    }
    // A part takes only whole frames, and a cut frame at its end is left unconsumed instead of
    // being refused.
    EXPECT_EQ(part->consumed, part->payloads.frame_count() * FRAME_SIZE);
    // The payloads are copied out before `pending` is erased, because they point into it.
    for (std::size_t frame = 0; frame < part->payloads.frame_count(); ++frame) {
      const auto payload = part->payloads.payload(frame);
      image.insert(image.end(), payload.begin(), payload.end());
    }
    // The next position carries the frame count, the tile learned from frame 0 and whether the
    // final frame was seen, so the next part is checked against them.
    position = part->next;
    // Drops the consumed frames, keeping the cut frame's bytes at the front of `pending` for the
    // next block.
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(part->consumed));
  }
  // Only here can a leftover cut frame, or a missing final frame, be refused, because only here is
  // the stream known to have ended.
  if (auto ended = end_frame_stream(position, pending, expectations); !ended) {
    return message(ended.error());
  }
  return image;
}

TEST(FrameReading, EveryImageReadsBackWithItsTile) {
  // Sizes on each side of the 992-byte payload boundaries: 991 to 993 give one or two frames, and
  // 1984 and 1985 give two or three. 65 537 gives a long stream.
  for (const std::size_t size : {1U, 2U, 991U, 992U, 993U, 1984U, 1985U, 5000U, 65'537U}) {
    // Includes the lowest and highest 32-bit tiles, so the tile field is checked in all four of
    // its bytes.
    for (const std::uint32_t tile : {0U, TILE, 0xFFFF'FFFFU}) {
      SCOPED_TRACE("image of " + std::to_string(size) + " bytes for tile " + std::to_string(tile));
      const Bytes image = image_of(size);
      const Bytes stream = framed(image, tile);

      const auto read = read_frames(stream);
      ASSERT_TRUE(read.has_value()) << zel_debug::to_string(read.error());
      // Every frame is 1024 bytes, so the count follows from the stream's length.
      EXPECT_EQ(read->frame_count(), stream.size() / FRAME_SIZE);
      EXPECT_EQ(read->physical_tile(), tile);
      // The first payload begins 16 bytes into the stream itself, after the header.
      EXPECT_EQ(read->payload(0).data(), stream.data() + FRAME_HEADER_SIZE);  // a view, no copy
      // Without a length, the last frame's zero padding is read as image bytes; because `image_of`
      // never yields 0, the padding shows up in the comparison.
      EXPECT_EQ(joined(stream, {}), padded(image));
      // With the length, the padding is stripped and the image comes back exactly.
      EXPECT_EQ(joined(stream, {.physical_tile = tile, .image_size = size}), image);
      for (const std::size_t block_size : BLOCK_SIZES) {
        EXPECT_EQ(read_in_blocks(stream, block_size, {}), padded(image)) << block_size;
        EXPECT_EQ(read_in_blocks(stream, block_size, {.physical_tile = tile, .image_size = size}),
                  image)
            << block_size;
      }

      // The buffer is 10 bytes longer than needed and filled with 0xA5, so that any write past the
      // image's end is visible.
      Bytes into(size + 10, 0xA5);
      // With the length given, the call returns the number of image bytes written and writes
      // nothing after them.
      EXPECT_EQ(read_frames_into(into, stream, {.image_size = size}).value_or(0), size);
      EXPECT_TRUE(std::ranges::equal(std::span(into).first(size), image));
      EXPECT_TRUE(
          std::ranges::all_of(std::span(into).subspan(size), [](auto b) { return b == 0xA5; }));
      // Without a length, the call writes whole payloads, so the buffer must hold the padded size.
      Bytes whole_payloads(padded(image).size());
      EXPECT_EQ(read_frames_into(whole_payloads, stream).value_or(0), whole_payloads.size());
      EXPECT_EQ(whole_payloads, padded(image));
    }
  }
}

// A five-frame stream for tile 17 whose last frame carries 532 image bytes, and how a row breaks
// it.
constexpr std::size_t IMAGE_SIZE = (4 * FRAME_PAYLOAD_SIZE) + 532;

// A row of the broken-stream table: the rule's name for tracing, the change made to a good stream,
// the expectations it is read with, and the exact `Invalid` message expected.
struct Malformed {
  std::string_view rule;
  std::function<void(Bytes&)> change;
  FrameExpectations expectations;
  std::string error;
};

// Offsets in the rows follow the frame layout: frame k starts at byte k*1024, and within it the
// index is at +0, the tile at +4, the flags at +8, the reserved bytes at 12 to 15, the payload at
// 16 to 1007 and the trailer at 1008 to 1023.
std::vector<Malformed> malformed_streams() {
  // Each helper returns a change that captures its arguments by value, so the rows can be applied
  // later and more than once.
  const auto set_byte = [](std::size_t offset, std::uint8_t value) {
    return [=](Bytes& stream) { stream[offset] = value; };
  };
  const auto set_word = [](std::size_t offset, std::uint32_t value) {
    return [=](Bytes& stream) { put_le32(stream, offset, value); };
  };
  const auto keep_frames = [](std::size_t bytes) {
    return [=](Bytes& stream) { stream.resize(bytes); };
  };
  // With the tile given, even frame 0's tile is checked, and the message drops the "tile of frame
  // 0" wording.
  const FrameExpectations with_tile{.physical_tile = TILE};
  // With the length, the reader knows how many frames to expect and where the padding starts. In
  // the last frame the padding starts at 16 + 532 = 548.
  const FrameExpectations with_length{.physical_tile = TILE, .image_size = IMAGE_SIZE};
  // Example: keeping 2048 + 476 bytes leaves frames 0 and 1 whole and cuts frame 2 after 476
  // bytes, which is the error the row expects.
  return {
      {"not empty",
       keep_frames(0),
       {},
       "frame 0 at byte 0: the stream is empty, expected at "
       "least one frame"},
      {"whole frames",
       keep_frames(2048 + 476),
       {},
       "frame 2 at byte 2048: the stream ends after 476 of the frame's 1024 bytes"},
      {"whole frames: one byte",
       keep_frames(1),
       {},
       "frame 0 at byte 0: the stream ends after 1 of the frame's 1024 bytes"},
      {"indices in order",
       set_word(1024, 7),
       {},
       "frame 1 at byte 1024: frame index is 7, expected 1"},
      {"indices in order: a repeated one",
       set_word(std::size_t{3} * 1024, 2),
       {},
       "frame 3 at byte 3072: frame index is 2, expected 3"},
      {"one tile",
       set_word((2 * 1024) + 4, 18),
       {},
       "frame 2 at byte 2048: physical tile is 18, expected 17, the tile of frame 0"},
      {"the tile asked for", set_word(4, 18), with_tile,
       "frame 0 at byte 0: physical tile is 18, expected 17"},
      {"the tile asked for, in a later frame", set_word((4 * 1024) + 4, 0x1'0011), with_tile,
       "frame 4 at byte 4096: physical tile is 65553, expected 17"},
      {"flags 0 before the last",
       set_word(1024 + 8, 1),
       {},
       "frame 1 at byte 1024: flags are 0x00000001, expected 0x00000000"},
      {"nothing after the final frame",
       set_word(1024 + 8, FRAME_FINAL_FLAG),
       {},
       "frame 1 at byte 1024: flags are 0x08000000, expected 0x00000000, as the stream goes on "
       "after it"},
      {"nothing after the final frame: a stray byte",
       [](Bytes& s) { s.push_back(0); },
       {},
       "frame 4 at byte 4096: flags are 0x08000000, expected 0x00000000, as the stream goes on "
       "after it"},
      {"nothing after the final frame: a whole frame",
       [](Bytes& s) { s.resize(s.size() + 1024); },
       {},
       "frame 4 at byte 4096: flags are 0x08000000, expected 0x00000000, as the stream goes on "
       "after it"},
      {"nothing after the final frame: a whole frame, with the length",
       [](Bytes& s) { s.resize(s.size() + 1024); }, with_length,
       "frame 5 at byte 5120: the stream goes on, but an image of 4500 bytes has 5 frames"},
      {"the last frame final",
       set_word((4 * 1024) + 8, 0),
       {},
       "frame 4 at byte 4096: flags are 0x00000000, expected 0x08000000, as the stream ends "
       "after it"},
      {"the last frame final: other bits",
       set_word((4 * 1024) + 8, 0x0800'0100),
       {},
       "frame 4 at byte 4096: flags are 0x08000100, expected 0x08000000"},
      {"reserved bytes 0",
       set_byte((3 * 1024) + 13, 1),
       {},
       "frame 3 at byte 3072: reserved byte 13 is 0x01, expected 0x00"},
      {"trailer 0xFF",
       set_byte((3 * 1024) + 1019, 0),
       {},
       "frame 3 at byte 3072: trailer byte 1019 is 0x00, expected 0xff"},
      {"trailer 0xFF: its first byte",
       set_byte(1008, 0xFE),
       {},
       "frame 0 at byte 0: trailer byte 1008 is 0xfe, expected 0xff"},
      {"padding 0", set_byte((4 * 1024) + 16 + 532, 0x5A), with_length,
       "frame 4 at byte 4096: padding byte 548 is 0x5a, expected 0x00"},
      {"padding 0: its last byte", set_byte((4 * 1024) + 1007, 1), with_length,
       "frame 4 at byte 4096: padding byte 1007 is 0x01, expected 0x00"},
      {"as many frames as the image needs: fewer", keep_frames(std::size_t{3} * 1024), with_length,
       "frame 3 at byte 3072: the stream ends, but an image of 4500 bytes has 5 frames"},
      {"as many frames as the image needs: a shorter image",
       [](Bytes&) {},
       {.image_size = 4 * FRAME_PAYLOAD_SIZE},
       "frame 3 at byte 3072: flags are 0x00000000, expected 0x08000000"},
      {"as many frames as the image needs: a longer image",
       [](Bytes&) {},
       {.image_size = (5 * FRAME_PAYLOAD_SIZE) + 1},
       "frame 4 at byte 4096: flags are 0x08000000, expected 0x00000000"},
      {"an image of at least one byte",
       [](Bytes&) {},
       {.image_size = 0},
       "a tile image of 0 bytes has no frames"},
      {"a cut frame's index, before the cut",
       [&](Bytes& s) {
         // The index is wrong and the frame is cut at 104 bytes. The index error is named, because
         // a cut frame's bytes are checked up to the cut.
         put_le32(s, 1024, 5);
         s.resize(1024 + 104);
       },
       {},
       "frame 1 at byte 1024: frame index is 5, expected 1"},
      {"a cut frame's tile, before the cut",
       [&](Bytes& s) {
         // The cut at 8 bytes leaves the tile field whole, so the tile can be checked.
         put_le32(s, 1024 + 4, 18);
         s.resize(1024 + 8);
       },
       {},
       "frame 1 at byte 1024: physical tile is 18, expected 17, the tile of frame 0"},
      {"a cut frame's flags, before the cut",
       [&](Bytes& s) {
         // The 12 bytes kept include the whole flags field.
         put_le32(s, 2048 + 8, 1);
         s.resize(2048 + 12);
       },
       {},
       "frame 2 at byte 2048: flags are 0x00000001, expected 0x00000000"},
      {"a cut frame's reserved bytes, before the cut",
       [](Bytes& s) {
         // Byte 13 lies inside the 14 bytes kept.
         s[1024 + 13] = 1;
         s.resize(1024 + 14);
       },
       {},
       "frame 1 at byte 1024: reserved byte 13 is 0x01, expected 0x00"},
      {"a cut frame's padding, before the cut",
       [](Bytes& s) {
         // Byte 616 is past the 532 image bytes of frame 4, so it is padding and only the given
         // length can show that. It also lies inside the 700 bytes kept.
         s[4096 + 616] = 1;
         s.resize(4096 + 700);
       },
       with_length, "frame 4 at byte 4096: padding byte 616 is 0x01, expected 0x00"},
      {"a cut frame's trailer, before the cut",
       [](Bytes& s) {
         // Trailer byte 1010 lies inside the 1020 bytes kept.
         s[4096 + 1010] = 0;
         s.resize(4096 + 1020);
       },
       {},
       "frame 4 at byte 4096: trailer byte 1010 is 0x00, expected 0xff"},
      {"a cut frame whose bytes so far are good",
       keep_frames(1024 + 6),
       {},
       "frame 1 at byte 1024: the stream ends after 6 of the frame's 1024 bytes"},
      {"a cut frame of frame 0, with its tile asked for", keep_frames(7), with_tile,
       "frame 0 at byte 0: the stream ends after 7 of the frame's 1024 bytes"},
      {"the first rule broken, in stream order",
       [](Bytes& s) {
         // Three faults, in frames 3 and 1. The index of frame 1 comes first in the stream, so it
         // is the one named, ahead of frame 1's own trailer and frame 3's trailer.
         s[(3 * 1024) + 1019] = 0;
         put_le32(s, 1024, 9);
         s[1024 + 1010] = 0;
       },
       {},
       "frame 1 at byte 1024: frame index is 9, expected 1"},
  };
}

// Each row is read whole, in every block size and into a buffer, and all three must give the same
// message.
TEST(FrameReading, EachRuleBrokenIsNamedWithTheFrameAndItsByte) {
  // 4500 bytes need 4 full payloads and one of 532 bytes, which makes 5 frames.
  const Bytes good = framed(image_of(IMAGE_SIZE));
  ASSERT_EQ(good.size(), 5 * FRAME_SIZE);
  for (const Malformed& row : malformed_streams()) {
    SCOPED_TRACE(row.rule);
    // Each row changes its own copy, so the rows do not affect each other.
    Bytes stream = good;
    row.change(stream);
    EXPECT_EQ(joined(stream, row.expectations), std::unexpected(row.error));
    // Read in blocks, the same error, wherever the blocks end.
    for (const std::size_t block_size : BLOCK_SIZES) {
      // Wherever a block ends, the first broken rule must be reported with the same text as for
      // the whole stream.
      EXPECT_EQ(read_in_blocks(stream, block_size, row.expectations), std::unexpected(row.error))
          << "blocks of " << block_size << " bytes";
    }
    // Nothing written on failure.
    Bytes into(IMAGE_SIZE * 2, 0xA5);
    // The buffer is large enough even for the padded image, so the only reason for failure is the
    // broken rule.
    const auto written = read_frames_into(into, stream, row.expectations);
    ASSERT_FALSE(written.has_value());
    // The rendered error wraps the same message in `Invalid("...")`.
    EXPECT_EQ(zel_debug::to_string(written.error()), "Invalid(\"" + row.error + "\")");
    // A failed read leaves every byte of the buffer as it was.
    EXPECT_EQ(into, Bytes(IMAGE_SIZE * 2, 0xA5));
  }
}

// The rule that changing byte `offset` of a good five-frame stream breaks, worked out from the
// layout alone; or nothing, where the byte is image (or, without the length, padding) and the
// reader must give the changed image back.
std::optional<std::string> rule_broken_by(const Bytes& stream, std::size_t offset,
                                          bool length_given) {
  // Finds the frame and the byte within it, from the frame size alone.
  const std::size_t frame = offset / FRAME_SIZE;
  const std::size_t in_frame = offset % FRAME_SIZE;
  const std::size_t frames = stream.size() / FRAME_SIZE;
  // Frame starts are multiples of 1024, e.g. frame 3 at byte 3072.
  const std::string at =
      "frame " + std::to_string(frame) + " at byte " + std::to_string(frame * FRAME_SIZE) + ": ";
  // Reads a little-endian field of this frame after the change, so the message shows the changed
  // value.
  const auto word = [&](std::size_t field) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      value |= std::uint32_t{stream[(frame * FRAME_SIZE) + field + i]} << (8 * i);
    }
    return value;
  };
  // Two lowercase hex digits, matching how the reader prints bytes, e.g. 0x5a.
  const auto byte_text = [](std::uint8_t value) {
    const char* const digits = "0123456789abcdef";
    return std::string("0x") + digits[value >> 4U] + digits[value & 0xFU];
  };
  // Eight hex digits, high nibble first, e.g. 0x08000100.
  const auto flags_text = [&](std::uint32_t value) {
    std::string text = "0x";
    for (int shift = 28; shift >= 0; shift -= 4) {
      text += "0123456789abcdef"[(value >> static_cast<unsigned>(shift)) & 0xFU];
    }
    return text;
  };
  // Whether the changed byte is in the stream's last frame; only this frame may carry the final
  // flag.
  const bool last = frame + 1 == frames;
  // Any bit flipped in bytes 0 to 3 makes the index differ from the frame's number, so this rule
  // always breaks.
  if (in_frame < 4) {
    return at + "frame index is " + std::to_string(word(0)) + ", expected " + std::to_string(frame);
  }
  // The tile is expected, so the message names 17 without "the tile of frame 0".
  if (in_frame < 8) {
    return at + "physical tile is " + std::to_string(word(4)) + ", expected 17";
  }
  // With a length, the reader knows which frame is last and expects exactly the final flag there
  // and 0 everywhere else.
  if (in_frame < 12) {
    const std::uint32_t flags = word(8);
    if (length_given) {
      return at + "flags are " + flags_text(flags) + ", expected " +
             flags_text(last ? FRAME_FINAL_FLAG : 0);
    }
    // The frame flagged final before the end, or the last frame unflagged, is named.
    if (flags == FRAME_FINAL_FLAG) {
      return at + "flags are 0x08000000, expected 0x00000000, as the stream goes on after it";
    }
    if (flags == 0) {
      return at + "flags are 0x00000000, expected 0x08000000, as the stream ends after it";
    }
    // Any other bit is wrong on its own; the expected value keeps the final bit as it stands. For
    // example, 0x08000100 is expected to be 0x08000000.
    return at + "flags are " + flags_text(flags) + ", expected " +
           flags_text(flags & FRAME_FINAL_FLAG);
  }
  // Bytes 12 to 15 are reserved and must be 0.
  if (in_frame < FRAME_HEADER_SIZE) {
    return at + "reserved byte " + std::to_string(in_frame) + " is " + byte_text(stream[offset]) +
           ", expected 0x00";
  }
  // The last 16 bytes, 1008 to 1023, are trailer and must be 0xFF.
  if (in_frame >= FRAME_SIZE - FRAME_TRAILER_SIZE) {
    return at + "trailer byte " + std::to_string(in_frame) + " is " + byte_text(stream[offset]) +
           ", expected 0xff";
  }
  // Position in the image. For example, stream byte 4644 is in frame 4, at in-frame byte 548,
  // which gives image offset 4*992 + 532 = 4500, the first byte of padding.
  const std::size_t image_offset = (frame * FRAME_PAYLOAD_SIZE) + in_frame - FRAME_HEADER_SIZE;
  if (length_given && image_offset >= IMAGE_SIZE) {
    return at + "padding byte " + std::to_string(in_frame) + " is " + byte_text(stream[offset]) +
           ", expected 0x00";
  }
  // An image byte, or a padding byte read without a length, is returned changed and is not
  // refused.
  return std::nullopt;
}

TEST(FrameReading, EverySingleByteChangeIsRefusedByItsRuleOrReadAsImage) {
  const Bytes image = image_of(IMAGE_SIZE);
  const Bytes good = framed(image);
  // Both ways of reading are tried, each with the tile given.
  for (const bool length_given : {false, true}) {
    const FrameExpectations expectations{
        .physical_tile = TILE,
        .image_size = length_given ? std::optional(IMAGE_SIZE) : std::nullopt};
    for (std::size_t offset = 0; offset < good.size(); ++offset) {
      // Three bits per byte, low, middle and high, so every field is hit at different bit
      // positions. Each flip changes the byte.
      for (const std::uint8_t flip : {std::uint8_t{0x01}, std::uint8_t{0x08}, std::uint8_t{0x80}}) {
        Bytes stream = good;
        stream[offset] ^= flip;
        const auto rule = rule_broken_by(stream, offset, length_given);
        const auto read = joined(stream, expectations);
        if (rule) {
          // `ASSERT` stops the test at the first mismatch, instead of reporting it for thousands
          // of bytes.
          ASSERT_EQ(read, std::unexpected(*rule)) << "byte " << offset << " ^ " << int{flip};
          continue;
        }
        // Without the length, the expected image includes the padding, so a flipped padding byte
        // reappears at its padded offset.
        Bytes changed = length_given ? image : padded(image);
        const std::size_t frame = offset / FRAME_SIZE;
        // Same image offset as in `rule_broken_by`: the frame's payload start plus the byte's
        // place in the payload.
        changed[(frame * FRAME_PAYLOAD_SIZE) + (offset % FRAME_SIZE) - FRAME_HEADER_SIZE] ^= flip;
        ASSERT_EQ(read, changed) << "byte " << offset << " ^ " << int{flip};
      }
    }
  }
}

TEST(FrameReading, ImageBufferTooShortOrOverlappingIsRefusedUnwritten) {
  // 993 bytes fill one payload and one byte of a second, so the stream has 2 frames.
  const Bytes stream = framed(image_of(993));
  Bytes short_buffer(992, 0xA5);
  // One byte too few for the given length. Refused, and nothing is written.
  const auto written = read_frames_into(short_buffer, stream, {.image_size = 993});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(zel_debug::to_string(written.error()),
            R"(Invalid("image buffer holds 992 bytes, but the frames carry 993"))");
  EXPECT_EQ(short_buffer, Bytes(992, 0xA5));
  // Without a length, the needed size is two whole payloads, 1984, so the same buffer is refused
  // with that number.
  const auto unsized = read_frames_into(short_buffer, stream);
  ASSERT_FALSE(unsized.has_value());
  EXPECT_EQ(zel_debug::to_string(unsized.error()),
            R"(Invalid("image buffer holds 992 bytes, but the frames carry 1984"))");

  // The stream and the image in one arena: the image may end where the stream starts, not later.
  Bytes arena(993 + stream.size());
  // The stream occupies arena bytes 993 onward, right after room for the image.
  std::ranges::copy(stream, arena.begin() + 993);
  const std::span<const std::uint8_t> in_arena(arena.data() + 993, stream.size());
  // An image buffer at bytes 1 to 993 covers the stream's first byte, so it is refused.
  const auto overlapping =
      read_frames_into(std::span(arena).subspan(1, 993), in_arena, {.image_size = 993});
  ASSERT_FALSE(overlapping.has_value());
  EXPECT_EQ(zel_debug::to_string(overlapping.error()),
            R"(Invalid("image buffer overlaps the frames"))");
  // Bytes 0 to 992 end where the stream begins, which is accepted, and the image is written there.
  EXPECT_EQ(read_frames_into(std::span(arena).first(993), in_arena, {.image_size = 993}),
            std::size_t{993});
  EXPECT_TRUE(std::ranges::equal(std::span(arena).first(993), image_of(993)));
}

TEST(FrameReading, FrameIndicesWrapAt2To32) {
  // Frames 2^32 - 1 and 2^32 of an image, framed as a part of it and read on from there.
  constexpr std::uint64_t FIRST = 0xFFFF'FFFF;
  // Two full payloads, so this part has no partial frame.
  const Bytes image = image_of(2 * FRAME_PAYLOAD_SIZE);
  Bytes part(2 * FRAME_SIZE);
  // The index starts at 2^32 - 1. `Inner` leaves the final flag off both frames.
  ASSERT_TRUE(frame_tile_part_into(part, TILE, image, FIRST, ImagePart::Inner).has_value());
  // The low byte of index 0xFFFFFFFF.
  EXPECT_EQ(part[0], 0xFF);
  EXPECT_EQ(part[FRAME_SIZE], 0);  // index 2^32 is written as 0

  // A position as if 2^32 - 1 frames of tile 17 had already been read, with the stream not ended.
  const FrameStreamPosition position{FIRST, TILE, false};
  const auto read = read_frame_part(part, position);
  ASSERT_TRUE(read.has_value()) << zel_debug::to_string(read.error());
  // The frame count is 64-bit and does not wrap: 2^32 - 1 + 2 = 2^32 + 1.
  EXPECT_EQ(read->next.frames, FIRST + 2);
  EXPECT_EQ(read->payloads.frame_count(), 2U);
  EXPECT_FALSE(read->next.ended);

  // Index 1 where the wrapped index 0 is due.
  put_le32(part, FRAME_SIZE, 1);
  const auto wrong = read_frame_part(part, position);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(zel_debug::to_string(wrong.error()),
            R"(Invalid("frame 4294967296 at byte 4398046511104: frame index is 1, expected 0"))");
}

TEST(FrameReading, PartsCarryTheTileAndTheEndOnward) {
  const Bytes image = image_of(IMAGE_SIZE);
  const Bytes stream = framed(image);
  const FrameExpectations length{.image_size = IMAGE_SIZE};
  // The first two frames, read from the starting position with the length given.
  auto first = read_frame_part(std::span(stream).first(2 * FRAME_SIZE), {}, length);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->next.frames, 2U);
  EXPECT_EQ(first->next.physical_tile, TILE);
  EXPECT_FALSE(first->next.ended);
  // The part's image size is only its own two payloads, 1984 bytes.
  EXPECT_EQ(first->payloads.image_size(), 2 * FRAME_PAYLOAD_SIZE);
  // Ending after 2 of the 5 frames that 4500 bytes need is refused.
  EXPECT_EQ(
      zel_debug::to_string(end_frame_stream(first->next, {}, length)),
      R"(Err(Invalid("frame 2 at byte 2048: the stream ends, but an image of 4500 bytes has 5 frames")))");

  // The rest is checked against what the first part learned: the frame count, the tile and that no
  // final frame has been seen.
  auto rest = read_frame_part(std::span(stream).subspan(2 * FRAME_SIZE), first->next, length);
  ASSERT_TRUE(rest.has_value());
  EXPECT_TRUE(rest->next.ended);
  EXPECT_EQ(rest->payloads.frame_count(), 3U);
  EXPECT_EQ(rest->payloads.payload(2).size(), 532U);  // the image's end, without its padding
  // 4500 - 1984 = 2516, which is 992 + 992 + 532.
  EXPECT_EQ(rest->payloads.image_size(), IMAGE_SIZE - (2 * FRAME_PAYLOAD_SIZE));
  EXPECT_TRUE(end_frame_stream(rest->next, {}, length).has_value());

  // An empty part changes nothing.
  auto empty = read_frame_part({}, rest->next, length);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->payloads.frame_count(), 0U);
  EXPECT_EQ(empty->next.frames, 5U);
  EXPECT_TRUE(empty->next.ended);
}

TEST(FrameReading, APartReadsTheWholeFramesAtItsFrontAndSaysHowManyBytesTheyTook) {
  const Bytes stream = framed(image_of(IMAGE_SIZE));
  // Seven bytes are less than a frame. The part takes nothing and does not refuse it, since more
  // bytes may still come.
  const auto seven = read_frame_part(std::span(stream).first(7), {});
  ASSERT_TRUE(seven.has_value()) << zel_debug::to_string(seven.error());
  EXPECT_EQ(seven->consumed, 0U);
  EXPECT_EQ(seven->payloads.frame_count(), 0U);
  EXPECT_EQ(seven->next.frames, 0U);

  // 1025 bytes: one whole frame is taken and one byte is left over.
  const auto one_more = read_frame_part(std::span(stream).first(1025), {});
  ASSERT_TRUE(one_more.has_value()) << zel_debug::to_string(one_more.error());
  EXPECT_EQ(one_more->consumed, FRAME_SIZE);
  EXPECT_EQ(one_more->payloads.frame_count(), 1U);
  // The payload is a view into the stream, just past the 16-byte header.
  EXPECT_EQ(one_more->payloads.payload(0).data(), stream.data() + FRAME_HEADER_SIZE);
  EXPECT_EQ(one_more->next.frames, 1U);
  EXPECT_EQ(one_more->next.physical_tile, TILE);

  // The byte left over is a cut frame when the stream ends there.
  EXPECT_EQ(
      zel_debug::to_string(end_frame_stream(one_more->next, std::span(stream).subspan(1024, 1))),
      R"(Err(Invalid("frame 1 at byte 1024: the stream ends after 1 of the frame's 1024 bytes")))");

  // A frame too many after a one-frame image.
  Bytes too_long = framed(image_of(10));
  // Appends a frame of zeros after the one-frame stream.
  too_long.resize(2 * FRAME_SIZE);
  // The message uses the singular "1 frame".
  EXPECT_EQ(joined(too_long, {.image_size = 10}),
            std::unexpected(std::string(
                "frame 1 at byte 1024: the stream goes on, but an image of 10 bytes has 1 frame")));
}

// Asking for a payload past the last frame ends the program, even in builds without debug checks.
TEST(FrameReadingDeathTest, APayloadPastTheLastFrameEndsTheProgramInEveryBuild) {
  const Bytes stream = framed(image_of(10));
  // A part of seven bytes has no frames at all.
  const auto none = read_frame_part(std::span(stream).first(7), {});
  ASSERT_TRUE(none.has_value());
  EXPECT_DEATH((void)none->payloads.payload(0), "");
  const auto one = read_frames(stream);
  ASSERT_TRUE(one.has_value());
  // Without a length, the only frame's payload is all 992 bytes, padding included.
  EXPECT_EQ(one->payload(0).size(), FRAME_PAYLOAD_SIZE);
  EXPECT_DEATH((void)one->payload(1), "");
}

// The payloads are views into what was read: reading a temporary container does not compile,
// reading a variable or a span does. `read_frames_into` keeps no view and takes a temporary.
template <class Stream>
concept ReadableAsFrames = requires(Stream&& stream) {
  // Holds when `read_frames` accepts a `Stream` of that value category.
  read_frames(std::forward<Stream>(stream));
};
template <class Part>
concept ReadableAsPart = requires(Part&& part) {
  // The same check for `read_frame_part`, given a position.
  read_frame_part(std::forward<Part>(part), FrameStreamPosition{});
};
// Temporary containers are refused, because payload views into them would outlive them.
static_assert(!ReadableAsFrames<Bytes> && !ReadableAsPart<Bytes>);
static_assert(!ReadableAsFrames<const Bytes> && !ReadableAsPart<const Bytes>);
// The same holds for an array that owns its bytes.
static_assert(!ReadableAsFrames<std::array<std::uint8_t, FRAME_SIZE>> &&
              !ReadableAsPart<std::array<std::uint8_t, FRAME_SIZE>>);
// Named containers, const or not, are accepted; the caller keeps them alive.
static_assert(ReadableAsFrames<Bytes&> && ReadableAsPart<Bytes&>);
static_assert(ReadableAsFrames<const Bytes&> && ReadableAsPart<const Bytes&>);
// A span owns nothing, so a temporary span is accepted.
static_assert(ReadableAsFrames<std::span<const std::uint8_t>> &&
              ReadableAsPart<std::span<const std::uint8_t>>);
// A mutable, fixed-extent span is accepted as well.
static_assert(ReadableAsFrames<std::span<std::uint8_t, 8>> &&
              ReadableAsPart<std::span<std::uint8_t, 8>>);
// The writing reader returns no views, so it accepts a temporary stream.
static_assert(requires(Bytes & image) { read_frames_into(image, Bytes{}); });

// The tile to expect is a 32-bit tile number: neither a wider nor a signed variable is taken
// (a negative constant is refused at compile time: the misuse tests show it).
static_assert(std::is_convertible_v<const std::uint32_t&, OptionalLossless<std::uint32_t>>);
// A narrower unsigned type converts without loss, so it is accepted.
static_assert(std::is_convertible_v<std::uint8_t, OptionalLossless<std::uint32_t>>);
// An optional tile of the right type passes through as it is.
static_assert(std::is_convertible_v<std::optional<std::uint32_t>, OptionalLossless<std::uint32_t>>);
// An `int` variable is refused even though its value might fit, because its type does not
// guarantee that it does.
static_assert(!std::is_convertible_v<int&, OptionalLossless<std::uint32_t>>);
// A 64-bit variable is refused, since it may not fit in 32 bits.
static_assert(!std::is_convertible_v<std::uint64_t&, OptionalLossless<std::uint32_t>>);
// The optional of a signed type is refused, like the signed type.
static_assert(!std::is_convertible_v<std::optional<int>, OptionalLossless<std::uint32_t>>);
// A constant that fits is accepted, and the check runs at compile time.
static_assert(FrameExpectations{.physical_tile = 17}.physical_tile.value() == 17U);
// By default, no tile is expected.
static_assert(!FrameExpectations{}.physical_tile.value().has_value());

// Cutting the image into parts of 1 to 3 payloads and framing them one by one must produce the
// same bytes as framing it whole.
TEST(FramingParts, PartsFrameAsTheWholeImage) {
  for (const std::size_t size : {1U, 992U, 993U, 1984U, 1985U, 10'000U}) {
    for (const std::size_t payloads_per_part : {1U, 2U, 3U}) {
      SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(payloads_per_part) +
                   " payloads per part");
      const Bytes image = image_of(size);
      Bytes stream;
      std::uint64_t frame = 0;
      for (std::size_t offset = 0; offset < size;) {
        // Inner parts are whole payloads; only the last part may be shorter.
        const std::size_t part_size =
            std::min(payloads_per_part * FRAME_PAYLOAD_SIZE, size - offset);
        const bool last = offset + part_size == size;
        // Prefilled with 0xA5, so a part's zero padding counts only if the framing writes it;
        // `frame_into` writes padding, unlike `frame_tile`, which relies on a zeroed vector.
        Bytes frames(framed_size(part_size).value_or(0), 0xA5);
        ASSERT_TRUE(frame_tile_part_into(frames, TILE, std::span(image).subspan(offset, part_size),
                                         frame, last ? ImagePart::Last : ImagePart::Inner)
                        .has_value());
        stream.insert(stream.end(), frames.begin(), frames.end());
        // The next part's indices continue from the frames written so far.
        frame += frames.size() / FRAME_SIZE;
        offset += part_size;
      }
      EXPECT_EQ(stream, framed(image));
    }
  }
}

TEST(FramingParts, AnInnerPartOfPartialPayloadsIsRefusedUnwritten) {
  const Bytes image = image_of(993);
  Bytes output(2 * FRAME_SIZE, 0xA5);
  // 993 bytes are not a multiple of 992, so an inner part of that size is refused before anything
  // is written.
  const auto written = frame_tile_part_into(output, TILE, image, 0, ImagePart::Inner);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(
      zel_debug::to_string(written.error()),
      R"(Invalid("an inner part of a tile image holds whole payloads of 992 bytes, not 993 bytes"))");
  EXPECT_EQ(output, Bytes(2 * FRAME_SIZE, 0xA5));
  // An empty inner part passes the multiple check (0 is a multiple of 992) and is refused as an
  // empty image.
  const auto empty = frame_tile_part_into({}, TILE, {}, 3, ImagePart::Inner);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(zel_debug::to_string(empty.error()), R"(Invalid("cannot frame empty tile image"))");
}

}  // namespace
}  // namespace zel_driver
