// The storage check on calls built from arbitrary bytes: the public check, the pairwise scan
// and the sweep give the same answer on every call, and `find_shared_storage` and the sweep's
// search name the same two slices as the pairwise scan.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <span>

#include "host_storage_scan.hpp"
#include "zel_driver/host_storage.hpp"

namespace {

constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();

// Numbers taken from the end of the input as libFuzzer's FuzzedDataProvider takes them, so that
// the committed corpus builds the same calls with or without the fuzzer: a number of a range of
// N values is made of as many bytes as N - 1 needs (fewer when the input runs out), the last
// byte of the input the most significant, and reduced modulo N.
class InputNumbers {
 public:
  InputNumbers(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}

  [[nodiscard]] std::size_t remaining() const { return bytes_.size(); }

  template <class T>
  [[nodiscard]] T in_range(T min, T max) {
    const auto range = static_cast<std::uint64_t>(max) - static_cast<std::uint64_t>(min);
    std::uint64_t result = 0;
    for (std::size_t taken = 0;
         taken < sizeof(T) * CHAR_BIT && (range >> taken) > 0 && !bytes_.empty();
         taken += CHAR_BIT) {
      result = (result << CHAR_BIT) | bytes_.back();
      bytes_ = bytes_.first(bytes_.size() - 1);
    }
    if (range != MAX) {
      result %= range + 1;
    }
    return static_cast<T>(static_cast<std::uint64_t>(min) + result);
  }

  template <class T>
  [[nodiscard]] T any() {
    return in_range(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
  }

  // The lowest bit of a byte.
  [[nodiscard]] bool flag() { return (any<std::uint8_t>() & 1U) != 0; }

 private:
  std::span<const std::uint8_t> bytes_;
};

// Positions that make ranges meet: small numbers, page-sized steps, the top of the range, or
// anything at all.
std::uint64_t position(InputNumbers& bytes) {
  switch (bytes.in_range(0, 3)) {
    case 0:
      return bytes.in_range<std::uint64_t>(0, 16);
    case 1:
      return bytes.in_range<std::uint64_t>(0, 4) * 4096;
    case 2:
      return MAX - bytes.in_range<std::uint64_t>(0, 16);
    default:
      return bytes.any<std::uint64_t>();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InputNumbers bytes(data, size);
  zel_package::HostCall call{.name = "fuzz",
                             .command = 0,
                             .phases = 0,
                             .inputs = {},
                             .outputs = {},
                             .invocations = 1,
                             .input_batch_ends = {},
                             .output_batch_ends = {}};
  while (bytes.remaining() > 0 && call.inputs.size() + call.outputs.size() < 256) {
    const zel_package::HostSlice slice{.page = bytes.in_range<std::uint32_t>(0, 3),
                                       .page_offset = position(bytes),
                                       .file_offset = 0,
                                       .size = position(bytes)};
    (bytes.flag() ? call.inputs : call.outputs).push_back(slice);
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
