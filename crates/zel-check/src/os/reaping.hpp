// The ends of processes: what a child left running when it ended, becoming the reaper of
// orphans, and SIGCHLD's action while children are supervised.
#pragma once

#include <signal.h>

#include <cstddef>

namespace zel_check::detail {

/// The processes a case left running when it ended.
struct LeftProcesses {
  std::size_t in_group = 0;  ///< those in its process group, which were stopped
  std::size_t escaped = 0;   ///< those that had left it (`setsid`): running, out of reach

  friend constexpr bool operator==(const LeftProcesses&, const LeftProcesses&) = default;
};

/// In the process of a case, once it ended: the processes it left running. Reaps those that
/// ended, and waits for those already on their way out (killed, exiting). Those still in its
/// process group are killed here and reaped, so that none slips out of the group after it was
/// counted; those that left the group (`setsid`) are counted and left running. Call it only
/// where the case's process is a subreaper (`become_subreaper`), so that what it started and
/// left is its child.
[[nodiscard]] LeftProcesses reap_left_processes() noexcept;

/// Makes this process the reaper of the orphans among its descendants.
void become_subreaper() noexcept;

/// While it lives, `signal` has its default action and is not blocked in the calling thread,
/// whatever the program set; restores both after. The runner learns each child's end only so
/// with SIGCHLD.
class DefaultSignal {
 public:
  explicit DefaultSignal(int signal) noexcept;
  DefaultSignal(const DefaultSignal&) = delete;
  DefaultSignal& operator=(const DefaultSignal&) = delete;
  ~DefaultSignal();

 private:
  int signal_;
  struct sigaction saved_ {};
  sigset_t saved_mask_{};
};

}  // namespace zel_check::detail
