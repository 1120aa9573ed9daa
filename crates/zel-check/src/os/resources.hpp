// What this process may use: the CPUs it may run on, the threads that share it, and how many
// children its limit of open files allows.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace zel_check::detail {

/// How many CPUs this process may run on: those of its affinity mask, no more than its cgroup's
/// CPU quota allows (rounded up); at least 1.
[[nodiscard]] std::size_t available_cpus();

/// The CPUs a cgroup v2 `cpu.max` ("QUOTA PERIOD", or "max PERIOD" for none) allows, rounded up;
/// none when it sets no limit or cannot be read.
[[nodiscard]] std::optional<std::size_t> cpu_max_limit(std::string_view cpu_max) noexcept;
/// The same from cgroup v1's `cpu.cfs_quota_us` (-1 for none) and `cpu.cfs_period_us`.
[[nodiscard]] std::optional<std::size_t> cfs_quota_limit(std::string_view quota_us,
                                                         std::string_view period_us) noexcept;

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
