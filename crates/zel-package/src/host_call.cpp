/*
 * Renders a HostSlice as a record that names its four fields in declaration order, and streams it
 * through that same rendering.
 */
#include "zel_package/host_call.hpp"

#include <ostream>

namespace zel_package {

zel_debug::WriteResult render(zel_debug::Sink& sink, const HostSlice& slice) {
  // Stops at the first write the sink refuses.
  return zel_debug::emit(sink, "HostSlice { page: ", slice.page,
                         ", page_offset: ", slice.page_offset, ", file_offset: ", slice.file_offset,
                         ", size: ", slice.size, " }");
}

std::ostream& operator<<(std::ostream& out, const HostSlice& slice) {
  return zel_debug::write_to(out, slice);
}

}  // namespace zel_package
