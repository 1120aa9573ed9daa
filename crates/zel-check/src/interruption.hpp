// Interrupts of a run: SIGINT, SIGTERM and SIGHUP while cases run.
//
//   InterruptScope scope(threads);          // catches the signals until it is destroyed
//   ... poll on scope.wake_fd() beside the children; scope.add_group(pid) for each child ...
//   if (const int signal = InterruptScope::caught()) { stop the children; report; }
//
// The first signal is only noted, so that the run can stop its children and report what
// finished. A second SIGINT ends the process at once: the handler kills the groups of the
// running children and then lets SIGINT end the process.
#pragma once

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
  /// a short tick).
  [[nodiscard]] int wake_fd() const noexcept;
  /// The first signal caught in the current scope, or 0.
  [[nodiscard]] static int caught() noexcept;
  /// Empties the wake pipe.
  void clear_wake() const noexcept;

  /// The group of a running child, to be killed by a second SIGINT.
  void add_group(pid_t group) noexcept;
  void remove_group(pid_t group) noexcept;

 private:
  std::unique_ptr<struct InterruptState> state_;
};

}  // namespace zel_check::detail
