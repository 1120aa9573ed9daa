// Interrupts of a run: SIGINT, SIGTERM and SIGHUP while cases run.
//
//   InterruptScope scope(threads);          // catches the signals until it is destroyed
//   ... poll on scope.wake_fd() beside the children; each child's group is registered ...
//   if (const int signal = InterruptScope::caught()) { stop the children; report; }
//
// The first signal is only noted, so that the run can stop its children and report what
// finished. A second SIGINT ends the process at once: the handler kills the groups of the
// running children and then lets SIGINT end the process. The handler interrupts the system call
// it arrives in (no SA_RESTART), so that a runner blocked writing its report to a full pipe
// notices the interrupt; the threads that run cases in the runner's own process block the
// signals, so that only the runner's calls see it.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>

namespace zel_check::detail {

class InterruptScope {
 public:
  /// Catches the signals; up to `group_capacity` child groups can be registered.
  explicit InterruptScope(std::size_t group_capacity);
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
  /// Restores the signal handling that was in place before.
  ~InterruptScope();

  /// Readable once a signal was caught; -1 when no pipe could be made (then check `caught` at
  /// a short tick). Once readable it stays so: a run looks at it until it saw the signal.
  [[nodiscard]] int wake_fd() const noexcept;
  /// The first signal caught in the current scope, or 0; after the scope ended, the one caught in
  /// it, until the next scope begins.
  [[nodiscard]] static int caught() noexcept;
  /// Whether a signal was caught and the run has not yet answered it by stopping its cases (or
  /// holding them): until then its report waits rather than block the run on a full pipe.
  [[nodiscard]] static bool unanswered() noexcept;
  /// The run answered the signal it caught.
  static void answer() noexcept;

  /// The group of a running child, to be killed by a second SIGINT; false when the table is full.
  [[nodiscard]] bool add_group(pid_t group) noexcept;
  void remove_group(pid_t group) noexcept;

  /// The signals it catches, and SIGWINCH, for a thread that is to leave them to the runner's.
  [[nodiscard]] static sigset_t signals() noexcept;

 private:
  std::unique_ptr<struct InterruptState> state_;
};

}  // namespace zel_check::detail
