#include "run/dispatcher.hpp"

#include <algorithm>
#include <deque>
#include <numeric>
#include <random>
#include <thread>

#include "exec/case_queue.hpp"

namespace zel_check::detail {
namespace {

// Puts `order` in the order that `seed` gives. The engine and the draw are fully specified, so
// a seed gives the same order on every platform.
void shuffle(std::vector<std::size_t>& order, std::uint64_t seed) {
  std::mt19937_64 engine(seed);
  for (std::size_t i = order.size(); i > 1; --i) {
    std::swap(order[i - 1], order[engine() % i]);
  }
}

using Clock = std::chrono::steady_clock;

// Longer time limits than this (about 31 years) mean no limit: the clock could not add them.
constexpr double MAX_TIMEOUT_SECONDS = 1e9;

// When this many cases or more ended at one wake, the executor's gather pause applies.
constexpr std::size_t GATHER_FROM = 4;

// What a slot holds beyond its running case is bounded by how long it takes: cases that prove
// quick are queued many at a time, so that a slot never waits for the runner to wake, and a
// case that takes as long as this or longer goes alone, so that none waits behind it.
constexpr std::chrono::milliseconds QUEUED_TIME{10};
constexpr std::size_t MAX_HELD = CaseQueue::MAX_QUEUED;

// The time a case takes, from those that ended: a moving average, which follows a change of
// pace within a few cases.
class PaceEstimate {
 public:
  void add(std::chrono::duration<double> duration) noexcept {
    average_ = ended_ == 0 ? duration : (average_ * 3 + duration) / 4;
    ++ended_;
  }

  // How many cases a slot may hold, its running one included: as many as `QUEUED_TIME` allows
  // beyond the first, and no more than twice as many as have ended, so that a slot starts with
  // one case and holds more as cases prove quick.
  [[nodiscard]] std::size_t depth() const noexcept {
    const double fits = std::chrono::duration<double>(QUEUED_TIME) /
                        std::max(average_, std::chrono::duration<double>(1e-9));
    const auto proven = static_cast<double>(std::min(MAX_HELD - 1, 2 * ended_));
    return 1 + static_cast<std::size_t>(std::min(fits, proven));
  }

 private:
  std::chrono::duration<double> average_{};
  std::size_t ended_ = 0;
};

// One repetition: the loop that hands cases to the executor's slots and its events to the
// reporter.
class Repetition {
 public:
  Repetition(std::span<const Case* const> cases, std::vector<std::size_t> order,
             const Options& options, Reporter& reporter, InterruptScope& interrupt,
             const Execution& execution)
      : cases_(cases),
        order_(std::move(order)),
        options_(options),
        reporter_(reporter),
        interrupt_(interrupt),
        gather_pause_(execution.gather_pause),
        state_(cases.size(), State::Waiting),
        slots_(std::max<std::size_t>(options.threads, 1)),
        executor_(execution.make({.slots = slots_.size(),
                                  .stop_on_failure = options.fail_fast,
                                  .process_ending = [&reporter] { reporter.process_ending(); }},
                                 events_)) {}

  // Runs the cases; the counts of those that ended, and why the run stopped early, if it did.
  std::pair<Counts, std::optional<Stop>> run() {
    for (;;) {
      if (const int signal = InterruptScope::caught(); signal != 0 && !stop_) {
        stop_ = Stop{signal, {}};
        if (executor_->can_stop()) {
          stop_all();
          InterruptScope::answer();
          break;
        }
        // The running cases cannot be stopped: they are waited for, and the reporters say so.
        stop_starting();
        InterruptScope::answer();
        handle_events();
        std::vector<const Case*> running;
        running.reserve(running_.size());
        for (const Running& each : running_) {
          running.push_back(cases_[each.index]);
        }
        reporter_.interrupt_waits(*stop_, running);
      }
      if (!starting_stopped_ && !stop_) {
        hand_out();
      }
      if (!busy() && (waiting() == 0 || starting_stopped_ || stop_)) {
        break;
      }
      wait();
    }
    if (starting_stopped_ && !stop_) {
      stop_ = Stop{.signal = 0, .error = {}, .after_failure = true};
    }
    return {counts_, std::move(stop_)};
  }

  // The cases stopped while they ran, and those never started, in the run's order.
  [[nodiscard]] std::pair<std::vector<const Case*>, std::vector<const Case*>> unfinished() const {
    std::pair<std::vector<const Case*>, std::vector<const Case*>> cases;
    for (const std::size_t index : order_) {
      if (state_[index] == State::Stopped) {
        cases.first.push_back(cases_[index]);
      } else if (state_[index] != State::Ended) {
        cases.second.push_back(cases_[index]);
      }
    }
    return cases;
  }

 private:
  enum class State : std::uint8_t { Waiting, Queued, Running, Ended, Stopped };

  struct Running {
    std::size_t index = 0;
    Clock::time_point started;
    std::optional<Clock::duration> limit;  // its row's own, or the run's
    double limit_seconds = 0;
  };

  [[nodiscard]] std::size_t waiting() const noexcept {
    return returned_.size() + (order_.size() - next_);
  }
  [[nodiscard]] std::size_t front() const noexcept {
    return returned_.empty() ? order_[next_] : returned_.front();
  }
  void pop_front() noexcept {
    if (returned_.empty()) {
      ++next_;
    } else {
      returned_.pop_front();
    }
  }
  [[nodiscard]] bool run_ignored() const noexcept { return options_.ignored != IgnoredCases::Skip; }
  [[nodiscard]] bool busy() const noexcept {
    return std::ranges::any_of(slots_, [](const Held& held) { return !held.empty(); });
  }

  // The open slot that takes the next case: the one that holds the fewest, while it holds fewer
  // than `depth`; none when all are full.
  [[nodiscard]] std::optional<std::size_t> next_slot(std::size_t depth) const noexcept {
    std::optional<std::size_t> best;
    for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
      const std::size_t held = slots_[slot].size();
      if (held < depth && executor_->open(slot) && (!best || held < slots_[*best].size())) {
        best = slot;
      }
    }
    return best;
  }

  // Hands cases to the slots while they take them. A case that is not run is reported as it
  // comes up; with one slot only once the cases before it ended, so that the report keeps the
  // run's order. Once no case waits, a slot left empty takes back half of the cases another
  // slot holds and has not started.
  void hand_out() {
    const std::size_t depth = executor_->queues() ? pace_.depth() : 1;
    for (bool stolen = false;; stolen = true) {
      while (waiting() != 0) {
        const std::size_t index = front();
        if (auto skipped = not_run(*cases_[index], run_ignored())) {
          if (slots_.size() == 1 && busy()) {
            break;
          }
          pop_front();
          ended(index, *skipped);
          continue;
        }
        const std::optional<std::size_t> slot = next_slot(depth);
        if (!slot) {
          break;
        }
        if (auto assigned = executor_->assign(*slot, index); !assigned) {
          // The runner's own shortage is no fault of the case: once a running case ends, it is
          // handed out again; with none running, the run cannot go on.
          if (!busy()) {
            stop_ = Stop{0, std::move(assigned.error())};
          }
          break;
        }
        pop_front();
        state_[index] = State::Queued;
        slots_[*slot].push_back(index);
        handle_events();
      }
      executor_->commit();
      handle_events();  // what a queue did not take comes back
      if (stolen || waiting() != 0 || stop_ || !take_back_for_empty_slots()) {
        return;
      }
    }
  }

  // Takes back, for each open slot that holds nothing, half of the cases not started of the slot
  // that holds the most; true when some came back.
  bool take_back_for_empty_slots() {
    for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
      if (!slots_[slot].empty() || !executor_->open(slot)) {
        continue;
      }
      std::size_t most = 0;
      std::size_t from = 0;
      for (std::size_t other = 0; other < slots_.size(); ++other) {
        const auto queued = static_cast<std::size_t>(std::ranges::count_if(
            slots_[other], [&](std::size_t index) { return state_[index] == State::Queued; }));
        if (queued > most) {
          most = queued;
          from = other;
        }
      }
      if (most == 0) {
        break;
      }
      executor_->take_back(from, (most + 1) / 2);
      handle_events();
    }
    return !returned_.empty();
  }

  // Starts no case from now on: the cases queued and not started come back as events, and stay
  // waiting.
  void stop_starting() {
    starting_stopped_ = true;
    executor_->stop_starting();
    for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
      executor_->take_back(slot, MAX_HELD);
    }
  }

  // Waits for what the executor has to tell, stops the cases out of time, and reports.
  void wait() {
    // Once an interrupt was noted the wake pipe is left alone: it stays readable.
    PollSet poll(entries_, stop_ ? PollSet::NO_WAKE : interrupt_.wake_fd());
    for (const Running& each : running_) {
      if (each.limit) {
        poll.until(each.started + *each.limit);
      }
    }
    if (const auto at = reporter_.wake_at()) {
      poll.until(*at);
    }
    // Last: from here until `collect`, a case that ends the process may use the reporters.
    executor_->add_poll_entries(poll);
    poll.wait();
    executor_->collect(entries_);
    // Ends that come faster than the runner wakes are let to gather, while the cases go on.
    if (gather_pause_.count() != 0 && events_.size() >= GATHER_FROM) {
      std::this_thread::sleep_for(gather_pause_);
    }
    handle_events();
    const auto now = Clock::now();
    bool timed_out = false;
    for (const Running& each : running_) {
      if (each.limit && now - each.started >= *each.limit) {
        executor_->time_out(each.index, each.limit_seconds);
        timed_out = true;
      }
    }
    if (timed_out) {
      handle_events();
    }
    if (const auto at = reporter_.wake_at(); at && *at <= now) {
      reporter_.progress(now);
    }
  }

  // Takes what the executor told: by index, as a failed case may stop the starting of cases,
  // which adds events as it goes.
  void handle_events() {
    returned_now_.clear();
    for (std::size_t i = 0; i < events_.size(); ++i) {  // NOLINT(modernize-loop-convert)
      const CaseEvent& event = events_[i];
      switch (event.kind) {
        case CaseEvent::Kind::Started:
          started(event.index, event.at);
          break;
        case CaseEvent::Kind::Ended:
          release(event.index, event.slot);
          pace_.add(event.outcome.duration);
          ended(event.index, event.outcome);
          break;
        case CaseEvent::Kind::Returned:
          // A case can come back after its start was said (its worker was stopped as it began
          // it): its time limit counts again from its next start.
          if (state_[event.index] == State::Running) {
            reporter_.case_returned(*cases_[event.index]);
          }
          release(event.index, event.slot);
          state_[event.index] = State::Waiting;
          returned_now_.push_back(event.index);
          break;
      }
    }
    returned_.insert(returned_.begin(), returned_now_.begin(), returned_now_.end());
    events_.clear();
  }

  // The case at `index` no longer holds its place in `slot`, nor counts as running.
  void release(std::size_t index, std::size_t slot) {
    Held& held = slots_[slot];
    if (const auto at = std::ranges::find(held, index); at != held.end()) {
      held.erase(at);
    }
    if (state_[index] == State::Running) {
      std::erase_if(running_, [&](const Running& each) { return each.index == index; });
    }
  }

  void started(std::size_t index, Clock::time_point at) {
    state_[index] = State::Running;
    // A row's own limit, where the executor can stop a case; without isolation, the run's (none:
    // the options refuse one there).
    const std::optional<double> row_seconds = cases_[index]->timeout_seconds;
    const std::optional<double> seconds =
        row_seconds && executor_->can_stop() ? row_seconds : options_.timeout_seconds;
    running_.push_back(
        {index, at, seconds ? time_limit(*seconds) : std::nullopt, seconds.value_or(0)});
    reporter_.case_started(*cases_[index], at);
  }

  void ended(std::size_t index, const Outcome& outcome) {
    state_[index] = State::Ended;
    counts_.add(outcome);
    const bool stops = !starting_stopped_ && stops_run(options_.fail_fast, outcome);
    reporter_.case_ended(*cases_[index], outcome);
    if (stops) {
      stop_starting();  // those running end and are reported
    }
  }

  void stop_all() {
    stopped_.clear();
    executor_->stop_all(stopped_);
    handle_events();
    for (const std::size_t index : stopped_) {
      state_[index] = State::Stopped;
    }
    running_.clear();
    for (Held& held : slots_) {
      held.clear();
    }
  }

  std::span<const Case* const> cases_;
  std::vector<std::size_t> order_;
  const Options& options_;
  Reporter& reporter_;
  InterruptScope& interrupt_;
  std::chrono::microseconds gather_pause_;
  std::vector<State> state_;          ///< by position in the selection
  std::size_t next_ = 0;              ///< the next of `order_` to hand out
  std::deque<std::size_t> returned_;  ///< handed back, first in line
  /// By slot, the cases assigned to it that neither ended nor came back, in order; the first
  /// may run.
  using Held = std::deque<std::size_t>;
  std::vector<Held> slots_;
  PaceEstimate pace_;
  std::vector<Running> running_;
  Counts counts_;
  bool starting_stopped_ = false;  ///< no case is to start any more; the running ones end
  std::optional<Stop> stop_;
  std::vector<pollfd> entries_;
  EventSink events_;  ///< what the executor told and the dispatcher did not take yet
  std::vector<std::size_t> returned_now_;
  std::vector<std::size_t> stopped_;
  // Destroyed first: a running case's process is stopped before the rest goes.
  std::unique_ptr<Executor> executor_;
};

}  // namespace

const ExecutionMode& execution_mode(Isolation isolation) noexcept {
  switch (isolation) {
    case Isolation::Process:
      return process_mode();
    case Isolation::Worker:
      return worker_mode();
    case Isolation::None:
      break;
  }
  return in_process_mode();
}

std::optional<std::chrono::steady_clock::duration> time_limit(double seconds) {
  if (seconds > MAX_TIMEOUT_SECONDS) {
    return std::nullopt;
  }
  return std::chrono::ceil<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds));
}

std::optional<std::chrono::steady_clock::duration> time_limit(const Options& options) {
  return options.timeout_seconds ? time_limit(*options.timeout_seconds) : std::nullopt;
}

Execution execution_of(const ExecutionMode& mode, std::span<const Case* const> cases,
                       InterruptScope& interrupt) {
  return {mode.gather_pause,
          [&mode, cases, &interrupt](const ExecutorConfig& config, EventSink& events) {
            return mode.make(cases, config, events, interrupt);
          }};
}

Verdict dispatch(const RunPlan& plan, const Options& options, Reporter& reporter,
                 InterruptScope& interrupt, const Execution& execution) {
  // The selection runs once, `--repeat` times, or with `--until-failure` until a repetition has
  // a failed case (and at most `--repeat` times); a repetition that stops early (an interrupt,
  // `--fail-fast`, an error of the runner) ends the repeating. Where no selected case runs,
  // none can fail: then it runs once.
  const bool repeating = repeats(options);
  const bool any_runs = std::ranges::any_of(plan.cases, [&](const Case* row) {
    return !not_run(*row, options.ignored != IgnoredCases::Skip);
  });
  const std::optional<std::size_t> repetitions =
      options.until_failure && any_runs ? options.repeat : options.repeat.value_or(1);
  std::optional<std::uint64_t> seed = plan.shuffle_seed;
  Verdict verdict;
  for (std::size_t repetition = 1;; ++repetition) {
    std::vector<std::size_t> order(plan.cases.size());
    // NOLINTNEXTLINE(modernize-use-ranges): g++ 12 has no ranges::iota
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (seed) {
      shuffle(order, *seed);
    } else if (options.threads > 1 && !plan.durations.empty()) {
      // Longest first; of equal durations, and after the known ones, in table order.
      std::ranges::sort(
          order, {}, [&](std::size_t index) { return std::pair(-plan.durations[index], index); });
    }
    reporter.run_started({.cases = plan.cases.size(),
                          .filtered_out = plan.filtered_out,
                          .shuffle_seed = seed,
                          .repetition = repeating ? repetition : 0,
                          .repetitions = repetitions});
    const auto started = std::chrono::steady_clock::now();
    Repetition run(plan.cases, std::move(order), options, reporter, interrupt, execution);
    auto [counts, stop] = run.run();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    if (stop) {
      const auto [stopped, not_started] = run.unfinished();
      reporter.run_stopped(*stop, stopped, not_started);
    }
    reporter.run_ended({counts, plan.filtered_out, elapsed});
    if (counts.failed != 0) {
      verdict.failed_repetitions.push_back(repetition);
    }
    verdict.stop = std::move(stop);
    verdict.only_ignored = counts.ignored != 0 && counts.passed + counts.failed == 0;
    if (verdict.stop || (options.until_failure && counts.failed != 0) ||
        (repetitions && repetition == *repetitions)) {
      if (repeating) {
        reporter.repeated(repetition, verdict.failed_repetitions);
      }
      return verdict;
    }
    if (seed) {
      seed = next_seed(*seed);
    }
  }
}

}  // namespace zel_check::detail
