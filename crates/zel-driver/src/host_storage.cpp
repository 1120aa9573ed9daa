/*
 * Decides whether a host call's slices reuse storage, choosing by slice count between the pairwise
 * scan for small calls and the sorted sweep for large ones, and renders the positions it reports.
 * The tests require both algorithms to give the same answer and name the same first pair, so the
 * switch at SWEEP_MIN_SLICES changes only the cost. Each stream operator goes through
 * zel_debug::write_to, so streamed text matches the sink rendering.
 */
#include "zel_driver/host_storage.hpp"

#include <ostream>

#include "host_storage_scan.hpp"

namespace zel_driver {

bool host_call_reuses_storage(const zel_package::HostCall& call) {
  // Inputs and outputs are counted together: a call of 63 slices takes the pairwise path, one of
  // 64 the sweep.
  return call.inputs.size() + call.outputs.size() < detail::SWEEP_MIN_SLICES
             ? detail::first_shared_pairwise(call).has_value()
             : detail::reuses_storage_sweep(call);
}

std::optional<SharedStorage> find_shared_storage(const zel_package::HostCall& call) {
  return call.inputs.size() + call.outputs.size() < detail::SWEEP_MIN_SLICES
             ? detail::first_shared_pairwise(call)
             : detail::first_shared_sweep(call);
}

zel_debug::WriteResult render(zel_debug::Sink& sink, SliceList list) {
  switch (list) {
    case SliceList::Inputs:
      return sink.write("Inputs");
    case SliceList::Outputs:
      return sink.write("Outputs");
  }
  // A value cast into the enumeration falls past the switch and renders as this marker.
  return sink.write("SliceList(?)");  // not a value of the enumeration
}

std::ostream& operator<<(std::ostream& out, SliceList list) {
  return zel_debug::write_to(out, list);
}

zel_debug::WriteResult render(zel_debug::Sink& sink, const SlicePosition& position) {
  return zel_debug::emit(sink, "SlicePosition { list: ", position.list, ", index: ", position.index,
                         " }");
}

std::ostream& operator<<(std::ostream& out, const SlicePosition& position) {
  return zel_debug::write_to(out, position);
}

zel_debug::WriteResult render(zel_debug::Sink& sink, const SharedStorage& shared) {
  return zel_debug::emit(sink, "SharedStorage { first: ", shared.first, ", second: ", shared.second,
                         " }");
}

std::ostream& operator<<(std::ostream& out, const SharedStorage& shared) {
  return zel_debug::write_to(out, shared);
}

}  // namespace zel_driver
