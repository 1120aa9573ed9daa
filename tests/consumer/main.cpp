// Uses the installed libraries the way a program outside this project would.
#include <cstdio>
#include <string>

#include "zel_debug/render.hpp"
#include "zel_driver/tile_exception.hpp"

int main() {
  const auto decoded = zel_driver::try_from(4);
  const std::string text =
      zel_debug::to_string(decoded) + " " + std::string(zel_driver::architecture_name(*decoded));
  std::puts(text.c_str());
  return text == "Ok(BreakOnSync) TEXCPT_BOS" ? 0 : 1;
}
