/*
 * Renders a tile exception as its plain name, both through a debug sink in a single write and on a
 * standard stream.
 */
#include "zel_driver/tile_exception_render.hpp"

#include <ostream>

namespace zel_driver {

zel_debug::WriteResult render(zel_debug::Sink& sink, TileException exception) {
  return sink.write(name(exception));
}

std::ostream& operator<<(std::ostream& out, TileException exception) {
  return zel_debug::write_to(out, exception);
}

}  // namespace zel_driver
