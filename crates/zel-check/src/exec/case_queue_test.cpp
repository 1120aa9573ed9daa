#include "exec/case_queue.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zel_check::detail {
namespace {

TEST(CaseQueue, TheWorkerTakesInOrderAndTheRunnerTakesBackOnlyWhatWasNotTaken) {
  CaseQueue queue;
  const std::array<std::uint64_t, 4> cases{10, 11, 12, 13};
  EXPECT_FALSE(queue.append(cases).wake);
  EXPECT_EQ(queue.take(), std::optional<std::uint64_t>(10));
  EXPECT_EQ(queue.counters().taken, 1U);
  // Three not taken: two come back, the last first; one stays for the worker.
  EXPECT_EQ(queue.take_back(2), 2U);
  EXPECT_EQ(queue.take(), std::optional<std::uint64_t>(11));
  EXPECT_EQ(queue.take_back(5), 0U);
  EXPECT_EQ(queue.take(), std::nullopt);
  // What the runner queues next takes the places of those it took back.
  const std::array<std::uint64_t, 1> later{20};
  EXPECT_FALSE(queue.append(later).wake);
  EXPECT_EQ(queue.take(), std::optional<std::uint64_t>(20));
  EXPECT_EQ(queue.counters().taken, 3U);
}

TEST(CaseQueue, AWorkerSleepsOnlyOnAnEmptyQueueAndIsWokenByTheNextCases) {
  CaseQueue queue;
  EXPECT_TRUE(queue.sleep_if_empty());
  const std::array<std::uint64_t, 1> one{7};
  EXPECT_TRUE(queue.append(one).wake);   // it sleeps: to be woken
  EXPECT_FALSE(queue.sleep_if_empty());  // a case came: no sleep
  EXPECT_FALSE(queue.append(one).wake);  // it is awake
  EXPECT_EQ(queue.take(), std::optional<std::uint64_t>(7));
  EXPECT_EQ(queue.take(), std::optional<std::uint64_t>(7));
  EXPECT_EQ(queue.take(), std::nullopt);
}

TEST(CaseQueue, HoldsNoMoreThanItsLimitAndGoesRoundTheRing) {
  CaseQueue queue;
  std::vector<std::uint64_t> many(CaseQueue::MAX_QUEUED + 5);
  for (std::size_t i = 0; i < many.size(); ++i) {
    many[i] = i;
  }
  EXPECT_EQ(queue.append(many).count, CaseQueue::MAX_QUEUED);
  EXPECT_EQ(queue.take_back(many.size()), CaseQueue::MAX_QUEUED);
  // Round the ring several times, a few cases at a time.
  std::uint64_t next = 0;
  for (std::size_t round = 0; round < 5 * CaseQueue::CAPACITY / 3; ++round) {
    ASSERT_EQ(queue.append(std::span(many).subspan(next % 500, 3)).count, 3U);
    for (std::uint64_t i = 0; i < 3; ++i) {
      ASSERT_EQ(queue.take(), std::optional<std::uint64_t>((next % 500) + i)) << round;
    }
    next += 3;
  }
  EXPECT_EQ(queue.counters().taken, next % (std::uint64_t{1} << 31U));
  EXPECT_EQ(queue.counters().queued, queue.counters().taken);
  EXPECT_EQ(CaseQueue::distance((std::uint64_t{1} << 31U) - 2, 3), 5U);  // across the wrap
}

}  // namespace
}  // namespace zel_check::detail
