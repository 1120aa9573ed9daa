// Uses the installed libraries the way a program outside this project would: prints the version
// it was built against, frames a tile image and renders the error that an empty image gives.
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "zel_debug/render.hpp"
#include "zel_driver/framing.hpp"
#include "zel_driver/version.hpp"

int main() {
  const std::vector<std::uint8_t> image(993, 0x5A);
  const auto framed = zel_driver::frame_tile(17, image);
  const auto empty = zel_driver::frame_tile(17, std::span<const std::uint8_t>());
  if (!framed || empty) {
    return 1;
  }
  const std::string text = std::to_string(framed->size()) +
                           " bytes, flags of frame 1: " + std::to_string((*framed)[1024 + 11]) +
                           "; " + zel_debug::to_string(empty.error());
  std::printf("zel_driver %s (%d.%d.%d): %s\n", ZEL_DRIVER_VERSION_STRING, ZEL_DRIVER_VERSION_MAJOR,
              ZEL_DRIVER_VERSION_MINOR, ZEL_DRIVER_VERSION_PATCH, text.c_str());
  return text == "2048 bytes, flags of frame 1: 8; Invalid(\"cannot frame empty tile image\")" ? 0
                                                                                               : 1;
}
