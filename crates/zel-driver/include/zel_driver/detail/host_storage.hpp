// The two algorithms behind `host_call_reuses_storage`, for its tests and benchmarks only.
//
//   bool small = zel_driver::detail::reuses_storage_pairwise(call);  // O(n^2), no sorting
//   bool large = zel_driver::detail::reuses_storage_sweep(call);     // O(n log n)
#pragma once

#include <cstddef>

#include "zel_package/host_call.hpp"

namespace zel_driver::detail {

/// Calls with at least this many slices, inputs and outputs together, are checked by the sweep;
/// below it the pairwise scan is faster. Measured with the zel_bench program.
inline constexpr std::size_t SWEEP_MIN_SLICES = 64;

/// Compares each slice, inputs first and then outputs, with every slice visited before it and
/// stops at the first match. At most n(n - 1)/2 comparisons and one allocation.
[[nodiscard]] ZEL_API bool reuses_storage_pairwise(const zel_package::HostCall& call);

/// Sorts the ranges of all slices by page, start and end, then finds a match in one pass.
/// O(n log n) comparisons and one allocation.
[[nodiscard]] ZEL_API bool reuses_storage_sweep(const zel_package::HostCall& call);

}  // namespace zel_driver::detail
