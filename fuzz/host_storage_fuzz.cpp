// The storage check on calls built from arbitrary bytes: the public check, the pairwise scan
// and the sweep give the same answer on every call, and `find_shared_storage` and the sweep's
// search name the same two slices as the pairwise scan.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "host_storage_scan.hpp"
#include "zel_driver/host_storage.hpp"

namespace {

constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();

// Positions that make ranges meet: small numbers, page-sized steps, the top of the range, or
// anything at all.
std::uint64_t position(FuzzedDataProvider& bytes) {
  switch (bytes.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return bytes.ConsumeIntegralInRange<std::uint64_t>(0, 16);
    case 1:
      return bytes.ConsumeIntegralInRange<std::uint64_t>(0, 4) * 4096;
    case 2:
      return MAX - bytes.ConsumeIntegralInRange<std::uint64_t>(0, 16);
    default:
      return bytes.ConsumeIntegral<std::uint64_t>();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider bytes(data, size);
  zel_package::HostCall call{.name = "fuzz",
                             .command = 0,
                             .phases = 0,
                             .inputs = {},
                             .outputs = {},
                             .invocations = 1,
                             .input_batch_ends = {},
                             .output_batch_ends = {}};
  while (bytes.remaining_bytes() > 0 && call.inputs.size() + call.outputs.size() < 256) {
    const zel_package::HostSlice slice{.page = bytes.ConsumeIntegralInRange<std::uint32_t>(0, 3),
                                       .page_offset = position(bytes),
                                       .file_offset = 0,
                                       .size = position(bytes)};
    (bytes.ConsumeBool() ? call.inputs : call.outputs).push_back(slice);
  }
  const bool answer = zel_driver::host_call_reuses_storage(call);
  const auto first_pair = zel_driver::detail::first_shared_pairwise(call);
  if (answer != first_pair.has_value() ||
      answer != zel_driver::detail::reuses_storage_sweep(call) ||
      zel_driver::find_shared_storage(call) != first_pair ||
      zel_driver::detail::first_shared_sweep(call) != first_pair) {
    std::abort();
  }
  return 0;
}
