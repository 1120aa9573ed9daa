// Decodes the exception that a tile reports in its status word and renders it.
//
//   decode_status [STATUS_WORD]     (default 0x45; e.g. decode_status 0x80)
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "zel_driver/tile_exception.hpp"
#include "zel_driver/tile_exception_render.hpp"  // zel_debug::to_string of a code

namespace {

std::string_view kind(zel_driver::TileException code) {
  if (code == zel_driver::TileException::None) {
    return "no exception";
  }
  return zel_driver::is_debug(code) ? "a debug break" : "a fault";
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t status =
      argc > 1 ? static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 0)) : 0x45;

  // Bits 4 to 7 of the status word hold the code; the other bits play no part.
  const zel_driver::TileException code = zel_driver::from_status(status);

  // Its rendering (also what operator<< writes), the architecture's name for it, and its kind.
  std::cout << "status 0x" << std::hex << status << std::dec << ": " << zel_debug::to_string(code)
            << " (" << zel_driver::architecture_name(code) << "), " << kind(code) << '\n';
  return 0;
}
