// Host-call records: the host-transfer storage slices that carry a host call's data.
//
//   zel_package::HostCall call{.name = "graph", .command = 0, .phases = 0, .inputs = {},
//                              .outputs = {}, .invocations = 1, .input_batch_ends = {},
//                              .output_batch_ends = {}};
//   call.inputs.push_back({.page = 1, .page_offset = 0, .file_offset = 0, .size = 4096});
//   call.inputs[0].page = 2;  // records are changed in place
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "zel_debug/render.hpp"

namespace zel_package {

/// One slice of host-transfer storage: positions `page_offset` up to, not including,
/// `page_offset + size` of host page `page`. Any values are allowed, a size of 0 included.
struct HostSlice {
  std::uint32_t page;         ///< number of the host page that holds the slice
  std::uint64_t page_offset;  ///< where the slice starts within the page
  std::uint64_t file_offset;  ///< file offset carried with the slice
  std::uint64_t size;         ///< length of the slice, in the unit of `page_offset`

  friend constexpr bool operator==(const HostSlice&, const HostSlice&) = default;
};

/// One host call: its name, command, phases and invocations, the slices of host-transfer
/// storage of its inputs and of its outputs, and the batch ends of each direction.
struct HostCall {
  std::string name;
  std::uint32_t command;
  std::uint32_t phases;
  std::vector<HostSlice> inputs;
  std::vector<HostSlice> outputs;
  std::uint32_t invocations;
  std::vector<std::uint32_t> input_batch_ends;
  std::vector<std::uint32_t> output_batch_ends;

  friend bool operator==(const HostCall&, const HostCall&) = default;
};

/// "HostSlice { page: 1, page_offset: 0, file_offset: 0, size: 4096 }"
[[nodiscard]] ZEL_API zel_debug::WriteResult render(zel_debug::Sink& sink, const HostSlice& slice);
ZEL_API std::ostream& operator<<(std::ostream& out, const HostSlice& slice);

}  // namespace zel_package
