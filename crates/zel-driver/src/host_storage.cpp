#include "zel_driver/host_storage.hpp"

#include <algorithm>
#include <compare>
#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

#include "zel_driver/detail/host_storage.hpp"

namespace zel_driver {
namespace detail {
namespace {

using zel_package::HostCall;
using zel_package::HostSlice;

// The storage of one slice: positions `start` up to, not including, `end`, on `page`.
// `end` is never below `start`.
struct Range {
  std::uint32_t page;
  std::uint64_t start;
  std::uint64_t end;

  friend constexpr auto operator<=>(const Range&, const Range&) = default;
};

constexpr Range range_of(const HostSlice& slice) noexcept {
  constexpr std::uint64_t TOP = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t end =
      slice.size > TOP - slice.page_offset ? TOP : slice.page_offset + slice.size;
  return {.page = slice.page, .start = slice.page_offset, .end = end};
}

// The match rule: one page, and each range starts before the other ends. Symmetric; a range of
// size 0 at x matches a range from s to e exactly when s < x < e.
constexpr bool share_storage(const Range& recorded, const Range& visited) noexcept {
  return recorded.page == visited.page && visited.start < recorded.end &&
         recorded.start < visited.end;
}

// Room for one range per slice, so that appending never allocates again.
std::vector<Range> reserve_ranges(const HostCall& call) {
  std::vector<Range> ranges;
  ranges.reserve(call.inputs.size() + call.outputs.size());
  return ranges;
}

}  // namespace

bool reuses_storage_pairwise(const HostCall& call) {
  std::vector<Range> ranges = reserve_ranges(call);
  const auto meets_a_recorded_range = [&ranges](const HostSlice& slice) {
    const Range visited = range_of(slice);
    const bool overlaps = std::ranges::any_of(
        ranges, [&visited](const Range& recorded) { return share_storage(recorded, visited); });
    ranges.push_back(visited);
    return overlaps;
  };
  return std::ranges::any_of(call.inputs, meets_a_recorded_range) ||
         std::ranges::any_of(call.outputs, meets_a_recorded_range);
}

bool reuses_storage_sweep(const HostCall& call) {
  std::vector<Range> ranges = reserve_ranges(call);
  std::ranges::transform(call.inputs, std::back_inserter(ranges), range_of);
  std::ranges::transform(call.outputs, std::back_inserter(ranges), range_of);
  std::ranges::sort(ranges);

  // Take a range B and any range A sorted before it on its page, so A.start <= B.start.
  // - B of size > 0: A.start <= B.start < B.end, so A matches B exactly when B.start < A.end.
  // - B of size 0 at x: the ranges starting at x sort before B only if they have size 0 as
  //   well (end x) and never satisfy x < A.end; every other A has A.start < x = B.end. So here
  //   too A matches B exactly when B.start < A.end.
  // Hence B matches an earlier range exactly when B.start is below the furthest end before it
  // on its page, and every matching pair is found when the pass reaches its later range.
  std::uint32_t page = 0;
  std::uint64_t furthest_end = 0;
  for (const Range& range : ranges) {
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

}  // namespace detail

bool host_call_reuses_storage(const zel_package::HostCall& call) {
  return call.inputs.size() + call.outputs.size() < detail::SWEEP_MIN_SLICES
             ? detail::reuses_storage_pairwise(call)
             : detail::reuses_storage_sweep(call);
}

}  // namespace zel_driver
