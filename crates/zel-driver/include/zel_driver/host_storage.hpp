// Whether two slices of one host call share host-transfer storage, and which two.
//
//   if (zel_driver::host_call_reuses_storage(call)) {
//     // two of the call's slices lie on one host page with overlapping ranges
//   }
//   if (const auto shared = zel_driver::find_shared_storage(call)) {
//     std::cerr << *shared << '\n';  // SharedStorage { first: SlicePosition { list: Inputs, ...
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>

#include "zel_debug/render.hpp"
#include "zel_package/host_call.hpp"

namespace zel_driver {

/// True when two slices among the call's `inputs` and `outputs` lie on the same page and their
/// ranges from `page_offset` up to `page_offset + size` intersect; only `page`, `page_offset`
/// and `size` are read. The end of a slice saturates at 2^64 - 1. Ranges that only touch do not
/// intersect, and a slice of size 0 at `x` intersects a range from `s` to `e` exactly when
/// `s < x < e`. Every call gets an answer, whatever its values.
///
/// Makes at most one allocation, room for one range per slice; throws `std::bad_alloc` only
/// when that fails. Runs in O(n log n) time for a call of n slices.
[[nodiscard]] ZEL_API bool host_call_reuses_storage(const zel_package::HostCall& call);

/// The list of a host call that a slice stands in.
enum class SliceList : std::uint8_t { Inputs, Outputs };

/// Where a slice stands: its list, and its position in that list counting from 0.
struct SlicePosition {
  SliceList list;
  std::size_t index;

  friend constexpr bool operator==(const SlicePosition&, const SlicePosition&) = default;
};

/// Two slices of one call that share storage. `second` is the first slice, visiting the inputs
/// in order and then the outputs, that shares storage with a slice visited before it; `first`
/// is the first of those.
struct SharedStorage {
  SlicePosition first;
  SlicePosition second;

  friend constexpr bool operator==(const SharedStorage&, const SharedStorage&) = default;
};

/// The two slices that `host_call_reuses_storage` finds to share storage, by the same rule, or
/// nothing when it answers false. Which two is fixed by the visiting order (see
/// `SharedStorage`), whichever algorithm runs. The same bounds: at most one allocation, and
/// O(n log n) time for a call of n slices.
[[nodiscard]] ZEL_API std::optional<SharedStorage> find_shared_storage(
    const zel_package::HostCall& call);

/// `Inputs` or `Outputs`.
[[nodiscard]] ZEL_API zel_debug::WriteResult render(zel_debug::Sink& sink, SliceList list);
ZEL_API std::ostream& operator<<(std::ostream& out, SliceList list);

/// `SlicePosition { list: Outputs, index: 2 }`
[[nodiscard]] ZEL_API zel_debug::WriteResult render(zel_debug::Sink& sink,
                                                    const SlicePosition& position);
ZEL_API std::ostream& operator<<(std::ostream& out, const SlicePosition& position);

/// `SharedStorage { first: SlicePosition { list: Inputs, index: 0 }, second: SlicePosition {
/// list: Outputs, index: 2 } }`, on one line.
[[nodiscard]] ZEL_API zel_debug::WriteResult render(zel_debug::Sink& sink,
                                                    const SharedStorage& shared);
ZEL_API std::ostream& operator<<(std::ostream& out, const SharedStorage& shared);

}  // namespace zel_driver
