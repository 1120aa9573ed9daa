// Test support: a case table of passing, failing, throwing, ignored and expected-failure cases.
#pragma once

#include <span>

#include "zel_check/case.hpp"

namespace zel_check_testing {

/// The fixture table, in byte order of its names.
[[nodiscard]] std::span<const zel_check::Case> fixture_cases() noexcept;

}  // namespace zel_check_testing
