/*
 * Tests the tile framer, which cuts an image into fixed-size frames. Each frame holds a
 * little-endian header (frame index, physical tile, a final flag on the last frame, a zero word),
 * a slice of the image as its payload (zero-padded in the last frame) and a trailer of 0xFF bytes.
 * The edge-case test runs both `frame_tile`, which returns a new buffer, and `frame_tile_into`,
 * which fills a caller's buffer, through the `FRAMERS` table, and the random test checks that the
 * two agree byte for byte. `framed_size` is checked on its own for its size arithmetic and its
 * errors. The concepts check at compile time which tile types are accepted, and each rejection is
 * tested to leave the output bytes as they were.
 */
#include "zel_driver/framing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "zel_debug/render.hpp"

namespace zel_driver {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Framed = std::expected<Bytes, DriverError>;

constexpr std::size_t LARGEST_SIZE = std::numeric_limits<std::size_t>::max();
// The most whole frames a size_t can count, times the payload each carries: one image byte more
// needs one more frame, whose bytes would pass SIZE_MAX.
constexpr std::size_t LONGEST_FRAMEABLE = LARGEST_SIZE / FRAME_SIZE * FRAME_PAYLOAD_SIZE;

// The physical tile is a 32-bit number: a variable of a wider or signed type does not compile,
// nor does a constant out of range; a constant in range or a narrower unsigned variable does.
template <class Tile>
concept TakesTileVariable = requires(Tile tile, std::span<const std::uint8_t> image,
                                     std::span<std::uint8_t> output) {
  frame_tile(tile, image);
  frame_tile_into(output, tile, image);
};
template <auto TILE>
concept TakesTileConstant = requires(std::span<const std::uint8_t> image) {
  // Placing the conversion in a template argument makes it a constant expression, so a TILE that
  // Lossless cannot convert at compile time, such as -1 or 2^32, makes the concept false.
  typename std::bool_constant<(static_cast<void>(Lossless<std::uint32_t>(TILE)), true)>;
  frame_tile(TILE, image);
};
static_assert(TakesTileVariable<std::uint32_t> && TakesTileVariable<const std::uint32_t&>);
static_assert(TakesTileVariable<std::uint16_t> && TakesTileVariable<std::uint8_t>);
// Signed types and types wider than 32 bits are refused even when a given value would fit; bool is
// refused too.
static_assert(!TakesTileVariable<int> && !TakesTileVariable<const int&>);
static_assert(!TakesTileVariable<std::int64_t> && !TakesTileVariable<std::uint64_t>);
static_assert(!TakesTileVariable<std::size_t> && !TakesTileVariable<bool>);
static_assert(TakesTileConstant<17> && TakesTileConstant<0> && TakesTileConstant<0xFFFF'FFFF>);
// Only a constant's value counts, not its type: a 64-bit constant that fits in 32 bits is
// accepted.
static_assert(TakesTileConstant<std::uint64_t{0xFFFF'FFFF}>);
static_assert(!TakesTileConstant<-1> && !TakesTileConstant<0x1'0000'0000>);

TEST(Framing, FramedSizeTellsEmptyAndTooLongImagesFromASize) {
  // Each pair is an image size and its framed length: 992 bytes fill one 1024-byte frame, one byte
  // more opens a second frame, and so on up to the longest frameable image, whose frames fill the
  // largest multiple of the frame size.
  const std::pair<std::size_t, std::size_t> sizes[] = {
      {1, 1024},    {992, 1024},  {993, 2048},
      {1984, 2048}, {1985, 3072}, {LONGEST_FRAMEABLE, LARGEST_SIZE / FRAME_SIZE * FRAME_SIZE},
  };
  for (const auto& [image_size, length] : sizes) {
    EXPECT_EQ(zel_debug::to_string(framed_size(image_size)), "Ok(" + std::to_string(length) + ")");
  }
  // An image of zero bytes is an error, not zero frames.
  EXPECT_EQ(zel_debug::to_string(framed_size(0)),
            R"(Err(Invalid("cannot frame empty tile image")))");
  // Both the first size past the limit and SIZE_MAX itself must report the error instead of
  // wrapping around.
  for (const std::size_t image_size : {LONGEST_FRAMEABLE + 1, LARGEST_SIZE}) {
    EXPECT_EQ(zel_debug::to_string(framed_size(image_size)),
              "Err(Invalid(\"cannot frame tile image of " + std::to_string(image_size) +
                  " bytes: its frames would be longer than the address space\"))");
  }
}

constexpr std::uint8_t CANARY = 0xA5;

// `frame_tile_into` on a buffer of the framed length that starts out full of `CANARY`, so that a
// byte it does not write shows.
Framed frame_tile_through_into(Lossless<std::uint32_t> physical_tile,
                               std::span<const std::uint8_t> image) {
  // When framed_size fails, the buffer is empty and frame_tile_into has to report the error
  // itself.
  Bytes output(framed_size(image.size()).value_or(0), CANARY);
  auto written = frame_tile_into(output, physical_tile, image);
  if (!written) {
    return std::unexpected(std::move(written.error()));
  }
  return output;
}

struct Framer {
  std::string_view name;
  // Takes the tile as Lossless<uint32_t>, so the table can hold frame_tile itself as well as the
  // wrapper.
  Framed (*frame)(Lossless<std::uint32_t>, std::span<const std::uint8_t>);
};

constexpr std::array FRAMERS{
    Framer{"frame_tile", frame_tile},
    Framer{"frame_tile_into", frame_tile_through_into},
};

// An image whose bytes are never 0, so that zero padding cannot pass for image bytes.
Bytes image_of(std::size_t size) {
  Bytes image(size);
  for (std::size_t i = 0; i < size; ++i) {
    // Values run from 1 to 251 and repeat every 251 bytes, a period that does not divide the
    // 992-byte payload, so a payload copied from the wrong offset shows, as does one left as
    // padding.
    image[i] = static_cast<std::uint8_t>((i % 251) + 1);
  }
  return image;
}

Bytes bytes_at(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t count) {
  // subspan needs offset and count inside bytes; callers read within one frame.
  const auto part = bytes.subspan(offset, count);
  return {part.begin(), part.end()};
}

bool all_equal(std::span<const std::uint8_t> bytes, std::uint8_t value) {
  return std::ranges::all_of(bytes, [value](std::uint8_t byte) { return byte == value; });
}

std::uint32_t le32_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    // Byte 0 is least significant, so the bytes {1, 2, 3, 4} read as 0x04030201.
    value |= std::uint32_t{bytes[offset + i]} << (8 * i);
  }
  return value;
}

// Reads the frames back: headers, trailers, and the payloads joined, which must be the image
// followed by fewer than one payload's worth of zeros.
void expect_frames_of(std::span<const std::uint8_t> framed, std::uint32_t physical_tile,
                      std::span<const std::uint8_t> image) {
  ASSERT_FALSE(framed.empty());
  // Only whole frames: a partial frame would leave its tail unchecked by the loop below.
  ASSERT_EQ(framed.size() % FRAME_SIZE, 0U);
  const std::size_t frames = framed.size() / FRAME_SIZE;
  Bytes payloads;
  for (std::size_t i = 0; i < frames; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const auto frame = framed.subspan(i * FRAME_SIZE, FRAME_SIZE);
    // Header words in order: the frame index from 0, the tile, the final flag on the last frame
    // only, then a zero word.
    EXPECT_EQ(le32_at(frame, 0), static_cast<std::uint32_t>(i));
    EXPECT_EQ(le32_at(frame, 4), physical_tile);
    EXPECT_EQ(le32_at(frame, 8), i + 1 == frames ? FRAME_FINAL_FLAG : 0U);
    EXPECT_EQ(le32_at(frame, 12), 0U);
    // Every frame, the last included, ends in a trailer of 0xFF bytes.
    EXPECT_TRUE(all_equal(frame.subspan(FRAME_SIZE - FRAME_TRAILER_SIZE), 0xFF));
    const auto payload = frame.subspan(FRAME_HEADER_SIZE, FRAME_PAYLOAD_SIZE);
    payloads.insert(payloads.end(), payload.begin(), payload.end());
  }
  ASSERT_GE(payloads.size(), image.size());
  EXPECT_TRUE(std::ranges::equal(std::span(payloads).first(image.size()), image));
  // The padding is shorter than one payload, so no frame holds padding alone: 993 bytes give two
  // frames and 991 zeros.
  EXPECT_LT(payloads.size() - image.size(), FRAME_PAYLOAD_SIZE);
  EXPECT_TRUE(all_equal(std::span(payloads).subspan(image.size()), 0));
}

struct EdgeCase {
  std::string_view what;
  std::size_t image_size;
  std::uint32_t physical_tile;
  Bytes tile_bytes;  // the tile as it must stand at bytes 4 to 7 of every frame
  // The image size divided by 992, rounded up: 5000 bytes need 6 frames, five full ones and one
  // carrying 40 bytes.
  std::size_t frames;
};

TEST(Framing, EdgeCases) {
  const std::vector<EdgeCase> cases = {
      {"one byte", 1, 17, {17, 0, 0, 0}, 1},
      {"one full frame", 992, 17, {17, 0, 0, 0}, 1},
      {"one byte past a frame", 993, 17, {17, 0, 0, 0}, 2},
      {"two full frames", 1984, 17, {17, 0, 0, 0}, 2},
      {"one byte past two frames", 1985, 0x0403'0201, {1, 2, 3, 4}, 3},
      {"tile 0xFFFF_FFFF", 993, 0xFFFF'FFFF, {0xFF, 0xFF, 0xFF, 0xFF}, 2},
      {"tile 0", 5000, 0, {0, 0, 0, 0}, 6},
  };
  for (const Framer& framer : FRAMERS) {
    for (const EdgeCase& row : cases) {
      SCOPED_TRACE(std::string(framer.name) + ": " + std::string(row.what));
      const Bytes image = image_of(row.image_size);
      const Framed framed = framer.frame(row.physical_tile, image);
      ASSERT_TRUE(framed.has_value()) << zel_debug::to_string(framed.error());
      ASSERT_EQ(framed->size(), row.frames * FRAME_SIZE);
      expect_frames_of(*framed, row.physical_tile, image);
      // The byte order, spelt out: the tile in every frame, the final flag in the last.
      for (std::size_t i = 0; i < row.frames; ++i) {
        const auto frame = std::span(*framed).subspan(i * FRAME_SIZE, FRAME_SIZE);
        EXPECT_EQ(bytes_at(frame, 4, 4), row.tile_bytes) << "frame " << i;
        // The final flag stands in bytes 8 to 11 as 00 00 00 08, so its bit lies in the top byte
        // of the little-endian word.
        EXPECT_EQ(bytes_at(frame, 8, 4), (i + 1 == row.frames ? Bytes{0, 0, 0, 0x08} : Bytes(4, 0)))
            << "frame " << i;
      }
    }
  }
}

TEST(Framing, EmptyImageIsRejectedWithNoBuffer) {
  const Framed framed = frame_tile(17, {});
  ASSERT_FALSE(framed.has_value());
  EXPECT_EQ(zel_debug::to_string(framed.error()), R"(Invalid("cannot frame empty tile image"))");

  // Both a 0-byte output and a one-frame output fail with the empty-image error rather than a size
  // error, and neither is touched.
  for (const std::size_t output_size : {0U, 1024U}) {
    SCOPED_TRACE(output_size);
    Bytes output(output_size, CANARY);
    const auto written = frame_tile_into(output, 17, {});
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(zel_debug::to_string(written.error()), R"(Invalid("cannot frame empty tile image"))");
    EXPECT_EQ(output, Bytes(output_size, CANARY));
  }
}

TEST(Framing, OutputOfAnotherSizeIsRejectedUnwritten) {
  const Bytes image = image_of(993);  // frames into 2048 bytes
  // Sizes around the expected 2048: empty, one byte, the image length, one frame, one byte short,
  // one byte over and three frames. Each must fail and stay unwritten.
  for (const std::size_t output_size : {0U, 1U, 993U, 1024U, 2047U, 2049U, 3072U}) {
    SCOPED_TRACE(output_size);
    Bytes output(output_size, CANARY);
    const auto written = frame_tile_into(output, 17, image);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(zel_debug::to_string(written.error()),
              "Invalid(\"frame output holds " + std::to_string(output_size) +
                  " bytes, but a tile image of 993 bytes frames into 2048\")");
    EXPECT_EQ(output, Bytes(output_size, CANARY));
  }
}

// The output and the image in one arena, the output starting `shift` bytes after the image
// (before it when negative): refused, unwritten, exactly when they share a byte.
TEST(Framing, OutputOverlappingTheImageIsRejectedUnwritten) {
  constexpr std::size_t IMAGE_SIZE = 993;  // frames into 2048 bytes
  constexpr std::ptrdiff_t OUTPUT_SIZE = 2048;
  // With the image this far in, an output shifted back by its whole length plus 16 still starts at
  // byte 0 of the arena.
  constexpr std::ptrdiff_t IMAGE_AT = OUTPUT_SIZE + 16;  // room for the output before it
  struct Position {
    std::string_view what;
    std::ptrdiff_t shift;
    bool overlaps;
  };
  const auto image_size = static_cast<std::ptrdiff_t>(IMAGE_SIZE);
  // A shift is the output's start minus the image's start. The output covers [shift, shift + 2048)
  // against the image's [0, 993), so they share a byte exactly when -2048 < shift < 993.
  const Position positions[] = {
      {"well before", -OUTPUT_SIZE - 16, false},
      {"ending where the image starts", -OUTPUT_SIZE, false},
      {"ending on the image's first byte", -OUTPUT_SIZE + 1, true},
      {"ending inside the image", -OUTPUT_SIZE + 500, true},
      {"ending where the image ends", -OUTPUT_SIZE + image_size, true},
      {"holding the image", -16, true},
      {"starting where the image starts", 0, true},
      {"starting inside the image", 500, true},
      {"starting on the image's last byte", image_size - 1, true},
      {"starting where the image ends", image_size, false},
      {"well after", image_size + 16, false},
  };
  for (const Position& position : positions) {
    SCOPED_TRACE(position.what);
    // Sized so that the largest shift, image_size + 16, ends the output exactly at the arena's
    // end; every byte outside image and output stays CANARY and shows a stray write.
    Bytes arena(static_cast<std::size_t>(IMAGE_AT + image_size + 16 + OUTPUT_SIZE), CANARY);
    const std::span<std::uint8_t> image(arena.data() + IMAGE_AT, IMAGE_SIZE);
    const Bytes original = image_of(IMAGE_SIZE);
    std::ranges::copy(original, image.begin());
    // A copy of the whole arena, image and canaries included, to compare against in the rejected
    // cases.
    const Bytes before = arena;
    const std::span<std::uint8_t> output(arena.data() + IMAGE_AT + position.shift,
                                         static_cast<std::size_t>(OUTPUT_SIZE));

    const auto written = frame_tile_into(output, 17, image);
    if (position.overlaps) {
      ASSERT_FALSE(written.has_value());
      EXPECT_EQ(zel_debug::to_string(written.error()),
                R"(Invalid("frame output overlaps the image"))");
      // No byte of the arena may change, not even one outside the output.
      EXPECT_EQ(arena, before);
    } else {
      ASSERT_TRUE(written.has_value()) << zel_debug::to_string(written.error());
      // A write next to the image must leave the image intact and match what frame_tile makes from
      // a separate copy.
      EXPECT_TRUE(std::ranges::equal(image, original));
      const Framed framed = frame_tile(17, original);
      ASSERT_TRUE(framed.has_value());
      EXPECT_TRUE(std::ranges::equal(output, *framed));
    }
  }
}

TEST(Framing, RandomImagesFrameBackToThemselvesAndBothEntryPointsAgree) {
  // A fixed seed gives the same sizes, tiles and bytes on each run with one standard library; the
  // mt19937_64 sequence is fixed by the standard, but the distributions are not.
  std::mt19937_64 engine(20240611);
  // Around multiples of the payload size, around 64 KiB (where the payload copy changes its
  // method), the shortest last payloads, and at random up to 120 frames.
  std::vector<std::size_t> sizes = {65'535, 65'536, 65'537};
  for (const std::size_t frames : {1U, 2U, 3U, 4U, 5U, 11U, 12U, 66U, 67U, 100U}) {
    // One byte short of, exactly at, and one byte past a whole number of payloads: for one frame,
    // 991, 992 and 993.
    for (const std::size_t size : {(frames * FRAME_PAYLOAD_SIZE) - 1, frames * FRAME_PAYLOAD_SIZE,
                                   (frames * FRAME_PAYLOAD_SIZE) + 1}) {
      sizes.push_back(size);
    }
  }
  // Every last payload of up to 17 bytes, short ones being copied in line, in the first frame
  // and in the second.
  for (std::size_t carried = 1; carried <= 17; ++carried) {
    sizes.push_back(carried);
    // Adding 992 puts the same short tail in the second frame.
    sizes.push_back(FRAME_PAYLOAD_SIZE + carried);
  }
  // Any size from 1 byte to 120 full payloads.
  std::uniform_int_distribution<std::size_t> any_size(1, 120 * FRAME_PAYLOAD_SIZE);
  for (int i = 0; i < 60; ++i) {
    sizes.push_back(any_size(engine));
  }
  std::uniform_int_distribution<std::uint32_t> any_tile;
  // Drawn as unsigned and narrowed, because the standard does not allow uniform_int_distribution
  // over character-sized types such as uint8_t.
  std::uniform_int_distribution<unsigned> any_byte(0, 255);
  for (const std::size_t size : sizes) {
    SCOPED_TRACE("image of " + std::to_string(size) + " bytes");
    Bytes image(size);
    std::ranges::generate(image, [&] { return static_cast<std::uint8_t>(any_byte(engine)); });
    const std::uint32_t tile = any_tile(engine);

    const Framed framed = frame_tile(tile, image);
    ASSERT_TRUE(framed.has_value()) << zel_debug::to_string(framed.error());
    // framed_size must predict the exact length that frame_tile produces.
    EXPECT_EQ(framed_size(size).value_or(0), framed->size());
    expect_frames_of(*framed, tile, image);

    const Framed framed_into = frame_tile_through_into(tile, image);
    ASSERT_TRUE(framed_into.has_value()) << zel_debug::to_string(framed_into.error());
    // Compared with ==, so a mismatch reports one boolean instead of printing both buffers.
    EXPECT_TRUE(*framed_into == *framed);
  }
}

}  // namespace
}  // namespace zel_driver
