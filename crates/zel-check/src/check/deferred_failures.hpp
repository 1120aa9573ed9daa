// The failures of the checks that let their case go on (`ZEL_EXPECT`), kept for each thread
// until the runner takes them when the case ends.
#pragma once

#include <vector>

#include "zel_check/check.hpp"

namespace zel_check::detail {

/// Takes the failures that this thread's checks recorded since the last call, in order.
[[nodiscard]] std::vector<CheckFailure> take_deferred_failures() noexcept;

}  // namespace zel_check::detail
