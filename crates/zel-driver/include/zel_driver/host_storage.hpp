// Whether two slices of one host call share host-transfer storage.
//
//   if (zel_driver::host_call_reuses_storage(call)) {
//     // two of the call's slices lie on one host page with overlapping ranges
//   }
#pragma once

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

}  // namespace zel_driver
