// The host-transfer storage check on calls whose slices share nothing, its worst case: the
// pairwise scan beside the public function, and the sweep on its own to place the threshold;
// `find_shared_storage` beside the yes-or-no check, on such calls and on calls whose last slice
// shares storage.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "host_storage_scan.hpp"
#include "zel_driver/host_storage.hpp"

namespace {

using zel_package::HostCall;
using zel_package::HostSlice;

// `count` slices of 4096 positions laid end to end over four pages, in a fixed random order,
// half of them inputs and half outputs.
HostCall call_without_sharing(std::size_t count) {
  std::vector<HostSlice> slices;
  slices.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    slices.push_back({.page = static_cast<std::uint32_t>(i % 4),
                      .page_offset = i / 4 * 4096,
                      .file_offset = i * 4096,
                      .size = 4096});
  }
  std::mt19937_64 engine(5);
  std::ranges::shuffle(slices, engine);
  const auto middle = slices.begin() + static_cast<std::ptrdiff_t>(count / 2);
  return {.name = "graph",
          .command = 0,
          .phases = 0,
          .inputs = {slices.begin(), middle},
          .outputs = {middle, slices.end()},
          .invocations = 1,
          .input_batch_ends = {},
          .output_batch_ends = {}};
}

bool pairwise(const HostCall& call) {
  return zel_driver::detail::first_shared_pairwise(call).has_value();
}

bool finds_shared_storage(const HostCall& call) {
  return zel_driver::find_shared_storage(call).has_value();
}

// `call_without_sharing`, then the last output moved onto the first input's storage: the
// sharing is found only at the last slice visited.
HostCall call_sharing_last(std::size_t count) {
  HostCall call = call_without_sharing(count);
  call.outputs.back() = call.inputs.front();
  return call;
}

template <bool (*ReusesStorage)(const HostCall&), HostCall (*MakeCall)(std::size_t), bool SHARES>
void host_storage(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const HostCall call = MakeCall(count);
  if (ReusesStorage(call) != SHARES) {
    state.SkipWithError("the call is not as expected");
    return;
  }
  for ([[maybe_unused]] auto _ : state) {
    benchmark::DoNotOptimize(ReusesStorage(call));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void slice_counts(benchmark::internal::Benchmark* benchmark) {
  for (const std::int64_t count : {4, 8, 16, 32, 48, 64, 80, 96, 112, 128, 256, 1024, 100'000}) {
    benchmark->Arg(count);
  }
}

BENCHMARK(host_storage<pairwise, call_without_sharing, false>)
    ->Name("host_storage/pairwise")
    ->Apply(slice_counts);
BENCHMARK(host_storage<zel_driver::host_call_reuses_storage, call_without_sharing, false>)
    ->Name("host_storage/host_call_reuses_storage")
    ->Apply(slice_counts);
BENCHMARK(host_storage<zel_driver::detail::reuses_storage_sweep, call_without_sharing, false>)
    ->Name("host_storage/sweep")
    ->Apply(slice_counts);
// Naming the two slices costs what the answer costs when nothing is shared, and a few more
// passes over the sorted ranges when the sharing is found last.
BENCHMARK(host_storage<finds_shared_storage, call_without_sharing, false>)
    ->Name("host_storage/find_shared_storage")
    ->Apply(slice_counts);
BENCHMARK(host_storage<zel_driver::host_call_reuses_storage, call_sharing_last, true>)
    ->Name("host_storage/host_call_reuses_storage_sharing_last")
    ->Apply(slice_counts);
BENCHMARK(host_storage<finds_shared_storage, call_sharing_last, true>)
    ->Name("host_storage/find_shared_storage_sharing_last")
    ->Apply(slice_counts);

}  // namespace
