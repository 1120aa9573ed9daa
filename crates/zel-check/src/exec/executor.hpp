// Executors: each runs cases in one isolation mode, in slots, and tells the dispatcher what
// happens to them. An executor only executes: it never reads the run's options, never writes a
// report and never decides what runs where, when a case has run too long or when to stop; the
// dispatcher does, and hears of everything through the executor's event sink.
//
//   auto executor = worker_mode().make(cases, {.slots = 4}, events, interrupt);
//   executor->assign(slot, index);  // queued on `slot`, behind what it holds; events may follow
//   executor->commit();             // sent
//   poll on executor->add_poll_entries(...), then executor->collect(entries)
//
// A slot runs one case at a time, in a worker process, a process of its own or a thread, which
// holds the slot from its start until it ended and was reaped: never more cases run at once than
// there are slots. It is handed cases by their position in the run's selection and reports each
// one's start and end, or its return unstarted, as events.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "check/outcome.hpp"
#include "os/interruption.hpp"
#include "os/poll_set.hpp"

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

/// Where an executor puts its events; the dispatcher takes them after each call.
using EventSink = std::vector<CaseEvent>;

/// What an executor is handed besides its cases.
struct ExecutorConfig {
  std::size_t slots = 1;
  /// Whether a failed case stops the starting of cases (`--fail-fast`): an executor whose cases
  /// run beyond the dispatcher's sight stops starting them as soon as it sees the failure.
  bool stop_on_failure = false;
  /// Called when a case ends the runner's process (`exit` under no isolation), once the
  /// dispatcher is out of the way: the reports write what waits.
  std::function<void()> process_ending;
};

class Executor {
 public:
  explicit Executor(EventSink& events) noexcept : events_(events) {}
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
  [[nodiscard]] virtual std::expected<void, std::string> assign(std::size_t slot,
                                                                std::size_t index) = 0;
  /// Sends what was assigned since the last call.
  virtual void commit() {}
  /// Takes back up to `count` cases queued on `slot` that have not started, the last first:
  /// they come back as `Returned` events.
  virtual void take_back(std::size_t slot, std::size_t count) = 0;
  /// Starts no case from now on, beyond those running (the dispatcher takes back the rest).
  virtual void stop_starting() {}

  /// Adds what to wait on to `poll`: the last the dispatcher does before it waits, as `collect`
  /// is the first after.
  virtual void add_poll_entries(PollSet& poll) = 0;
  /// After the wait: tells what happened.
  virtual void collect(std::span<const pollfd> entries) = 0;

  /// Stops the running case at `index`, which ran out of its limit of `seconds`; its end comes
  /// as an event.
  virtual void time_out(std::size_t index, double seconds) = 0;
  /// Whether it can stop running cases at once (`stop_all`); otherwise they are waited for.
  [[nodiscard]] virtual bool can_stop() const noexcept = 0;
  /// Stops every case now (an interrupt); appends the indexes of those that were running to
  /// `stopped`, and tells of those that ended before. Cases queued and not started just do not
  /// run.
  virtual void stop_all(std::vector<std::size_t>& stopped) = 0;

 protected:
  EventSink& events_;
};

/// An isolation mode: what it needs of the machine, and how to make its executor.
struct ExecutionMode {
  /// Descriptors each slot holds in the runner; 0 for none.
  std::size_t descriptors_per_slot = 0;
  /// Whether it forks the cases' processes: SIGCHLD then keeps its default action while the run
  /// lasts, other threads of the process are warned of, and each slot's process group is
  /// registered with the interrupt scope.
  bool forks = false;
  /// When it tells of ends in bursts (many cases ended at one wake), how long the dispatcher
  /// lets more gather before it waits again: waking once for many costs far less than once for
  /// each. Zero for no pause.
  std::chrono::microseconds gather_pause{0};
  std::unique_ptr<Executor> (*make)(std::span<const Case* const> cases,
                                    const ExecutorConfig& config, EventSink& events,
                                    InterruptScope& interrupt) = nullptr;
};

/// Runs cases on threads of this process, one per slot.
[[nodiscard]] const ExecutionMode& in_process_mode() noexcept;
/// Runs each case in a child process of its own.
[[nodiscard]] const ExecutionMode& process_mode() noexcept;
/// Runs cases in worker processes, each many cases one after another.
[[nodiscard]] const ExecutionMode& worker_mode() noexcept;

}  // namespace zel_check::detail
