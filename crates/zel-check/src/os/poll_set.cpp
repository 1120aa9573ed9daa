/*
 * Builds the poll entries for one wait, with the wake pipe first, while narrowing the timeout to
 * the nearest tick or deadline; `wait` then polls once.
 */
#include "os/poll_set.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

namespace zel_check::detail {

PollSet::PollSet(std::vector<pollfd>& entries, int wake_fd) : entries_(entries) {
  // The vector is reused across waits, so the previous round's entries are dropped first.
  entries_.clear();
  if (wake_fd >= 0) {
    entries_.push_back({wake_fd, POLLIN, 0});
  } else if (wake_fd != NO_WAKE) {
    // A wake_fd of -1 means no pipe, so the interrupt flag is checked at each tick.
    wait_ = TICK;
  }
}

void PollSet::add(ChildProcess& child) {
  child.add_poll_entries(entries_);
  if (child.needs_tick()) {
    wait_ = std::min(wait_, TICK);
  }
}

void PollSet::add(int fd) {
  if (fd >= 0) {
    entries_.push_back({fd, POLLIN, 0});
  } else {
    wait_ = std::min(wait_, TICK);
  }
}

void PollSet::until(std::chrono::steady_clock::time_point deadline) noexcept {
  // Measured against the time the set was built; a past deadline gives 0, and 2.3 ms left rounds
  // up to 3 so the wait never ends early.
  wait_ = std::min(wait_, std::max(std::chrono::milliseconds(0),
                                   std::chrono::ceil<std::chrono::milliseconds>(deadline - now_)));
}

void PollSet::wait() {
  // The untouched maximum means no deadline and blocks until something is ready; other waits are
  // capped at INT_MAX milliseconds.
  const int wait_ms =
      wait_ == std::chrono::milliseconds::max()
          ? -1
          : static_cast<int>(std::min<std::chrono::milliseconds::rep>(wait_.count(), INT_MAX));
  if (::poll(entries_.data(), entries_.size(), wait_ms) < 0 && errno != EINTR) {
    throw std::system_error(errno, std::generic_category(), "poll");
  }
}

}  // namespace zel_check::detail
