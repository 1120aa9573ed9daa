// The cases the runner hands its workers, in a page of memory they share: the runner's side
// queues and takes back, the worker's side takes. Reading a worker's output is not here
// (worker_stream.hpp), nor what a worker runs (child_bodies.hpp).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace zel_check::detail {

/// The cases the runner hands one worker, in memory they share: a ring of case positions that
/// the runner fills at its tail and the worker takes from at its head. Each move is one
/// compare-and-swap of one word that holds the head, the tail and whether the worker sleeps, so
/// that the runner can take back the cases the worker has not started without a system call and
/// without racing the worker as it starts one. A worker with nothing queued sleeps on a read of
/// its command socket, and the runner writes a byte there only when it queues cases for a
/// sleeping worker.
class CaseQueue {
 public:
  static constexpr std::size_t CAPACITY = 1024;
  /// The most cases queued at once: half the ring, so that the runner never writes the slot of
  /// a case the worker is taking.
  static constexpr std::size_t MAX_QUEUED = CAPACITY / 2;

  /// Empties it, for a new worker.
  void reset() noexcept { word_.store(0, std::memory_order_relaxed); }

  // The runner's side.

  // The runner's side. The queue is in memory that the worker's cases can write: every count it
  // gives the runner is to be checked against what the runner knows it queued.

  struct Appended {
    std::size_t count = 0;  ///< how many of the positions were queued, from the first
    bool wake = false;      ///< the worker sleeps and is to be woken
  };
  /// Adds `positions` at the tail. Those that would queue more than `MAX_QUEUED` are left out,
  /// so that the ring stays whole: the dispatcher never holds more than that many cases on a
  /// slot, running one included.
  [[nodiscard]] Appended append(std::span<const std::uint64_t> positions) noexcept;
  /// Takes back up to `count` of the cases not started, the last first; how many it took.
  [[nodiscard]] std::size_t take_back(std::size_t count) noexcept;

  /// The queue's counters, modulo 2^31: how many cases the worker has taken since `reset`, and
  /// how many were queued.
  struct Counters {
    std::uint32_t taken = 0;
    std::uint32_t queued = 0;
  };
  [[nodiscard]] Counters counters() const noexcept;

  // The worker's side.

  /// The next case's position, which counts as taken from now; none when nothing is queued.
  [[nodiscard]] std::optional<std::uint64_t> take() noexcept;
  /// When nothing is queued, marks the worker asleep and returns true: it is to wait for a
  /// wake-up. False when cases came meanwhile.
  [[nodiscard]] bool sleep_if_empty() noexcept;

  /// The distance from `from` to `to` on the queue's counters, which wrap at 2^31.
  [[nodiscard]] static constexpr std::uint32_t distance(std::uint64_t from, std::uint64_t to) {
    return static_cast<std::uint32_t>((to - from) & COUNTER_MASK);
  }

 private:
  static constexpr std::uint64_t COUNTER_MASK = (std::uint64_t{1} << 31U) - 1;
  static constexpr unsigned TAIL_SHIFT = 32;
  static constexpr std::uint64_t ASLEEP = std::uint64_t{1} << 63U;

  static std::uint64_t head(std::uint64_t word) noexcept { return word & COUNTER_MASK; }
  static std::uint64_t tail(std::uint64_t word) noexcept {
    return (word >> TAIL_SHIFT) & COUNTER_MASK;
  }
  static std::uint64_t make_word(std::uint64_t head, std::uint64_t tail) noexcept {
    return (head & COUNTER_MASK) | ((tail & COUNTER_MASK) << TAIL_SHIFT);
  }

  std::atomic<std::uint64_t> word_{0};
  std::array<std::uint64_t, CAPACITY> ring_{};
};

/// A page the runner shares with the workers it forks: the flag that stops them all, and one
/// case queue for each worker slot.
class SharedPage {
 public:
  explicit SharedPage(std::size_t slots) noexcept;
  SharedPage(const SharedPage&) = delete;
  SharedPage& operator=(const SharedPage&) = delete;
  ~SharedPage();

  /// Whether the memory could be shared; without it no worker can run.
  [[nodiscard]] bool shared() const noexcept { return stop_ != nullptr; }

  /// From now on no worker that stops on a failure starts a case.
  void stop() noexcept;
  /// Undoes `stop`.
  void clear_stop() noexcept;
  [[nodiscard]] bool stopped() const noexcept;
  [[nodiscard]] CaseQueue& queue(std::size_t slot) const noexcept;

 private:
  std::size_t bytes_ = 0;
  /// The page's start: the stop flag, a byte rather than a `bool`, since a case may write any
  /// value there and a `bool` read as other than 0 or 1 is undefined.
  std::atomic<std::uint8_t>* stop_ = nullptr;
  CaseQueue* queues_ = nullptr;
};

// ---- The worker's side ----

}  // namespace zel_check::detail
