// Decodes the exception that a tile reports in its status word and renders it.
//
//   decode_status [STATUS_WORD]     (default 0x45; decimal, or hexadecimal after 0x: 0x80)
//
// A status word that is not a whole number, or does not fit in 32 bits, is refused: a message
// on standard error and exit status 2.
#include <charconv>
#include <cstdint>
#include <expected>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>

#include "zel_driver/tile_exception.hpp"
#include "zel_driver/tile_exception_render.hpp"  // zel_debug::to_string of a code

namespace {

std::string_view kind(zel_driver::TileException code) {
  if (code == zel_driver::TileException::None) {
    return "no exception";
  }
  return zel_driver::is_debug(code) ? "a debug break" : "a fault";
}

// The status word that `text` spells, or why it spells none. The whole text must be the
// number: no sign, no space, nothing after it.
std::expected<std::uint32_t, std::string> parse_status(std::string_view text) {
  const bool hexadecimal = text.starts_with("0x") || text.starts_with("0X");
  const std::string_view digits = hexadecimal ? text.substr(2) : text;
  std::uint32_t status = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), status, hexadecimal ? 16 : 10);
  const std::string quoted = "'" + std::string(text) + "'";
  if (error == std::errc::result_out_of_range) {
    return std::unexpected(quoted + " does not fit in a 32-bit status word (at most 0xffffffff)");
  }
  if (error != std::errc() || end != digits.data() + digits.size()) {
    return std::unexpected(quoted + " is not a status word: expected a decimal number, or a " +
                           "hexadecimal one after 0x");
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::cerr << "usage: decode_status [STATUS_WORD]\n";
    return 2;
  }
  const auto status = argc > 1 ? parse_status(argv[1]) : std::uint32_t{0x45};
  if (!status) {
    std::cerr << "decode_status: " << status.error() << '\n';
    return 2;
  }

  // Bits 4 to 7 of the status word hold the code; the other bits play no part.
  const zel_driver::TileException code = zel_driver::from_status(*status);

  // Its rendering (also what operator<< writes), the architecture's name for it, and its kind.
  std::cout << "status 0x" << std::hex << *status << std::dec << ": " << zel_debug::to_string(code)
            << " (" << zel_driver::architecture_name(code) << "), " << kind(code) << '\n';
  return 0;
}
