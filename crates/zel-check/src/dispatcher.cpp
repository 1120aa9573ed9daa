#include "dispatcher.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>

#include "executor.hpp"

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

std::unique_ptr<Executor> make_executor(std::span<const Case* const> cases, const Options& options,
                                        InterruptScope& interrupt) {
  switch (options.isolation) {
    case Isolation::Process:
      return process_executor(cases, options, interrupt);
    case Isolation::Worker:
      return worker_executor(cases, options, interrupt);
    case Isolation::None:
      break;
  }
  return in_process_executor(cases, options.threads);
}

using Clock = std::chrono::steady_clock;

// While a case runs on the dispatcher's own thread (no isolation, one case at a time), this
// thread tells the reporter where the run stands, as the dispatcher does between its waits
// otherwise. The reporter is only ever called by one of the two: this thread calls it only
// while `watch(true)` holds, under the lock that `watch` takes.
class Ticker {
 public:
  // Finer than any reporter needs; and no wake-up per case.
  static constexpr std::chrono::milliseconds TICK{50};

  explicit Ticker(Reporter& reporter) : reporter_(reporter) {
    // A signal sent to the process (an interrupt, or one a case sends itself) goes to the
    // thread that runs the case, never to this one: it starts with every signal blocked.
    sigset_t all{};
    sigfillset(&all);
    sigset_t kept{};
    ::pthread_sigmask(SIG_BLOCK, &all, &kept);
    struct Restore {
      const sigset_t& mask;
      ~Restore() { ::pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
    } const restore{kept};
    thread_ = std::thread([this] { tick(); });
  }
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;
  ~Ticker() {
    {
      const std::scoped_lock lock(mutex_);
      closing_ = true;
    }
    woken_.notify_one();
    thread_.join();
  }

  void watch(bool on) {
    const std::scoped_lock lock(mutex_);
    watching_ = on;
  }

 private:
  void tick() {
    std::unique_lock lock(mutex_);
    while (!woken_.wait_for(lock, TICK, [this] { return closing_; })) {
      const auto now = Clock::now();
      if (const auto at = watching_ ? reporter_.wake_at() : std::nullopt; at && *at <= now) {
        reporter_.progress(now);
      }
    }
  }

  Reporter& reporter_;
  std::mutex mutex_;
  std::condition_variable woken_;
  bool watching_ = false;
  bool closing_ = false;
  std::thread thread_;
};

// One repetition: the loop that hands cases to the executor and its events to the reporter.
class Repetition {
 public:
  Repetition(std::span<const Case* const> cases, std::vector<std::size_t> order,
             const Options& options, Reporter& reporter, InterruptScope& interrupt)
      : cases_(cases),
        order_(std::move(order)),
        options_(options),
        reporter_(reporter),
        interrupt_(interrupt),
        limit_(time_limit(options)),
        state_(cases.size(), State::Waiting),
        executor_(make_executor(cases, options, interrupt)) {
    if (executor_->runs_on_caller()) {
      ticker_.emplace(reporter);
    }
  }

  // Runs the cases; the counts of those that ended, and why the run stopped early, if it did.
  std::pair<Counts, std::optional<Stop>> run() {
    for (;;) {
      if (const int signal = InterruptScope::caught(); signal != 0 && !stop_) {
        interrupt_.clear_wake();
        stop_ = Stop{signal, {}};
        if (executor_->can_stop()) {
          stop_all();
          break;
        }
        // The running cases cannot be stopped: they are waited for.
        holding_ = true;
        events_.clear();
        executor_->hold(events_);
        handle_events();
      }
      if (!holding_ && !stop_) {
        hand_out();
      }
      if (!executor_->busy() && (waiting() == 0 || holding_ || stop_)) {
        break;
      }
      wait();
    }
    if (holding_ && !stop_) {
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
  enum class State : std::uint8_t { Waiting, Taken, Running, Ended, Stopped };

  struct Running {
    std::size_t index = 0;
    Clock::time_point started;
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

  // Hands cases to the executor while it takes them. A case that is not run is reported as it
  // comes up; with one case at a time only once those before it ended, so that the report
  // keeps the run's order.
  void hand_out() {
    while (waiting() != 0) {
      const std::size_t index = front();
      if (auto skipped = not_run(*cases_[index], options_.ignored)) {
        if (options_.threads == 1 && executor_->busy()) {
          break;
        }
        pop_front();
        ended(index, *skipped);
        continue;
      }
      if (!executor_->wants(waiting())) {
        break;
      }
      state_[index] = State::Taken;
      if (ticker_) {
        // It runs within `take`: it starts now, and the ticker speaks for the run meanwhile.
        started(index, Clock::now());
        ticker_->watch(true);
      }
      auto taken = executor_->take(index);
      if (ticker_) {
        ticker_->watch(false);
      }
      if (!taken) {
        state_[index] = State::Waiting;
        // The runner's own shortage is no fault of the case: once a running case ends, it is
        // taken again; with none running, the run cannot go on.
        if (!executor_->busy()) {
          stop_ = Stop{0, std::move(taken.error())};
        }
        break;
      }
      pop_front();
    }
    executor_->commit(waiting() == 0);
  }

  // Waits for what the executor has to tell, stops the cases out of time, and reports.
  void wait() {
    events_.clear();
    executor_->take_ready(events_);
    if (events_.empty()) {
      PollSet poll(entries_, interrupt_.wake_fd());
      executor_->add_poll_entries(poll, holding_ || stop_ ? 0 : waiting());
      if (limit_) {
        for (const Running& each : running_) {
          poll.until(each.started + *limit_);
        }
      }
      if (const auto at = reporter_.wake_at()) {
        poll.until(*at);
      }
      poll.wait();
      executor_->collect(entries_, events_);
    }
    handle_events();
    const auto now = Clock::now();
    if (limit_) {
      events_.clear();
      for (const Running& each : running_) {
        if (now - each.started >= *limit_) {
          executor_->time_out(each.index, events_);
        }
      }
      handle_events();
    }
    if (const auto at = reporter_.wake_at(); at && *at <= now) {
      reporter_.progress(now);
    }
  }

  void handle_events() {
    returned_now_.clear();
    // By index: `hold` may add events as it goes.
    for (std::size_t i = 0; i < events_.size(); ++i) {  // NOLINT(modernize-loop-convert)
      CaseEvent& event = events_[i];
      switch (event.kind) {
        case CaseEvent::Kind::Started:
          if (state_[event.index] != State::Running) {  // not already said by `hand_out`
            started(event.index, event.at);
          }
          break;
        case CaseEvent::Kind::Ended:
          std::erase_if(running_, [&](const Running& each) { return each.index == event.index; });
          ended(event.index, event.outcome);
          break;
        case CaseEvent::Kind::Returned:
          // A case can come back after its start was said (its worker was stopped as it began
          // it): its time limit counts again from its next start.
          if (state_[event.index] == State::Running) {
            std::erase_if(running_, [&](const Running& each) { return each.index == event.index; });
            reporter_.case_returned(*cases_[event.index]);
          }
          state_[event.index] = State::Waiting;
          returned_now_.push_back(event.index);
          break;
      }
    }
    returned_.insert(returned_.begin(), returned_now_.begin(), returned_now_.end());
  }

  void started(std::size_t index, Clock::time_point at) {
    state_[index] = State::Running;
    running_.push_back({index, at});
    reporter_.case_started(*cases_[index], at);
  }

  void ended(std::size_t index, const Outcome& outcome) {
    state_[index] = State::Ended;
    counts_.add(outcome);
    const bool stops = !holding_ && stops_run(options_, outcome);
    reporter_.case_ended(*cases_[index], outcome);
    if (stops) {
      // No case starts from now on; those running end and are reported.
      holding_ = true;
      executor_->hold(events_);
    }
  }

  void stop_all() {
    stopped_.clear();
    events_.clear();
    executor_->stop_all(stopped_, events_);
    handle_events();
    for (const std::size_t index : stopped_) {
      state_[index] = State::Stopped;
    }
    running_.clear();
  }

  std::span<const Case* const> cases_;
  std::vector<std::size_t> order_;
  const Options& options_;
  Reporter& reporter_;
  InterruptScope& interrupt_;
  std::optional<std::chrono::steady_clock::duration> limit_;
  std::vector<State> state_;          ///< by position in the selection
  std::size_t next_ = 0;              ///< the next of `order_` to hand out
  std::deque<std::size_t> returned_;  ///< handed back, first in line
  std::vector<Running> running_;
  Counts counts_;
  bool holding_ = false;  ///< no case is to start any more; the running ones end
  std::optional<Stop> stop_;
  std::vector<pollfd> entries_;
  std::vector<CaseEvent> events_;
  std::vector<std::size_t> returned_now_;
  std::vector<std::size_t> stopped_;
  std::optional<Ticker> ticker_;
  // Destroyed first: a running case's process is stopped before the rest goes.
  std::unique_ptr<Executor> executor_;
};

}  // namespace

Verdict dispatch(const RunPlan& plan, const Options& options, Reporter& reporter,
                 InterruptScope& interrupt) {
  // The selection runs once, `--repeat` times, or with `--until-failure` until a repetition has
  // a failed case (and at most `--repeat` times); a repetition that stops early (an interrupt,
  // `--fail-fast`, an error of the runner) ends the repeating. Where no selected case runs,
  // none can fail: then it runs once.
  const bool repeating = repeats(options);
  const bool any_runs = std::ranges::any_of(
      plan.cases, [&](const Case* row) { return !not_run(*row, options.ignored); });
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
    }
    reporter.run_started({.cases = plan.cases.size(),
                          .filtered_out = plan.filtered_out,
                          .shuffle_seed = seed,
                          .repetition = repeating ? repetition : 0,
                          .repetitions = repetitions});
    const auto started = std::chrono::steady_clock::now();
    Repetition run(plan.cases, std::move(order), options, reporter, interrupt);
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
