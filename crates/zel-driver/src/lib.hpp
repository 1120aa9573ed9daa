// The self-check executable's side of the driver library: its entry and its case table.
#pragma once

#include <span>

#include "zel_check/case.hpp"

namespace zel_driver {

/// Hands the case table to the case runner; returns only when every selected case passed.
void main();

/// The self-check's case table, in byte order of the case names.
[[nodiscard]] std::span<const zel_check::Case> self_check_cases() noexcept;

}  // namespace zel_driver
