/*
 * A queue of case positions shared by a runner and a worker process. A single atomic word holds
 * the head, the tail and an `ASLEEP` flag, so every change is one compare-exchange. The runner
 * writes slots past the tail, publishes them with `append`, and can withdraw unread ones with
 * `take_back`. The worker claims slots from the head with `take` and marks itself asleep with
 * `sleep_if_empty`. `SharedPage` maps one anonymous shared region holding a stop flag followed by
 * the queues.
 */
#include "exec/case_queue.hpp"

#include <sys/mman.h>

#include <memory>
#include <new>

namespace zel_check::detail {

// Returns how many positions were queued and whether the worker was asleep before this append, so
// the caller knows to wake it. The release ordering makes the slot writes visible to a worker that
// loads the word with acquire. For example, if the queue is two short of `MAX_QUEUED` and five
// positions are given, only the first two are queued.
CaseQueue::Appended CaseQueue::append(std::span<const std::uint64_t> positions) noexcept {
  std::uint64_t word = word_.load(std::memory_order_relaxed);
  for (;;) {
    // Only the runner moves the tail, so the slots past it are its own to write; the ring's
    // half that is never queued keeps them clear of the slot the worker is reading.
    const std::uint64_t end = tail(word);
    // Room is clamped at zero should the distance ever reach or pass `MAX_QUEUED`.
    const std::size_t room =
        MAX_QUEUED - std::min<std::size_t>(MAX_QUEUED, distance(head(word), end));
    const std::size_t count = std::min(room, positions.size());
    for (std::size_t i = 0; i < count; ++i) {
      ring_[(end + i) % CAPACITY] = positions[i];
    }
    // When the compare-exchange fails, `word` holds the current value and the slots are rewritten
    // from the new tail. `ASLEEP` is not or-ed into the new word, unlike in `take_back`.
    if (word_.compare_exchange_weak(word, make_word(head(word), end + count),
                                    std::memory_order_release, std::memory_order_relaxed)) {
      return {count, (word & ASLEEP) != 0};
    }
  }
}

// Withdraws up to `count` positions the worker has not yet taken by moving the tail back. `ASLEEP`
// is kept, and 0 is returned when nothing is queued. Relaxed ordering is enough because nothing
// new is published.
std::size_t CaseQueue::take_back(std::size_t count) noexcept {
  std::uint64_t word = word_.load(std::memory_order_relaxed);
  for (;;) {
    const std::size_t taken = std::min<std::size_t>(count, distance(head(word), tail(word)));
    if (taken == 0 || word_.compare_exchange_weak(
                          word, make_word(head(word), tail(word) - taken) | (word & ASLEEP),
                          std::memory_order_relaxed, std::memory_order_relaxed)) {
      return taken;
    }
  }
}

CaseQueue::Counters CaseQueue::counters() const noexcept {
  const std::uint64_t word = word_.load(std::memory_order_acquire);
  // Each counter is cut to its low 32 bits.
  return {static_cast<std::uint32_t>(head(word)), static_cast<std::uint32_t>(tail(word))};
}

std::optional<std::uint64_t> CaseQueue::take() noexcept {
  std::uint64_t word = word_.load(std::memory_order_acquire);
  while (head(word) != tail(word)) {
    // Claims the head slot only by winning the exchange, so no slot is taken twice; the slot is
    // read after that.
    if (word_.compare_exchange_weak(word, make_word(head(word) + 1, tail(word)),
                                    std::memory_order_acquire, std::memory_order_acquire)) {
      // The slot is the worker's now: the runner writes only past the tail, and queues no more
      // than half the ring.
      return ring_[head(word) % CAPACITY];
    }
  }
  return std::nullopt;
}

bool CaseQueue::sleep_if_empty() noexcept {
  std::uint64_t word = word_.load(std::memory_order_acquire);
  // The flag is set only in the same exchange that sees the queue still empty. If an append comes
  // in first, the exchange fails, the loop ends and the function returns false; an append after
  // the flag is set reports the sleeper.
  while (head(word) == tail(word)) {
    if (word_.compare_exchange_weak(word, word | ASLEEP, std::memory_order_acquire,
                                    std::memory_order_acquire)) {
      return true;
    }
  }
  return false;
}

static_assert(std::atomic<std::uint64_t>::is_always_lock_free,
              "processes share the queue's word: it must not need a lock");

// The page: the stop flag, then the queues.
constexpr std::size_t QUEUES_OFFSET = 64;
// The stop flag must fit before the queues, and the queues must start on their own alignment.
static_assert(sizeof(std::atomic<std::uint8_t>) <= QUEUES_OFFSET &&
              QUEUES_OFFSET % alignof(CaseQueue) == 0);

SharedPage::SharedPage(std::size_t slots) noexcept
    : bytes_(QUEUES_OFFSET + (slots * sizeof(CaseQueue))) {
  void* const page =
      ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  // On a failed mapping `stop_` stays null, and the stop methods and the destructor then do
  // nothing.
  if (page == MAP_FAILED) {
    return;
  }
  auto* const bytes = static_cast<std::byte*>(page);
  // Creates the flag, cleared, in the mapped memory; it sits at the start of the mapping, so its
  // address is also the one `munmap` is given.
  stop_ = std::construct_at(reinterpret_cast<std::atomic<std::uint8_t>*>(bytes), 0);
  queues_ = reinterpret_cast<CaseQueue*>(bytes + QUEUES_OFFSET);
  // Default-constructs each queue in place.
  std::uninitialized_default_construct_n(queues_, slots);
}

SharedPage::~SharedPage() {
  if (stop_ != nullptr) {
    ::munmap(stop_, bytes_);
  }
}

void SharedPage::stop() noexcept {
  if (stop_ != nullptr) {
    // Relaxed ordering: the flag orders no other data.
    stop_->store(1, std::memory_order_relaxed);
  }
}

void SharedPage::clear_stop() noexcept {
  if (stop_ != nullptr) {
    stop_->store(0, std::memory_order_relaxed);
  }
}

bool SharedPage::stopped() const noexcept {
  return stop_ != nullptr && stop_->load(std::memory_order_relaxed) != 0;
}

CaseQueue& SharedPage::queue(std::size_t slot) const noexcept {
  return queues_[slot];  // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
}

}  // namespace zel_check::detail
