// The wait of a poll loop: on a wake pipe, child processes and other descriptors, up to the
// nearest deadline. What to wait on and until when is the caller's to say.
#pragma once

#include <poll.h>

#include <chrono>
#include <vector>

#include "os/child_process.hpp"

namespace zel_check::detail {

/// What a run's poll loop waits on: its wake pipe and its children's pipes and ends, for no
/// longer than the nearest deadline.
///
///   PollSet poll(entries, interrupt.wake_fd());
///   for (child : children) { poll.add(child); poll.until(started + limit); }
///   poll.wait();  // then child.update(entries) for each
class PollSet {
 public:
  /// How often to look at children whose end no pidfd announces, and at the interrupt flag when
  /// there is no wake pipe (`wake_fd` -1).
  static constexpr std::chrono::milliseconds TICK{10};
  /// For `wake_fd`: the wait is not woken by an interrupt, which was seen already.
  static constexpr int NO_WAKE = -2;

  PollSet(std::vector<pollfd>& entries, int wake_fd);
  void add(ChildProcess& child);
  /// Waits for `fd` to be readable too; -1 adds a tick instead.
  void add(int fd);
  /// Wakes no later than `deadline`.
  void until(std::chrono::steady_clock::time_point deadline) noexcept;
  /// Waits until something is ready or the time is up; an interrupted wait is no error.
  void wait();

 private:
  std::vector<pollfd>& entries_;
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
  std::chrono::milliseconds wait_ = std::chrono::milliseconds::max();
};

}  // namespace zel_check::detail
