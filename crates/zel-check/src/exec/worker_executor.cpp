// Worker isolation: one worker process per slot, each running many cases one after another.
//
// The cases the dispatcher assigns to a slot go to its worker through the page they share (a
// `CaseQueue`), and the executor reads what the worker writes (see worker_stream.hpp). Cases
// the worker has not started can be taken back at any time. A case that crashes, exits or runs
// out of time ends only its worker: that case is reported as process isolation reports it, with
// its own output, and the cases the worker had not started go back to the dispatcher. A worker
// ends after a case that left processes running, so that they are stopped and said to belong to
// that case.
//
// The page is memory the cases' processes can write, by a wild pointer or on purpose: nothing
// read from it is trusted. Its counters are checked against what the executor itself queued and
// saw end, each marker must name the case the executor expects next, and the stop flag counts
// only under --fail-fast and only until a run of workers shows it forged. A worker found
// overwritten is ended, the case it was running fails for it, and its other cases run again.
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <optional>

#include "exec/case_queue.hpp"
#include "exec/child_bodies.hpp"
#include "exec/executor.hpp"
#include "exec/worker_stream.hpp"
#include "os/resources.hpp"

namespace zel_check::detail {
namespace {

using Clock = std::chrono::steady_clock;

// How many workers of a slot in a row may end before taking their first case: then that case
// fails for it, so that a case that stops every new worker cannot keep the run going for ever.
constexpr std::uint8_t MAX_EMPTY_WORKERS = 3;
// How many times the stop flag may be found set with no failure behind it before new workers
// are started deaf to it (the dispatcher still stops the run after a failure).
constexpr std::size_t MAX_FORGED_STOPS = 3;

struct Worker {
  ChildProcess child;
  Fd commands;  ///< the runner's end of its command socket, to wake it
  WorkerStream stream;
  std::deque<std::size_t> cases;       ///< queued and not ended, in order; the first may run
  std::vector<std::uint64_t> pending;  ///< assigned, to be queued at the next commit
  std::uint64_t ended = 0;             ///< how many of its cases ended
  Clock::time_point started;           ///< when its current case started, or about
  bool closing = false;      ///< it ends after its case (it left processes, or cannot be trusted)
  bool overwritten = false;  ///< a case overwrote its page: the case it runs fails for that
};

class WorkerExecutor final : public Executor {
 public:
  WorkerExecutor(std::span<const Case* const> cases, const ExecutorConfig& config,
                 EventSink& events, InterruptScope& interrupt)
      : Executor(events),
        interrupt_(interrupt),
        page_(config.slots),
        setup_{cases, config.stop_on_failure, &page_, 0, {}},
        slots_(config.slots),
        empty_workers_(config.slots, 0) {}

  [[nodiscard]] bool queues() const noexcept override { return true; }

  [[nodiscard]] bool open(std::size_t slot) const noexcept override {
    const std::unique_ptr<Worker>& worker = slots_[slot];
    if (worker != nullptr && worker->closing) {
      return false;
    }
    // A worker said that its case failed: until the failure is read, or every worker that holds
    // cases ended without one (the flag was forged), no worker starts.
    return !stop_announced() || std::ranges::none_of(slots_, [](const auto& each) {
      return each != nullptr && !each->cases.empty();
    });
  }

  std::expected<void, std::string> assign(std::size_t slot, std::size_t index) override {
    std::unique_ptr<Worker>& worker = slots_[slot];
    const auto now = Clock::now();
    if (!worker) {
      if (auto started = start_worker(slot, index); !started) {
        return started;
      }
    } else {
      worker->pending.push_back(index);
      if (worker->cases.size() + worker->pending.size() > 1) {
        return {};
      }
    }
    // The slot held nothing: the case starts as soon as its worker sees it.
    worker->started = now;
    events_.push_back({CaseEvent::Kind::Started, index, slot, now, {}});
    return {};
  }

  void commit() override {
    for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
      std::unique_ptr<Worker>& worker = slots_[slot];
      if (!worker || worker->pending.empty()) {
        continue;
      }
      std::size_t queued = 0;
      if (held_counters(slot)) {
        const CaseQueue::Appended appended = page_.queue(slot).append(worker->pending);
        // A worker with nothing queued sleeps, or is about to: it is woken whatever the page
        // says of its sleep, which a case could have cleared.
        if (appended.wake || worker->cases.empty()) {
          wake(*worker);
        }
        queued = std::min(appended.count, worker->pending.size());
        worker->cases.insert(worker->cases.end(), worker->pending.begin(),
                             worker->pending.begin() + static_cast<std::ptrdiff_t>(queued));
      }
      // What the queue did not take comes back.
      for (std::size_t i = queued; i < worker->pending.size(); ++i) {
        events_.push_back({CaseEvent::Kind::Returned, worker->pending[i], slot, {}, {}});
      }
      worker->pending.clear();
    }
  }

  void take_back(std::size_t slot, std::size_t count) override {
    std::unique_ptr<Worker>& worker = slots_[slot];
    const auto counters = worker ? held_counters(slot) : std::nullopt;
    if (!counters) {
      return;
    }
    // No more than the cases it queued and the worker has not taken, whatever the page says.
    const std::size_t unstarted = worker->cases.size() - started_unreported(*worker, *counters);
    const std::size_t taken =
        std::min(page_.queue(slot).take_back(std::min(count, unstarted)), unstarted);
    // Handed back in their order, which is the order they run in when they are handed out again.
    for (auto index = worker->cases.end() - static_cast<std::ptrdiff_t>(taken);
         index != worker->cases.end(); ++index) {
      events_.push_back({CaseEvent::Kind::Returned, *index, slot, {}, {}});
    }
    worker->cases.resize(worker->cases.size() - taken);
  }

  void stop_starting() override { starting_stopped_ = true; }

  void add_poll_entries(PollSet& poll) override {
    for (std::unique_ptr<Worker>& worker : slots_) {
      if (worker) {
        poll.add(worker->child);
      }
    }
  }

  void collect(std::span<const pollfd> entries) override {
    for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
      if (std::unique_ptr<Worker>& worker = slots_[slot]) {
        worker->child.update(entries);
        read_reports(slot);
        if (worker->child.exited()) {
          end_worker(slot);
        } else {
          (void)held_counters(slot);
        }
      }
    }
  }

  void time_out(std::size_t index, double seconds) override {
    const auto worker = std::ranges::find_if(slots_, [index](const std::unique_ptr<Worker>& each) {
      return each && !each->cases.empty() && each->cases.front() == index;
    });
    if (worker != slots_.end()) {
      end_worker(static_cast<std::size_t>(worker - slots_.begin()), seconds);
    }
  }

  [[nodiscard]] bool can_stop() const noexcept override { return true; }

  void stop_all(std::vector<std::size_t>& stopped) override {
    for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
      if (std::unique_ptr<Worker>& worker = slots_[slot]) {
        worker->child.kill_group();
        (void)worker->child.finish();
        read_reports(slot);
        const auto counters = held_counters(slot);
        if (!worker->cases.empty() && (!counters || started_unreported(*worker, *counters) != 0)) {
          stopped.push_back(worker->cases.front());
        }
        worker.reset();
      }
    }
  }

 private:
  // Whether a worker said that its case failed under --fail-fast, and the dispatcher has not
  // heard of a failure yet.
  [[nodiscard]] bool stop_announced() const noexcept {
    return setup_.stop_on_failure && !starting_stopped_ && page_.stopped();
  }

  // Starts the worker of `slot`, with the case at `first` queued. The runner's own shortage of
  // descriptors or processes is no fault of a case.
  std::expected<void, std::string> start_worker(std::size_t slot, std::size_t first) {
    const auto failed = [](const StartFailure& failure) {
      return std::unexpected("could not start a worker process: " + failure.text());
    };
    if (!page_.shared()) {
      return failed({"mmap", ENOMEM});
    }
    if (stop_announced()) {
      // Every worker that held cases ended, and no failure came: a case set the flag.
      page_.clear_stop();
      setup_.stop_on_failure = ++forged_stops_ < MAX_FORGED_STOPS;
    }
    // A socket, not a pipe: waking a worker that just crashed must not raise SIGPIPE here.
    std::array<int, 2> fds{};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.data()) != 0) {
      return failed({"socketpair", errno});
    }
    const Fd worker_end(fds[0]);
    Fd runner_end(fds[1]);
    setup_.nonce = make_nonce();
    setup_.slot = slot;
    CaseQueue& queue = page_.queue(slot);
    queue.reset();
    const std::array first_case{std::uint64_t{first}};
    (void)queue.append(first_case);  // an empty queue takes one case, and nobody sleeps on it
    const std::array keep{worker_end.get()};
    auto child = ChildProcess::start(run_worker, &setup_,
                                     {.keep = keep,
                                      .output_descriptor = true,
                                      .output_limit = SIZE_MAX,
                                      .interrupt = &interrupt_});
    if (!child) {
      return failed(child.error());
    }
    slots_[slot] = std::make_unique<Worker>(
        Worker{std::move(*child),
               std::move(runner_end),
               WorkerStream(setup_.nonce, ChildProcess::OUTPUT_LIMIT_BYTES),
               {first},
               {},
               0,
               Clock::now(),
               false,
               false});
    return {};
  }

  // Writes the byte that wakes a sleeping worker. When the socket has no room, bytes are
  // waiting there already, and the worker wakes on them; a worker that ended takes nothing,
  // and its end is noticed from its process.
  static void wake(const Worker& worker) noexcept {
    const char byte = 0;
    while (::send(worker.commands.get(), &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 &&
           errno == EINTR) {
    }
  }

  // How many cases `worker` has started whose ends were not read: once it ended, the first of
  // them is the one it was running, and the others ran after their markers were lost. Of
  // counters that hold (`held_counters`), so no more than the cases it holds.
  [[nodiscard]] static std::size_t started_unreported(const Worker& worker,
                                                      CaseQueue::Counters counters) noexcept {
    return CaseQueue::distance(worker.ended, counters.taken);
  }

  // The counters of the queue of `slot`, read once, when they are ones the executor could have
  // left there: the cases it queued, of which the worker took those that ended and at most the
  // rest. Otherwise none, and the worker is ended as overwritten. (Read once: a case can write
  // them again at any moment.)
  std::optional<CaseQueue::Counters> held_counters(std::size_t slot) {
    Worker& worker = *slots_[slot];
    if (worker.overwritten) {
      return std::nullopt;
    }
    const CaseQueue::Counters counters = page_.queue(slot).counters();
    if (counters.queued == CaseQueue::distance(0, worker.ended + worker.cases.size()) &&
        started_unreported(worker, counters) <= worker.cases.size()) {
      return counters;
    }
    overwritten(worker);
    return std::nullopt;
  }

  // A case of `worker` overwrote the memory it shares with the runner: the worker is ended, the
  // case it runs fails for it (see `end_worker`).
  static void overwritten(Worker& worker) noexcept {
    worker.overwritten = true;
    worker.closing = true;
    worker.child.kill_group();
  }

  // Reports the cases whose markers the worker of `slot` wrote.
  void read_reports(std::size_t slot) {
    Worker& worker = *slots_[slot];
    worker.stream.feed_output(worker.child.output());
    worker.child.output().clear();
    worker.stream.feed_records(worker.child.messages());
    worker.child.messages().clear();
    while (!worker.overwritten) {
      std::optional<WorkerReport> report = worker.stream.next();
      bool lost = false;
      if (!report && worker.stream.record_lost()) {
        // A marker whose record goes on the channel, and no record: it may still be in the
        // channel, or the case closed or replaced the channel.
        if (worker.child.read_all_messages() && !worker.child.messages().empty()) {
          worker.stream.feed_records(worker.child.messages());
          worker.child.messages().clear();
          continue;
        }
        report = worker.stream.take_lost();
        lost = true;
      }
      if (!report) {
        return;
      }
      // A marker for a case it was not given, or beyond those it was given, or one that says
      // the worker found its page overwritten.
      if (worker.cases.empty() ||
          (!report->malformed &&
           (report->record.page_overwritten || report->record.position != worker.cases.front()))) {
        overwritten(worker);
        return;
      }
      const std::size_t position = worker.cases.front();
      worker.cases.pop_front();
      ++worker.ended;
      empty_workers_[slot] = 0;
      CaseEnd how = ending::ReportUnreadable{};
      if (!report->malformed) {
        how = ending::Reported{std::move(report->record.failure), report->record.duration,
                               report->record.left_processes};
      } else if (lost) {
        how = ending::ReportLost{};
      }
      const auto now = Clock::now();
      events_.push_back(
          {CaseEvent::Kind::Ended, position, slot, now,
           outcome_of(*setup_.cases[position], std::move(how),
                      {std::move(report->output), report->output_cut,
                       ChildProcess::OUTPUT_LIMIT_BYTES, false, now - worker.started})});
      worker.started = now;
      const LeftProcesses& left = report->record.left_processes;
      if (report->malformed || left.in_group + left.escaped != 0) {
        // It ends now (it cannot be trusted, or it must take its processes with it); its other
        // cases come back once it ended.
        worker.closing = true;
        if (report->malformed) {
          worker.child.kill_group();
        }
      } else if (!worker.cases.empty()) {
        events_.push_back({CaseEvent::Kind::Started, worker.cases.front(), slot, now, {}});
      }
    }
  }

  // Once the worker of `slot` ended, or its case ran out of its limit of `timed_out` seconds and
  // it is to be stopped: reports what it finished and the case it was running as it ended, hands
  // back the rest and frees the slot.
  void end_worker(std::size_t slot, std::optional<double> timed_out = std::nullopt) {
    Worker& worker = *slots_[slot];
    if (timed_out) {
      worker.child.kill_group();
    }
    const ChildEnd end = worker.child.finish();
    read_reports(slot);
    // It is gone: how many cases it started is final. A worker that ended as a worker does (the
    // run stopped, or a case left processes or broke a descriptor of its, and that case was
    // reported) ended between cases; otherwise, as when it could not even start, its first case
    // is the one it ended in.
    const auto counters = held_counters(slot);
    const bool holds = counters.has_value();
    const std::size_t unreported = holds ? started_unreported(worker, *counters) : 0;
    const bool between_cases = !end.status_lost && WIFEXITED(end.wait_status) &&
                               (WEXITSTATUS(end.wait_status) == EXIT_SUCCESS ||
                                WEXITSTATUS(end.wait_status) == CHANNEL_LOST_STATUS);
    // A worker that ended before it took its first case, and not because a case of another
    // failed under --fail-fast, counts against that case.
    const bool never_took = holds && !timed_out && between_cases && worker.ended == 0 &&
                            unreported == 0 && !stop_announced();
    const bool gave_up =
        never_took && !worker.cases.empty() && ++empty_workers_[slot] >= MAX_EMPTY_WORKERS;
    if (!worker.cases.empty() &&
        (!holds || unreported != 0 || timed_out || !between_cases || gave_up)) {
      const std::size_t position = worker.cases.front();
      worker.cases.pop_front();
      CaseEnd how = ending::ProcessEnded{end.wait_status, end.status_lost};
      if (!holds) {
        how = ending::MemoryOverwritten{};
      } else if (gave_up) {
        how = ending::NeverStarted{MAX_EMPTY_WORKERS};
      } else if (unreported > 1) {
        // It went on to the next case without this one's marker: the case put something else
        // where the marker goes.
        how = ending::ReportLost{};
      } else if (timed_out) {
        how = ending::TimedOut{*timed_out};
      }
      if (!never_took) {
        empty_workers_[slot] = 0;
      }
      WorkerReport unfinished = worker.stream.take_unfinished();
      const auto now = Clock::now();
      events_.push_back({CaseEvent::Kind::Ended, position, slot, now,
                         outcome_of(*setup_.cases[position], std::move(how),
                                    {std::move(unfinished.output), unfinished.output_cut,
                                     ChildProcess::OUTPUT_LIMIT_BYTES, end.left_in_group,
                                     now - worker.started})});
    }
    // The cases it did not start, and those it ran after a lost marker, whose ends are unknown
    // through no fault of their own, run again.
    for (const std::size_t index : worker.cases) {
      events_.push_back({CaseEvent::Kind::Returned, index, slot, {}, {}});
    }
    slots_[slot].reset();
  }

  InterruptScope& interrupt_;
  SharedPage page_;
  WorkerSetup setup_;
  // Destroying a worker kills its group and reaps it: whatever leaves the run, an exception
  // included, leaves no process behind.
  std::vector<std::unique_ptr<Worker>> slots_;
  std::vector<std::uint8_t> empty_workers_;  ///< by slot, its workers in a row that took nothing
  std::size_t forged_stops_ = 0;
  bool starting_stopped_ = false;  ///< the dispatcher heard of a failure under --fail-fast
};

}  // namespace

const ExecutionMode& worker_mode() noexcept {
  static constexpr ExecutionMode MODE{
      // A worker also holds the runner's end of its command socket.
      .descriptors_per_slot = CHILD_DESCRIPTORS + 1,
      .forks = true,
      // When cases end faster than the runner wakes, their markers are let to gather: meanwhile
      // the workers go on, and a pipe holds the markers of about a thousand cases.
      .gather_pause = std::chrono::microseconds(200),
      .make = [](std::span<const Case* const> cases, const ExecutorConfig& config,
                 EventSink& events, InterruptScope& interrupt) -> std::unique_ptr<Executor> {
        return std::make_unique<WorkerExecutor>(cases, config, events, interrupt);
      }};
  return MODE;
}

}  // namespace zel_check::detail
