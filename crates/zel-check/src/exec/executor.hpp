// Executors: each runs cases in one isolation mode, in slots, and tells the dispatcher what
// happens to them.
//
//   auto executor = make_executor(selection, options, interrupt);
//   executor->assign(slot, index, events);  // queued on `slot`, behind what it holds
//   executor->commit();                      // sent
//   poll on executor->add_poll_entries(...), then executor->collect(entries, events)
//
// A slot runs one case at a time, in a worker process, a process of its own or a thread, which
// holds the slot from its start until it ended and was reaped: never more cases run at once than
// there are slots. An executor does not choose what runs where, nor when a case has run too
// long, nor when to stop: the dispatcher does. It is handed cases by their position in the run's
// selection and reports each one's start and end, or its return unstarted, as events.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "check/outcome.hpp"
#include "os/interruption.hpp"
#include "os/poll_set.hpp"
#include "plan/options.hpp"
#include "report/reporter.hpp"

namespace zel_check::detail {

/// What happened to a case an executor was handed.
struct CaseEvent {
  enum class Kind : std::uint8_t {
    Started,   ///< it began to run, at `at`
    Ended,     ///< it ended with `outcome`
    Returned,  ///< it never started and is handed back: taken back, or its slot's process ended
  };
  Kind kind = Kind::Ended;
  std::size_t index = 0;  ///< its position in the run's selection
  std::size_t slot = 0;
  std::chrono::steady_clock::time_point at;
  Outcome outcome;
};

class Executor {
 public:
  Executor() = default;
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;
  virtual ~Executor() = default;

  /// Whether a slot holds cases queued behind its running one; otherwise one case at a time.
  [[nodiscard]] virtual bool queues() const noexcept = 0;
  /// Whether `slot` takes cases now: not while what ran its cases is ending.
  [[nodiscard]] virtual bool open(std::size_t slot) const noexcept = 0;
  /// Queues the case at `index` on `slot`, behind the cases it holds, and starts the slot's
  /// process when it has none. When the runner lacks descriptors or processes to start it, gives
  /// the reason instead: assigning works again once a case ended.
  [[nodiscard]] virtual std::expected<void, std::string> assign(std::size_t slot, std::size_t index,
                                                                std::vector<CaseEvent>& events) = 0;
  /// Sends what was assigned since the last call.
  virtual void commit() {}
  /// Takes back up to `count` cases queued on `slot` that have not started, the last first:
  /// they come back as `Returned` events.
  virtual void take_back(std::size_t slot, std::size_t count, std::vector<CaseEvent>& events) = 0;

  /// Adds what to wait on to `poll`: the last the dispatcher does before it waits, as `collect`
  /// is the first after.
  virtual void add_poll_entries(PollSet& poll) = 0;
  /// After the wait: appends what happened.
  virtual void collect(std::span<const pollfd> entries, std::vector<CaseEvent>& events) = 0;

  /// Stops the running case at `index`, which ran out of time; its end comes as an event.
  virtual void time_out(std::size_t index, std::vector<CaseEvent>& events) = 0;
  /// Whether it can stop running cases at once (`stop_all`); otherwise they are waited for.
  [[nodiscard]] virtual bool can_stop() const noexcept = 0;
  /// Stops every case now (an interrupt); appends the indexes of those that were running to
  /// `stopped`, and the events of those that ended before to `events`. Cases queued and not
  /// started just do not run.
  virtual void stop_all(std::vector<std::size_t>& stopped, std::vector<CaseEvent>& events) = 0;
};

/// Runs cases on threads of this process, one per slot. When a case ends the process, `reporter`
/// is told (`process_ending`) once the dispatcher waits for news, so that it is not told anything
/// else at the same time.
[[nodiscard]] std::unique_ptr<Executor> in_process_executor(std::span<const Case* const> cases,
                                                            const Options& options,
                                                            Reporter& reporter);
/// Runs each case in a child process of its own.
[[nodiscard]] std::unique_ptr<Executor> process_executor(std::span<const Case* const> cases,
                                                         const Options& options,
                                                         InterruptScope& interrupt);
/// Runs cases in worker processes, each many cases one after another.
[[nodiscard]] std::unique_ptr<Executor> worker_executor(std::span<const Case* const> cases,
                                                        const Options& options,
                                                        InterruptScope& interrupt);

}  // namespace zel_check::detail
