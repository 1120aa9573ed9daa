// Misuse of the frame reader that must not compile: each case, chosen by ZEL_MISUSE, is built
// by a test of its own that expects the compiler to refuse it for the reason given.
#include <cstdint>
#include <vector>

#include "zel_driver/frame_reading.hpp"

namespace {

[[maybe_unused]] std::size_t misuse() {
#if ZEL_MISUSE == 1
  // The payloads would be views into a vector freed at the end of the statement.
  const auto read = zel_driver::read_frames(std::vector<std::uint8_t>(1024));
  return read ? read->frame_count() : 0;
#elif ZEL_MISUSE == 2
  const auto part = zel_driver::read_frame_part(std::vector<std::uint8_t>(1024), {});
  return part ? part->next.frames : 0;
#elif ZEL_MISUSE == 3
  // -1 is no 32-bit tile number.
  const zel_driver::FrameExpectations expectations{.physical_tile = -1};
  return expectations.image_size.value_or(0);
#elif ZEL_MISUSE == 4
  // Nor is every int.
  const int tile = 17;
  const zel_driver::FrameExpectations expectations{.physical_tile = tile};
  return expectations.image_size.value_or(0);
#else
#error "ZEL_MISUSE chooses a case"
#endif
}

}  // namespace
