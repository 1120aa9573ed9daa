// Executors: each runs cases in one isolation mode and tells the dispatcher what happens to them.
//
//   auto executor = make_executor(selection, options, interrupt);
//   while (executor->wants(waiting)) { if (!executor->take(index)) { ... } }
//   executor->commit(/*last=*/waiting == 0);
//   executor->take_ready(events) or poll on executor->add_poll_entries(...), then collect(...)
//
// An executor does not choose what runs, nor when a case has run too long, nor when to stop: the
// dispatcher does. It is handed cases by their position in the run's selection, starts them (or
// queues them in a worker), and reports each one's start and end as events.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "interruption.hpp"
#include "options.hpp"
#include "outcome.hpp"
#include "supervision.hpp"

namespace zel_check::detail {

/// What happened to a case an executor was handed.
struct CaseEvent {
  enum class Kind : std::uint8_t {
    Started,   ///< it began to run, at `at`
    Ended,     ///< it ended with `outcome`
    Returned,  ///< it never started and is handed back: its worker ended first
  };
  Kind kind = Kind::Ended;
  std::size_t index = 0;  ///< its position in the run's selection
  std::chrono::steady_clock::time_point at;
  Outcome outcome;
};

class Executor {
 public:
  Executor() = default;
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;
  virtual ~Executor() = default;

  /// Whether it takes another case now, with `waiting` cases waiting in all.
  [[nodiscard]] virtual bool wants(std::size_t waiting) = 0;
  /// Takes the case at `index` to run. When the runner lacks descriptors or processes to start
  /// it, gives the reason instead: taking works again once a case ended.
  [[nodiscard]] virtual std::expected<void, std::string> take(std::size_t index) = 0;
  /// Sends what was taken since the last call; `last`: no case is waiting any more.
  virtual void commit(bool /*last*/) {}
  /// Whether a case it took has not ended.
  [[nodiscard]] virtual bool busy() const noexcept = 0;
  /// Whether `take` runs the case on the calling thread, returning once it ended.
  [[nodiscard]] virtual bool runs_on_caller() const noexcept { return false; }

  /// Appends the events that need no waiting.
  virtual void take_ready(std::vector<CaseEvent>& /*events*/) {}
  /// Adds what to wait on to `poll`; `waiting`: cases wait to be taken.
  virtual void add_poll_entries(PollSet& poll, std::size_t waiting) = 0;
  /// After the wait: appends what happened.
  virtual void collect(std::span<const pollfd> entries, std::vector<CaseEvent>& events) = 0;

  /// Stops the running case at `index`, which ran out of time; its end comes as an event.
  virtual void time_out(std::size_t index, std::vector<CaseEvent>& events) = 0;
  /// Starts none of the cases it took and has not started: they come back as events.
  virtual void hold(std::vector<CaseEvent>& events) = 0;
  /// Whether it can stop running cases at once (`stop_all`); otherwise they are waited for.
  [[nodiscard]] virtual bool can_stop() const noexcept = 0;
  /// Stops every case now (an interrupt); appends the indexes of those that were running to
  /// `stopped`, and the events of those that ended before to `events`. Cases taken and not
  /// started just do not run.
  virtual void stop_all(std::vector<std::size_t>& stopped, std::vector<CaseEvent>& events) = 0;
};

/// Runs cases on threads of this process; `threads` 1 runs them on the calling thread.
[[nodiscard]] std::unique_ptr<Executor> in_process_executor(std::span<const Case* const> cases,
                                                            std::size_t threads);
/// Runs each case in a child process of its own.
[[nodiscard]] std::unique_ptr<Executor> process_executor(std::span<const Case* const> cases,
                                                         const Options& options,
                                                         InterruptScope& interrupt);
/// Runs cases in worker processes, each many cases one after another.
[[nodiscard]] std::unique_ptr<Executor> worker_executor(std::span<const Case* const> cases,
                                                        const Options& options,
                                                        InterruptScope& interrupt);

}  // namespace zel_check::detail
