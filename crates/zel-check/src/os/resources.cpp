#include "os/resources.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string>

namespace zel_check::detail {
namespace {

// `text` without the white space around it.
constexpr std::string_view trimmed(std::string_view text) noexcept {
  constexpr std::string_view SPACE = " \t\n";
  const std::size_t first = text.find_first_not_of(SPACE);
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(SPACE) - first + 1);
}

// `text` as a whole decimal number; none when it is anything else.
std::optional<std::int64_t> whole_number(std::string_view text) noexcept {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// The CPUs `quota` of every `period` allows, rounded up; none unless both are above zero.
std::optional<std::size_t> quota_cpus(std::optional<std::int64_t> quota,
                                      std::optional<std::int64_t> period) noexcept {
  if (!quota || !period || *quota <= 0 || *period <= 0) {
    return std::nullopt;
  }
  return static_cast<std::size_t>((*quota / *period) + (*quota % *period != 0 ? 1 : 0));
}

// A small file whole (a cgroup's setting); none when it cannot be read.
std::optional<std::string> read_small_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  std::array<char, 256> buffer{};
  const ssize_t got = ::read(fd, buffer.data(), buffer.size());
  ::close(fd);
  if (got < 0) {
    return std::nullopt;
  }
  return std::string(buffer.data(), static_cast<std::size_t>(got));
}

// The CPUs of this process's affinity mask; none when the kernel does not say.
std::optional<std::size_t> affinity_cpus() noexcept {
  // The mask is as large as the kernel's CPU numbers go: grown until the kernel takes it.
  for (std::size_t cpus = CPU_SETSIZE; cpus <= std::size_t{1} << 20U; cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) {
      return std::nullopt;
    }
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    std::optional<std::size_t> count;
    const bool taken = ::sched_getaffinity(0, size, set) == 0;
    if (taken) {
      count = static_cast<std::size_t>(CPU_COUNT_S(size, set));
    }
    CPU_FREE(set);
    if (taken || errno != EINVAL) {
      return count;
    }
  }
  return std::nullopt;
}

// The least CPU quota of this process's cgroup and those above it; none when none sets one.
std::optional<std::size_t> cgroup_cpus() {
  const std::optional<std::string> membership = read_small_file("/proc/self/cgroup");
  if (!membership) {
    return std::nullopt;
  }
  std::optional<std::size_t> least;
  const auto take = [&](std::optional<std::size_t> limit) {
    if (limit && (!least || *limit < *least)) {
      least = limit;
    }
  };
  // Each line is "ID:CONTROLLERS:PATH": "0::PATH" in cgroup v2, "N:cpu,cpuacct:PATH" in v1.
  // Each directory from the process's own up to the hierarchy's root may set a quota.
  std::string_view lines = *membership;
  while (!lines.empty()) {
    const std::size_t end = std::min(lines.find('\n'), lines.size());
    const std::string_view line = lines.substr(0, end);
    lines.remove_prefix(std::min(end + 1, lines.size()));
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first == std::string_view::npos ? 0 : first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) {
      continue;
    }
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    std::string path(line.substr(second + 1));
    const bool v2 = line.substr(0, first) == "0" && controllers.empty();
    bool cpu = false;
    for (std::string_view rest = controllers; !rest.empty() && !cpu;) {
      const std::size_t comma = std::min(rest.find(','), rest.size());
      cpu = rest.substr(0, comma) == "cpu";
      rest.remove_prefix(std::min(comma + 1, rest.size()));
    }
    if (!v2 && !cpu) {
      continue;
    }
    const std::string root = v2 ? "/sys/fs/cgroup" : "/sys/fs/cgroup/cpu";
    for (;;) {
      const std::string directory = root + (path == "/" ? "" : path);
      if (v2) {
        const auto cpu_max = read_small_file(directory + "/cpu.max");
        take(cpu_max ? cpu_max_limit(*cpu_max) : std::nullopt);
      } else {
        const auto quota = read_small_file(directory + "/cpu.cfs_quota_us");
        const auto period = read_small_file(directory + "/cpu.cfs_period_us");
        take(quota && period ? cfs_quota_limit(*quota, *period) : std::nullopt);
      }
      const std::size_t slash = path.rfind('/');
      if (path.empty() || path == "/" || slash == std::string::npos) {
        break;
      }
      path.resize(slash == 0 ? 1 : slash);
    }
  }
  return least;
}

}  // namespace

std::optional<std::size_t> cpu_max_limit(std::string_view cpu_max) noexcept {
  const std::string_view text = trimmed(cpu_max);
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) {
    return std::nullopt;
  }
  return quota_cpus(whole_number(text.substr(0, space)), whole_number(text.substr(space + 1)));
}

std::optional<std::size_t> cfs_quota_limit(std::string_view quota_us,
                                           std::string_view period_us) noexcept {
  return quota_cpus(whole_number(trimmed(quota_us)), whole_number(trimmed(period_us)));
}

std::size_t available_cpus() {
  std::size_t cpus = affinity_cpus().value_or(0);
  if (cpus == 0) {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    cpus = online > 0 ? static_cast<std::size_t>(online) : 1;
  }
  return std::max<std::size_t>(1, std::min(cpus, cgroup_cpus().value_or(cpus)));
}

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
