// Checks whether two slices of a host call's data share host-transfer storage.
//
//   check_host_call
#include <cstdio>

#include "zel_debug/render.hpp"
#include "zel_driver/host_storage.hpp"
#include "zel_package/host_call.hpp"

int main() {
  zel_package::HostCall call{.name = "matmul",
                             .command = 1,
                             .phases = 1,
                             .inputs = {},
                             .outputs = {},
                             .invocations = 1,
                             .input_batch_ends = {},
                             .output_batch_ends = {}};
  // Two inputs side by side on page 0, and the output on page 1.
  call.inputs.push_back({.page = 0, .page_offset = 0, .file_offset = 0, .size = 4096});
  call.inputs.push_back({.page = 0, .page_offset = 4096, .file_offset = 4096, .size = 4096});
  call.outputs.push_back({.page = 1, .page_offset = 0, .file_offset = 0, .size = 8192});
  std::printf("%s: %s\n", call.name.c_str(),
              zel_driver::host_call_reuses_storage(call) ? "slices share storage"
                                                         : "every slice has storage of its own");

  // Moving the output onto page 0 makes it overlap both inputs; find_shared_storage names the
  // first two slices found to share storage.
  call.outputs[0].page = 0;
  if (const auto shared = zel_driver::find_shared_storage(call)) {
    std::printf("%s with its output on page 0: %s\n", call.name.c_str(),
                zel_debug::to_string(*shared).c_str());
  }
  return 0;
}
