#include "os/reaping.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace zel_check::detail {

void become_subreaper() noexcept { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

namespace {

// Whether the process `pid` is on its way out: SIGKILL is pending for it (it cannot be caught),
// or it is exiting. Read from /proc; false when it cannot be read.
bool dying(pid_t pid) noexcept {
  std::array<char, 64> path{};
  std::array<char, 4096> text{};
  // The file's first bytes, ended by a null character.
  const auto read_file = [&](const char* name) -> std::string_view {
    std::snprintf(path.data(), path.size(), "/proc/%d/%s", static_cast<int>(pid), name);
    const int fd = ::open(path.data(), O_RDONLY | O_CLOEXEC);
    const ssize_t count = fd < 0 ? 0 : ::read(fd, text.data(), text.size() - 1);
    if (fd >= 0) {
      ::close(fd);
    }
    const auto size = static_cast<std::size_t>(std::max<ssize_t>(count, 0));
    text.at(size) = '\0';
    return {text.data(), size};
  };
  // The flags are the ninth field of `stat`, the sixth after the name, which ends with the
  // last ')' whatever it holds.
  constexpr unsigned long PF_EXITING = 0x4;  // NOLINT(google-runtime-int): the kernel's flag word
  const std::string_view stat = read_file("stat");
  if (const std::size_t name_end = stat.rfind(')'); name_end != std::string_view::npos) {
    unsigned long flags = 0;  // NOLINT(google-runtime-int): what %lu reads
    if (std::sscanf(stat.data() + name_end + 1, " %*c %*d %*d %*d %*d %*d %lu", &flags) == 1 &&
        (flags & PF_EXITING) != 0) {
      return true;
    }
  }
  // Pending signals, of the thread and of the process, as hexadecimal masks; SIGKILL is bit 8.
  const std::string_view status = read_file("status");
  const std::array fields{std::string_view("\nSigPnd:"), std::string_view("\nShdPnd:")};
  return std::ranges::any_of(fields, [&](std::string_view field) {
    const std::size_t at = status.find(field);
    return at != std::string_view::npos &&
           (std::strtoull(status.data() + at + field.size(), nullptr, 16) &
            (1ULL << (SIGKILL - 1))) != 0;
  });
}

void reap(pid_t pid) noexcept {
  while (::waitpid(pid, nullptr, __WALL) < 0 && errno == EINTR) {
  }
}

}  // namespace

LeftProcesses reap_left_processes() noexcept {
  // Reaps what ended; done when none is left, or some still run.
  for (;;) {
    const pid_t pid = ::waitpid(-1, nullptr, WNOHANG | __WALL);
    if (pid < 0 && errno == EINTR) {
      continue;
    }
    if (pid < 0) {
      return {};  // ECHILD: there are none
    }
    if (pid == 0) {
      break;
    }
  }
  // Some still run: each thread's children, by their process group. Where /proc cannot tell,
  // they count as in the group, which the runner kills.
  LeftProcesses left;
  bool seen = false;
  const pid_t group = ::getpgrp();
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* task = ::readdir(tasks)) {
      if (task->d_name[0] == '.') {
        continue;
      }
      const std::string path = "/proc/self/task/" + std::string(task->d_name) + "/children";
      std::vector<pid_t> children;
      if (std::FILE* file = std::fopen(path.c_str(), "re")) {
        long child = 0;  // NOLINT(google-runtime-int): what %ld reads
        while (std::fscanf(file, "%ld", &child) == 1) {
          children.push_back(static_cast<pid_t>(child));
        }
        std::fclose(file);
      }
      for (const pid_t child : children) {
        seen = true;
        if (dying(child)) {
          reap(child);  // it was ending as the case ended: nothing was left
        } else if (::getpgid(child) == group) {
          // Stopped by its id, which stays its own until it is reaped here, so that it cannot
          // leave the group (`setsid`) between being counted and being stopped.
          ::kill(child, SIGKILL);
          reap(child);
          ++left.in_group;
        } else {
          ++left.escaped;
        }
      }
    }
    ::closedir(tasks);
  }
  if (!seen) {
    left.in_group = 1;
  }
  return left;
}

DefaultSignal::DefaultSignal(int signal) noexcept : signal_(signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_, &action, &saved_);
  sigset_t only{};
  sigemptyset(&only);
  sigaddset(&only, signal_);
  ::pthread_sigmask(SIG_UNBLOCK, &only, &saved_mask_);
}

DefaultSignal::~DefaultSignal() {
  ::sigaction(signal_, &saved_, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
}

}  // namespace zel_check::detail
