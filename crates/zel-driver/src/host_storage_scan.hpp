// The algorithms behind `host_call_reuses_storage` and `find_shared_storage`: a pairwise scan for
// small calls, a sweep over sorted ranges for large ones. Private to the driver library; its
// tests, benchmarks and fuzz targets include it to compare the two. Everything here is inline,
// so it adds no symbol to the library's interface.
//
//   bool small = zel_driver::detail::first_shared_pairwise(call).has_value();  // O(n^2)
//   bool large = zel_driver::detail::reuses_storage_sweep(call);               // O(n log n)
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <vector>

#include "zel_driver/host_storage.hpp"
#include "zel_package/host_call.hpp"

namespace zel_driver::detail {

/// Calls with at least this many slices, inputs and outputs together, are checked by the sweep;
/// below it the pairwise scan is faster. Measured with the zel_bench program.
inline constexpr std::size_t SWEEP_MIN_SLICES = 64;

/// The storage of one slice: positions `start` up to, not including, `end`, on `page`.
/// `end` is never below `start`.
struct Range {
  std::uint32_t page;
  std::uint64_t start;
  std::uint64_t end;

  friend constexpr auto operator<=>(const Range&, const Range&) = default;
};

/// The end saturates at 2^64 - 1.
[[nodiscard]] constexpr Range range_of(const zel_package::HostSlice& slice) noexcept {
  constexpr std::uint64_t TOP = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t end =
      slice.size > TOP - slice.page_offset ? TOP : slice.page_offset + slice.size;
  return {.page = slice.page, .start = slice.page_offset, .end = end};
}

/// The match rule: one page, and each range starts before the other ends. Symmetric; a range of
/// size 0 at x matches a range from s to e exactly when s < x < e.
[[nodiscard]] constexpr bool share_storage(const Range& recorded, const Range& visited) noexcept {
  return recorded.page == visited.page && visited.start < recorded.end &&
         recorded.start < visited.end;
}

/// The slices are visited inputs first, then outputs, each list in order; a slice's visit is its
/// number in that order.
[[nodiscard]] inline const zel_package::HostSlice& visited_slice(const zel_package::HostCall& call,
                                                                 std::size_t visit) noexcept {
  return visit < call.inputs.size() ? call.inputs[visit] : call.outputs[visit - call.inputs.size()];
}

[[nodiscard]] inline SlicePosition position_of(const zel_package::HostCall& call,
                                               std::size_t visit) noexcept {
  if (visit < call.inputs.size()) {
    return {.list = SliceList::Inputs, .index = visit};
  }
  return {.list = SliceList::Outputs, .index = visit - call.inputs.size()};
}

[[nodiscard]] inline SharedStorage shared_storage_of(const zel_package::HostCall& call,
                                                     std::size_t first_visit,
                                                     std::size_t second_visit) noexcept {
  return {.first = position_of(call, first_visit), .second = position_of(call, second_visit)};
}

/// Compares each slice, in visiting order, with every slice visited before it and stops at the
/// first match: the first slice that shares storage with an earlier one, and the first earlier
/// one it shares with. At most n(n - 1)/2 comparisons and one allocation.
[[nodiscard]] inline std::optional<SharedStorage> first_shared_pairwise(
    const zel_package::HostCall& call) {
  const std::size_t count = call.inputs.size() + call.outputs.size();
  std::vector<Range> ranges;
  ranges.reserve(count);
  for (std::size_t visit = 0; visit < count; ++visit) {
    const Range visited = range_of(visited_slice(call, visit));
    const auto match = std::ranges::find_if(
        ranges, [&visited](const Range& recorded) { return share_storage(recorded, visited); });
    if (match != ranges.end()) {
      return shared_storage_of(call, static_cast<std::size_t>(match - ranges.begin()), visit);
    }
    ranges.push_back(visited);
  }
  return std::nullopt;
}

/// Whether two of `ranges`, sorted by page, start and end, match; `keep(range)` picks the ranges
/// that take part. One pass.
///
/// Take a range B and any range A sorted before it on its page, so A.start <= B.start.
/// - B of size > 0: A.start <= B.start < B.end, so A matches B exactly when B.start < A.end.
/// - B of size 0 at x: the ranges starting at x sort before B only if they have size 0 as well
///   (end x) and never satisfy x < A.end; every other A has A.start < x = B.end. So here too A
///   matches B exactly when B.start < A.end.
/// Hence B matches an earlier range exactly when B.start is below the furthest end before it on
/// its page, and every matching pair is found when the pass reaches its later range.
template <class Sorted, class Keep>
[[nodiscard]] bool sorted_ranges_share(const Sorted& ranges, Keep keep) {
  std::uint32_t page = 0;
  std::uint64_t furthest_end = 0;
  for (const auto& entry : ranges) {
    if (!keep(entry)) {
      continue;
    }
    const Range& range = entry;
    if (range.page != page) {
      page = range.page;
      furthest_end = 0;
    }
    if (range.start < furthest_end) {
      return true;
    }
    furthest_end = std::max(furthest_end, range.end);
  }
  return false;
}

/// Sorts the ranges of all slices by page, start and end, then finds a match in one pass.
/// O(n log n) comparisons and one allocation.
[[nodiscard]] inline bool reuses_storage_sweep(const zel_package::HostCall& call) {
  std::vector<Range> ranges;
  ranges.reserve(call.inputs.size() + call.outputs.size());
  std::ranges::transform(call.inputs, std::back_inserter(ranges), range_of);
  std::ranges::transform(call.outputs, std::back_inserter(ranges), range_of);
  std::ranges::sort(ranges);
  return sorted_ranges_share(ranges, [](const Range&) { return true; });
}

/// A range with the visit of its slice.
struct VisitedRange : Range {
  std::size_t visit;
};

/// The same answer as `first_shared_pairwise` in O(n log n) comparisons and one allocation.
/// The slices visited before the `second` one share no storage, and the first `v` slices share
/// some exactly when `v` is above `second`: so `second` is found by bisection over `v`, each step
/// one pass over the sorted ranges, and `first` by one more pass.
[[nodiscard]] inline std::optional<SharedStorage> first_shared_sweep(
    const zel_package::HostCall& call) {
  const std::size_t count = call.inputs.size() + call.outputs.size();
  std::vector<VisitedRange> ranges;
  ranges.reserve(count);
  for (std::size_t visit = 0; visit < count; ++visit) {
    ranges.push_back({range_of(visited_slice(call, visit)), visit});
  }
  std::ranges::sort(ranges, std::less<>{},
                    [](const VisitedRange& entry) -> const Range& { return entry; });
  const auto first_visits_share = [&ranges](std::size_t visits) {
    return sorted_ranges_share(
        ranges, [visits](const VisitedRange& entry) { return entry.visit < visits; });
  };
  if (!first_visits_share(count)) {
    return std::nullopt;
  }
  std::size_t apart = 1;        // the first `apart` slices share nothing
  std::size_t sharing = count;  // the first `sharing` slices share storage
  while (sharing - apart > 1) {
    const std::size_t middle = apart + ((sharing - apart) / 2);
    (first_visits_share(middle) ? sharing : apart) = middle;
  }
  const std::size_t second = sharing - 1;
  const Range visited = range_of(visited_slice(call, second));
  std::size_t first = second;
  for (const VisitedRange& entry : ranges) {
    if (entry.visit < first && share_storage(entry, visited)) {
      first = entry.visit;
    }
  }
  return shared_storage_of(call, first, second);
}

}  // namespace zel_driver::detail
