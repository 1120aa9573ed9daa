// What this process may use: the threads that share it, and how many children its limit of
// open files allows.
#pragma once

#include <cstddef>
#include <optional>

namespace zel_check::detail {

/// How many threads run in this process besides the calling one; none when /proc cannot tell.
[[nodiscard]] std::optional<std::size_t> other_threads() noexcept;

/// How many children may run at once within this process's limit of open files, given the
/// descriptors open now, and that limit.
struct DescriptorBudget {
  std::size_t children = 0;
  std::size_t open_files_limit = 0;
};
/// What a running child holds in the runner: its pidfd and the runner's ends of its two pipes.
inline constexpr std::size_t CHILD_DESCRIPTORS = 3;
/// The budget when each child takes `per_child` descriptors.
[[nodiscard]] DescriptorBudget descriptor_budget(
    std::size_t per_child = CHILD_DESCRIPTORS) noexcept;

}  // namespace zel_check::detail
