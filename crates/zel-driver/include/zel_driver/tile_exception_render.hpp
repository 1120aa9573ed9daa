// Diagnostic renderings of the tile exception codes, apart from the codes themselves so that a
// program that only decodes status words does not compile the rendering machinery.
//
//   zel_debug::to_string(zel_driver::TileException::BreakOnSync);  // "BreakOnSync"
//   zel_debug::to_string(zel_driver::try_from(16));                // "Err(16)"
//   std::cout << zel_driver::from_status(status_word);
#pragma once

#include <iosfwd>

#include "zel_debug/render.hpp"
#include "zel_driver/tile_exception.hpp"

namespace zel_driver {

/// Writes the code's name, in one write.
[[nodiscard]] ZEL_API zel_debug::WriteResult render(zel_debug::Sink& sink, TileException exception);
ZEL_API std::ostream& operator<<(std::ostream& out, TileException exception);

}  // namespace zel_driver
