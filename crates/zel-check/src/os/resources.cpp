#include "os/resources.hpp"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>

namespace zel_check::detail {

std::optional<std::size_t> other_threads() noexcept {
  // ThreadSanitizer starts a thread of its own once the program started one; it holds none of
  // the program's locks.
#ifdef __SANITIZE_THREAD__
  constexpr std::size_t OWN_THREADS = 2;
#else
  constexpr std::size_t OWN_THREADS = 1;
#endif
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) {
    return std::nullopt;
  }
  std::size_t count = 0;
  while (const dirent* task = ::readdir(tasks)) {
    count += task->d_name[0] != '.' ? 1 : 0;
  }
  ::closedir(tasks);
  return count - std::min(count, OWN_THREADS);
}

DescriptorBudget descriptor_budget(std::size_t per_child) noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return {SIZE_MAX, SIZE_MAX};
  }
  const auto open_files_limit = static_cast<std::size_t>(limit.rlim_cur);
  // The descriptors open now, read from /proc; where it cannot be read, a generous guess.
  std::size_t open = 64;
  if (DIR* directory = ::opendir("/proc/self/fd")) {
    open = 0;
    while (const dirent* entry = ::readdir(directory)) {
      open += entry->d_name[0] != '.' ? 1 : 0;
    }
    ::closedir(directory);
  }
  // Starting a child needs its ends of the pipes for a moment, and the runner's interrupt pipe
  // takes two.
  constexpr std::size_t SPARE = 8;
  const std::size_t free = open_files_limit - std::min(open_files_limit, open + SPARE);
  return {std::max<std::size_t>(1, free / std::max<std::size_t>(1, per_child)), open_files_limit};
}

}  // namespace zel_check::detail
