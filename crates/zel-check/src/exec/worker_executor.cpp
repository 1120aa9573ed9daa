// Worker isolation: one worker process per slot, each running many cases one after another.
//
// The cases the dispatcher assigns to a slot go to its worker through the page they share (a
// `CaseQueue`), and the executor reads what the worker writes (see worker_stream.hpp). Cases
// the worker has not started can be taken back at any time. A case that crashes, exits or runs
// out of time ends only its worker: that case is reported as process isolation reports it, with
// its own output, and the cases the worker had not started go back to the dispatcher. A worker
// ends after a case that left processes running, so that they are stopped and said to belong to
// that case.
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>

#include "exec/case_queue.hpp"
#include "exec/child_bodies.hpp"
#include "exec/executor.hpp"
#include "exec/worker_stream.hpp"
#include "os/resources.hpp"

namespace zel_check::detail {
namespace {

using Clock = std::chrono::steady_clock;

struct Worker {
  ChildProcess child;
  Fd commands;  ///< the runner's end of its command socket, to wake it
  WorkerStream stream;
  std::deque<std::size_t> cases;       ///< queued and not ended, in order; the first may run
  std::vector<std::uint64_t> pending;  ///< assigned, to be queued at the next commit
  std::uint64_t ended = 0;             ///< how many of its cases ended
  Clock::time_point started;           ///< when its current case started, or about
  bool closing = false;  ///< it ends after its case (it left processes, or cannot be trusted)
};

class WorkerExecutor final : public Executor {
 public:
  WorkerExecutor(std::span<const Case* const> cases, const ExecutorConfig& config,
                 EventSink& events, InterruptScope& interrupt)
      : Executor(events),
        interrupt_(interrupt),
        page_(config.slots),
        setup_{cases, config.stop_on_failure, &page_, 0, {}},
        slots_(config.slots) {}

  [[nodiscard]] bool queues() const noexcept override { return true; }

  [[nodiscard]] bool open(std::size_t slot) const noexcept override {
    const std::unique_ptr<Worker>& worker = slots_[slot];
    return worker == nullptr || !worker->closing;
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
      if (page_.queue(slot).append(worker->pending)) {
        // It sleeps on its command socket: one byte wakes it. A worker that ended takes
        // nothing, and its end is noticed from its process.
        const char byte = 0;
        (void)::send(worker->commands.get(), &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
      }
      worker->cases.insert(worker->cases.end(), worker->pending.begin(), worker->pending.end());
      worker->pending.clear();
    }
  }

  void take_back(std::size_t slot, std::size_t count) override {
    std::unique_ptr<Worker>& worker = slots_[slot];
    if (!worker) {
      return;
    }
    // Handed back in their order, which is the order they run in when they are handed out again.
    const std::size_t taken = page_.queue(slot).take_back(count);
    for (auto index = worker->cases.end() - static_cast<std::ptrdiff_t>(taken);
         index != worker->cases.end(); ++index) {
      events_.push_back({CaseEvent::Kind::Returned, *index, slot, {}, {}});
    }
    worker->cases.resize(worker->cases.size() - taken);
  }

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
    page_.stop();
    for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
      if (std::unique_ptr<Worker>& worker = slots_[slot]) {
        worker->child.kill_group();
        (void)worker->child.finish();
        read_reports(slot);
        if (started_unreported(slot) != 0) {
          stopped.push_back(worker->cases.front());
        }
        worker.reset();
      }
    }
  }

 private:
  // Starts the worker of `slot`, with the case at `first` queued. The runner's own shortage of
  // descriptors or processes is no fault of a case.
  std::expected<void, std::string> start_worker(std::size_t slot, std::size_t first) {
    const auto failed = [](const StartFailure& failure) {
      return std::unexpected("could not start a worker process: " + failure.text());
    };
    if (!page_.shared()) {
      return failed({"mmap", ENOMEM});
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
    (void)queue.append(first_case);  // nobody sleeps on a new queue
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
               false});
    return {};
  }

  // How many cases the worker of `slot` has started whose ends were not read: once it ended,
  // the first of them is the one it was running, and the others ran after their markers were
  // lost.
  [[nodiscard]] std::uint32_t started_unreported(std::size_t slot) const noexcept {
    return CaseQueue::distance(slots_[slot]->ended, page_.queue(slot).taken());
  }

  // Reports the cases whose markers the worker of `slot` wrote.
  void read_reports(std::size_t slot) {
    Worker& worker = *slots_[slot];
    worker.stream.feed_output(worker.child.output());
    worker.child.output().clear();
    worker.stream.feed_records(worker.child.messages());
    worker.child.messages().clear();
    for (;;) {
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
      if (!report || worker.cases.empty()) {
        return;
      }
      const std::size_t position = worker.cases.front();
      worker.cases.pop_front();
      ++worker.ended;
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
    const bool out_of_time = timed_out.has_value();
    if (out_of_time) {
      worker.child.kill_group();
    }
    const ChildEnd end = worker.child.finish();
    read_reports(slot);
    // It is gone: how many cases it started is final. A worker that ended as a worker does (the
    // run stopped, or a case left processes or broke a descriptor of its, and that case was
    // reported) ended between cases; otherwise, as when it could not even start, its first case
    // is the one it ended in.
    const std::uint32_t unreported = started_unreported(slot);
    const bool between_cases = !end.status_lost && WIFEXITED(end.wait_status) &&
                               (WEXITSTATUS(end.wait_status) == EXIT_SUCCESS ||
                                WEXITSTATUS(end.wait_status) == CHANNEL_LOST_STATUS);
    if (!worker.cases.empty() && (unreported != 0 || out_of_time || !between_cases)) {
      const std::size_t position = worker.cases.front();
      worker.cases.pop_front();
      // It went on to the next case without this one's marker: the case put something else
      // where the marker goes.
      CaseEnd how = ending::ProcessEnded{end.wait_status, end.status_lost};
      if (unreported > 1) {
        how = ending::ReportLost{};
      } else if (out_of_time) {
        how = ending::TimedOut{*timed_out};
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
