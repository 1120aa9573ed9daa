// Frames tile images into a buffer the caller owns and reuses, instead of a new one per image.
//
//   frame_into_buffer
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "zel_debug/render.hpp"
#include "zel_driver/framing.hpp"

int main() {
  std::vector<std::uint8_t> frames;  // reused for every image
  constexpr std::array<std::size_t, 4> IMAGE_SIZES{100, 992, 993, 0};
  for (const std::size_t image_size : IMAGE_SIZES) {
    const std::vector<std::uint8_t> image(image_size, 0xA5);

    // The buffer must hold exactly framed_size() bytes: one 1024-byte frame per 992 image bytes.
    // An empty image has no size: Invalid("cannot frame empty tile image").
    const auto size = zel_driver::framed_size(image.size());
    if (!size) {
      std::printf("%4zu image bytes: %s\n", image_size, zel_debug::to_string(size.error()).c_str());
      continue;
    }
    frames.resize(*size);
    // Refused, with nothing written, when the buffer's length is wrong or it overlaps the image.
    const auto framed = zel_driver::frame_tile_into(frames, /*physical_tile=*/17, image);
    if (!framed) {
      std::printf("%4zu image bytes: %s\n", image_size,
                  zel_debug::to_string(framed.error()).c_str());
      continue;
    }
    // Each frame's header: index, physical tile, flags (FRAME_FINAL_FLAG on the last), reserved.
    const std::size_t last = frames.size() - zel_driver::FRAME_SIZE;
    std::printf("%4zu image bytes: %zu frames, flags byte of the last frame 0x%02x\n", image_size,
                frames.size() / zel_driver::FRAME_SIZE, frames[last + 11]);
  }
  return 0;
}
