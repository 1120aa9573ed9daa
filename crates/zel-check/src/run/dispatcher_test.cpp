// The dispatcher's rules, shown through a scripted executor: no process, no thread, no clock but
// the durations the script gives. Each collect ends the case running on every slot, as the script
// says it ends, and starts the next one queued there.
#include "run/dispatcher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "os/reaping.hpp"
#include "zel_check/case.hpp"

namespace zel_check::detail {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using Clock = std::chrono::steady_clock;

void nothing() {}

// Sixteen cases, named by their position.
constexpr std::array ROWS{
    make_case<nothing>("c00"), make_case<nothing>("c01"), make_case<nothing>("c02"),
    make_case<nothing>("c03"), make_case<nothing>("c04"), make_case<nothing>("c05"),
    make_case<nothing>("c06"), make_case<nothing>("c07"), make_case<nothing>("c08"),
    make_case<nothing>("c09"), make_case<nothing>("c10"), make_case<nothing>("c11"),
    make_case<nothing>("c12"), make_case<nothing>("c13"), make_case<nothing>("c14"),
    make_case<nothing>("c15")};

std::vector<const Case*> first_cases(std::size_t count) {
  std::vector<const Case*> cases;
  cases.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    cases.push_back(&ROWS.at(i));
  }
  return cases;
}

// What the script says of the cases, and what the executor saw the dispatcher do.
struct Script {
  std::chrono::microseconds duration{1000};     ///< how long each case takes
  std::map<std::size_t, Status> ends;           ///< how a case ends; passed when not named
  std::map<std::size_t, std::size_t> collects;  ///< how many collects a case runs; 1 if not named
  /// Called at each collect before the cases end, with the number of the collect from 0.
  std::function<void(std::size_t)> at_collect;
  /// Cases whose first start comes back unstarted (a worker that was stopped as it began one).
  std::vector<std::size_t> returned_once;
  bool can_stop = true;
  bool queues = true;  ///< whether a slot holds cases behind its running one

  std::vector<std::string> calls;    ///< "assign 0 3", "take_back 1 2", "stop_starting", ...
  std::size_t most_running = 0;      ///< the most cases running at once
  std::size_t highest_slot = 0;      ///< the highest slot a case was assigned to
  std::vector<std::size_t> depths;   ///< by assign, how many cases its slot held after it
  std::size_t executors = 0;         ///< how many the dispatcher made
  std::vector<std::size_t> configs;  ///< the slots of each config
};

class ScriptedExecutor final : public Executor {
 public:
  ScriptedExecutor(Script& script, const ExecutorConfig& config, EventSink& events)
      : Executor(events), script_(script), slots_(config.slots) {
    ++script.executors;
    script.configs.push_back(config.slots);
  }

  [[nodiscard]] bool queues() const noexcept override { return script_.queues; }
  [[nodiscard]] bool open(std::size_t /*slot*/) const noexcept override { return true; }

  std::expected<void, std::string> assign(std::size_t slot, std::size_t index) override {
    script_.calls.push_back("assign " + std::to_string(slot) + ' ' + std::to_string(index));
    script_.highest_slot = std::max(script_.highest_slot, slot);
    std::deque<std::size_t>& queue = slots_.at(slot);
    queue.push_back(index);
    script_.depths.push_back(queue.size());
    if (queue.size() == 1) {
      start(slot);
    }
    return {};
  }

  void take_back(std::size_t slot, std::size_t count) override {
    script_.calls.push_back("take_back " + std::to_string(slot) + ' ' + std::to_string(count));
    std::deque<std::size_t>& queue = slots_[slot];
    const std::size_t kept = std::max<std::size_t>(1, queue.size() - std::min(count, queue.size()));
    for (std::size_t i = kept; i < queue.size(); ++i) {
      events_.push_back({CaseEvent::Kind::Returned, queue[i], slot, {}, {}});
    }
    queue.resize(std::min(queue.size(), kept));
  }

  void stop_starting() override { script_.calls.emplace_back("stop_starting"); }

  void add_poll_entries(PollSet& poll) override { poll.until(Clock::now()); }

  void collect(std::span<const pollfd> /*entries*/) override {
    if (script_.at_collect) {
      script_.at_collect(collects_);
    }
    ++collects_;
    for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
      std::deque<std::size_t>& queue = slots_[slot];
      if (queue.empty()) {
        continue;
      }
      const std::size_t index = queue.front();
      if (++ran_ < (script_.collects.contains(index) ? script_.collects.at(index) : 1)) {
        continue;
      }
      ran_ = 0;
      queue.pop_front();
      if (std::erase(script_.returned_once, index) != 0) {
        events_.push_back({CaseEvent::Kind::Returned, index, slot, {}, {}});
      } else {
        Outcome outcome;
        outcome.status = script_.ends.contains(index) ? script_.ends.at(index) : Status::Passed;
        outcome.duration = script_.duration;
        events_.push_back({CaseEvent::Kind::Ended, index, slot, Clock::now(), std::move(outcome)});
      }
      --running_;
      if (!queue.empty()) {
        start(slot);
      }
    }
  }

  void time_out(std::size_t /*index*/, double /*seconds*/) override {}
  [[nodiscard]] bool can_stop() const noexcept override { return script_.can_stop; }

  void stop_all(std::vector<std::size_t>& stopped) override {
    script_.calls.emplace_back("stop_all");
    for (std::deque<std::size_t>& queue : slots_) {
      if (!queue.empty()) {
        stopped.push_back(queue.front());
        --running_;
      }
      queue.clear();
    }
  }

 private:
  void start(std::size_t slot) {
    events_.push_back({CaseEvent::Kind::Started, slots_[slot].front(), slot, Clock::now(), {}});
    script_.most_running = std::max(script_.most_running, ++running_);
  }

  Script& script_;
  std::vector<std::deque<std::size_t>> slots_;
  std::size_t running_ = 0;
  std::size_t collects_ = 0;
  std::size_t ran_ = 0;  ///< collects the case of a slot that runs long has run so far
};

// What the dispatcher told its reporter, one line for each call.
class RecordingReporter final : public Reporter {
 public:
  explicit RecordingReporter(std::vector<std::string>& lines) : lines_(lines) {}
  void run_started(const RunStart& start) override {
    lines_.push_back("repetition " + std::to_string(start.repetition));
  }
  void case_started(const Case& row, Clock::time_point /*started*/) override {
    lines_.push_back("started " + std::string(row.name));
  }
  void case_returned(const Case& row) override {
    lines_.push_back("returned " + std::string(row.name));
  }
  void case_ended(const Case& row, const Outcome& outcome) override {
    lines_.push_back((outcome.status == Status::Failed ? "failed " : "ended ") +
                     std::string(row.name));
  }
  void run_stopped(const Stop& stop, std::span<const Case* const> stopped,
                   std::span<const Case* const> not_run) override {
    lines_.push_back("stopped by " + stop_text(stop) + ": " + std::to_string(stopped.size()) +
                     " stopped, " + std::to_string(not_run.size()) + " not run");
  }
  void run_ended(const RunEnd& end) override {
    lines_.push_back("run ended: " + std::to_string(end.counts.passed) + " passed, " +
                     std::to_string(end.counts.failed) + " failed");
  }

 private:
  std::vector<std::string>& lines_;
};

// How a scripted run went, and what its reporter was told.
struct Dispatched {
  Verdict verdict;
  std::vector<std::string> lines;

  // The lines that start with `prefix`.
  [[nodiscard]] std::vector<std::string> only(std::string_view prefix) const {
    std::vector<std::string> kept;
    std::ranges::copy_if(lines, std::back_inserter(kept),
                         [&](const std::string& line) { return line.starts_with(prefix); });
    return kept;
  }
};

Dispatched dispatch_scripted(Script& script, std::size_t cases, const Options& options,
                             std::span<const std::chrono::microseconds> durations = {},
                             std::optional<std::uint64_t> seed = std::nullopt) {
  const std::vector<const Case*> selection = first_cases(cases);
  Dispatched result;
  // SIGINT is caught by the run's interrupt scope however the test program was started (a
  // shell starts a background job with SIGINT ignored).
  const DefaultSignal interrupts(SIGINT);
  InterruptScope interrupt(0);
  const Execution execution{{}, [&](const ExecutorConfig& config, EventSink& events) {
                              return std::make_unique<ScriptedExecutor>(script, config, events);
                            }};
  RecordingReporter reporter(result.lines);
  result.verdict =
      dispatch({selection, 0, seed, durations}, options, reporter, interrupt, execution);
  return result;
}

Options with_threads(std::size_t threads) {
  Options options;
  options.threads = threads;
  return options;
}

TEST(Dispatcher, EachSlotStartsWithOneCaseAndHoldsMoreAsCasesProveQuick) {
  Script script;
  const Dispatched run = dispatch_scripted(script, 16, with_threads(2));
  ASSERT_GE(script.depths.size(), 3U);
  EXPECT_EQ(script.depths[0], 1U);
  EXPECT_EQ(script.depths[1], 1U);
  // Cases of 1 ms fit ten in the 10 ms a slot may hold ahead, once as many have proven so.
  EXPECT_GT(std::ranges::max(script.depths), 1U);
  EXPECT_LE(std::ranges::max(script.depths), 11U);
  EXPECT_EQ(run.only("ended").size(), 16U);
  EXPECT_FALSE(run.verdict.stop);
}

TEST(Dispatcher, ACaseLongerThanTheLookaheadGoesAlone) {
  Script script;
  script.duration = std::chrono::milliseconds(20);
  const Dispatched run = dispatch_scripted(script, 12, with_threads(3));
  EXPECT_EQ(std::ranges::max(script.depths), 1U);
  EXPECT_EQ(run.only("ended").size(), 12U);
}

TEST(Dispatcher, TheCasesOfKnownDurationStartLongestFirstThenTheRestInTableOrder) {
  // By position: c04 took longest, then c01 and c05 alike, then c02; the others are not known.
  using std::chrono::microseconds;
  constexpr microseconds UNKNOWN{-1};
  const std::vector<microseconds> durations{
      UNKNOWN,           microseconds{300}, microseconds{5}, UNKNOWN,
      microseconds{900}, microseconds{300}, UNKNOWN,         UNKNOWN};
  const auto started = [&](std::size_t threads, std::optional<std::uint64_t> seed,
                           std::span<const microseconds> known) {
    Script script;
    script.queues = false;
    return dispatch_scripted(script, durations.size(), with_threads(threads), known, seed)
        .only("started ");
  };
  EXPECT_THAT(started(2, std::nullopt, durations),
              ElementsAre("started c04", "started c01", "started c05", "started c02", "started c00",
                          "started c03", "started c06", "started c07"));
  // One thread runs in table order, and a shuffled run in its seed's order, durations or none.
  EXPECT_EQ(started(1, std::nullopt, durations), started(1, std::nullopt, {}));
  EXPECT_EQ(started(2, 7, durations), started(2, 7, {}));
  EXPECT_NE(started(2, 7, {}), started(2, std::nullopt, {}));
}

TEST(Dispatcher, NeverRunsMoreCasesThanSlots) {
  for (const bool queues : {false, true}) {
    for (const std::size_t threads : {1U, 2U, 5U}) {
      Script script;
      script.queues = queues;
      script.duration = std::chrono::microseconds(10);
      const Dispatched run = dispatch_scripted(script, 16, with_threads(threads));
      EXPECT_THAT(script.configs, ElementsAre(threads));
      EXPECT_EQ(script.highest_slot, threads - 1) << threads;
      EXPECT_EQ(script.most_running, threads) << threads;
      // An executor that runs one case at a time is handed a case only for an empty slot.
      if (!queues) {
        EXPECT_EQ(std::ranges::max(script.depths), 1U) << threads;
      }
      EXPECT_EQ(run.only("ended").size(), 16U) << threads;
    }
  }
}

TEST(Dispatcher, AnEmptySlotTakesBackHalfOfWhatAnotherHoldsOnceNoCaseWaits) {
  Script script;
  // The first case on slot 0 runs long, while slot 1 goes on: once every case was handed out,
  // slot 1 empties while slot 0 still holds cases behind its long one.
  script.collects[0] = 40;
  const Dispatched run = dispatch_scripted(script, 16, with_threads(2));
  std::vector<std::string> take_backs;
  std::ranges::copy_if(script.calls, std::back_inserter(take_backs),
                       [](const std::string& call) { return call.starts_with("take_back"); });
  ASSERT_FALSE(take_backs.empty());
  // What came back ran, once each.
  const std::vector<std::string> ended = run.only("ended");
  EXPECT_EQ(ended.size(), 16U);
  std::vector<std::string> unique = ended;
  std::ranges::sort(unique);
  EXPECT_EQ(std::ranges::unique(unique).begin(), unique.end());
}

TEST(Dispatcher, AFailureUnderFailFastStopsTheStartingAndTheRestIsNotRun) {
  Script script;
  script.ends[2] = Status::Failed;
  Options options = with_threads(2);
  options.fail_fast = true;
  const Dispatched run = dispatch_scripted(script, 16, options);
  ASSERT_TRUE(run.verdict.stop);
  EXPECT_TRUE(run.verdict.stop.value_or(Stop{}).after_failure);
  EXPECT_EQ(std::ranges::count(script.calls, "stop_starting"), 1);
  // Nothing is assigned once the failure was heard of.
  const auto stop = std::ranges::find(script.calls, "stop_starting");
  EXPECT_TRUE(std::none_of(stop, script.calls.end(),
                           [](const std::string& call) { return call.starts_with("assign"); }));
  EXPECT_THAT(run.only("failed"), ElementsAre("failed c02"));
  const std::vector<std::string> stopped = run.only("stopped");
  ASSERT_EQ(stopped.size(), 1U);
  EXPECT_THAT(stopped[0], testing::StartsWith("stopped by stopped after a failed case"));
  // Each case ended or is counted not run: none lost.
  const std::size_t ended = run.only("ended").size() + 1;
  EXPECT_THAT(stopped[0], testing::EndsWith(", " + std::to_string(16 - ended) + " not run"));
  EXPECT_THAT(run.verdict.failed_repetitions, ElementsAre(1U));
}

TEST(Dispatcher, AnInterruptStopsTheRunningCasesAtOnce) {
  Script script;
  script.at_collect = [](std::size_t collect) {
    if (collect == 2) {
      std::raise(SIGINT);
    }
  };
  const Dispatched run = dispatch_scripted(script, 16, with_threads(2));
  ASSERT_TRUE(run.verdict.stop);
  EXPECT_EQ(run.verdict.stop.value_or(Stop{}).signal, SIGINT);
  EXPECT_EQ(std::ranges::count(script.calls, "stop_all"), 1);
  const std::vector<std::string> stopped = run.only("stopped");
  ASSERT_EQ(stopped.size(), 1U);
  const std::size_t ended = run.only("ended").size();
  EXPECT_LT(ended, 16U);
  EXPECT_EQ(stopped[0], "stopped by interrupted by SIGINT: 2 stopped, " +
                            std::to_string(16 - ended - 2) + " not run");
}

TEST(Dispatcher, AnInterruptWaitsForCasesThatCannotBeStopped) {
  Script script;
  script.can_stop = false;
  script.at_collect = [](std::size_t collect) {
    if (collect == 1) {
      std::raise(SIGINT);
    }
  };
  const Dispatched run = dispatch_scripted(script, 16, with_threads(2));
  ASSERT_TRUE(run.verdict.stop);
  EXPECT_EQ(run.verdict.stop.value_or(Stop{}).signal, SIGINT);
  EXPECT_EQ(std::ranges::count(script.calls, "stop_all"), 0);
  EXPECT_EQ(std::ranges::count(script.calls, "stop_starting"), 1);
  // The two running cases ended and were reported; nothing started after the interrupt.
  const std::vector<std::string> started = run.only("started");
  const std::vector<std::string> ended = run.only("ended");
  EXPECT_EQ(started.size(), ended.size());
  EXPECT_EQ(run.only("stopped").back(), "stopped by interrupted by SIGINT: 0 stopped, " +
                                            std::to_string(16 - ended.size()) + " not run");
}

TEST(Dispatcher, ACaseReturnedAfterItsStartIsSaidToHaveReturnedAndRunsAgain) {
  Script script;
  script.returned_once = {0, 5};
  const Dispatched run = dispatch_scripted(script, 8, with_threads(2));
  EXPECT_THAT(run.only("returned"), ElementsAre("returned c00", "returned c05"));
  for (const std::string name : {"c00", "c05"}) {
    const auto returned = std::ranges::find(run.lines, "returned " + name);
    const auto started = std::ranges::find(run.lines, "started " + name);
    const auto ended = std::ranges::find(run.lines, "ended " + name);
    EXPECT_LT(started, returned) << name;
    EXPECT_LT(returned, ended) << name;
    EXPECT_EQ(std::ranges::count(run.lines, "ended " + name), 1) << name;
  }
  EXPECT_EQ(run.only("ended").size(), 8U);
}

TEST(Dispatcher, RepetitionsEachHaveAnExecutorOfTheirOwnAndUntilFailureStopsAtTheFailed) {
  {
    Script script;
    Options options = with_threads(2);
    options.repeat = 3;
    const Dispatched run = dispatch_scripted(script, 4, options);
    EXPECT_EQ(script.executors, 3U);
    EXPECT_THAT(run.only("repetition"),
                ElementsAre("repetition 1", "repetition 2", "repetition 3"));
    EXPECT_THAT(run.only("run ended"),
                ElementsAreArray(std::vector<std::string>(3, "run ended: 4 passed, 0 failed")));
    EXPECT_TRUE(run.verdict.failed_repetitions.empty());
  }
  {
    Script script;
    script.ends[1] = Status::Failed;
    Options options = with_threads(1);
    options.until_failure = true;
    options.repeat = 5;
    const Dispatched run = dispatch_scripted(script, 4, options);
    EXPECT_EQ(script.executors, 1U);
    EXPECT_THAT(run.verdict.failed_repetitions, ElementsAre(1U));
  }
}

}  // namespace
}  // namespace zel_check::detail
