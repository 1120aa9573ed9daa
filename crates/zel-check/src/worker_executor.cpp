// Worker isolation: up to `threads` worker processes, each running many cases one after another.
//
// The executor sends each worker the positions of the cases to run, a chunk at a time, on a
// command socket, and reads what it writes (see worker_protocol.hpp). A case that crashes, exits
// or runs out of time ends only its worker: that case is reported as process isolation reports
// it, with its own output, and the cases the worker had not run go back to the dispatcher. A
// worker ends after a case that left processes running, so that they are stopped and said to
// belong to that case.
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <thread>

#include "executor.hpp"
#include "worker_protocol.hpp"

namespace zel_check::detail {
namespace {

// The most commands sent at once: far less than a socket buffer holds, so that the runner never
// waits on a worker.
constexpr std::size_t MAX_CHUNK = 512;
// A worker beyond the first is started only once the run has lasted about as long as starting
// a process costs: a few quick cases are over before a second worker would be ready.
constexpr std::chrono::milliseconds SPAWN_AFTER{2};
// When cases end faster than the runner wakes, it lets their markers gather: waking once for
// many costs far less than once for each, and meanwhile the workers go on; a pipe holds the
// markers of about two thousand cases.
constexpr std::chrono::microseconds GATHER_PAUSE{200};
constexpr std::size_t GATHER_FROM = 2;  ///< cases ended at one wake

using Clock = std::chrono::steady_clock;

struct Worker {
  ChildProcess child;
  Fd commands;
  WorkerStream stream;
  std::deque<std::size_t> queue;  ///< the cases sent to it, in order; the first one runs
  std::vector<Command> chunk;     ///< taken, to be sent at the next commit
  std::size_t chunk_limit = 0;
  Clock::time_point started;  ///< when its first case started, or about
  std::size_t refill_at = 1;  ///< it is sent more once it has this many cases left
  bool stopping = false;      ///< it was told to stop, or stops after a case that left processes
};

class WorkerExecutor final : public Executor {
 public:
  WorkerExecutor(std::span<const Case* const> cases, const Options& options,
                 InterruptScope& interrupt)
      : cases_(cases),
        options_(options),
        interrupt_(interrupt),
        setup_{cases, &options, &stop_, {}} {}

  bool wants(std::size_t waiting) override {
    if (target_ != nullptr && target_->chunk.size() < target_->chunk_limit) {
      return true;
    }
    target_ = nullptr;
    for (Worker& worker : workers_) {
      if (!worker.stopping && worker.chunk.empty() && worker.queue.size() <= worker.refill_at) {
        target_ = &worker;
        target_->chunk_limit = chunk_size(waiting);
        return true;
      }
    }
    const std::size_t active = active_workers();
    waiting_ = waiting;
    return active < options_.threads && (active == 0 || Clock::now() - last_start_ >= SPAWN_AFTER);
  }

  std::expected<void, std::string> take(std::size_t index) override {
    if (target_ == nullptr) {  // `wants` asked for a new worker
      if (auto started = start_worker(); !started) {
        return started;
      }
      target_->chunk_limit = chunk_size(waiting_);
    }
    target_->chunk.push_back(index);
    return {};
  }

  void commit(bool last) override {
    const auto now = Clock::now();
    for (Worker& worker : workers_) {
      if (worker.chunk.empty()) {
        if (last && !worker.stopping && worker.queue.empty()) {
          send(worker, {&STOP, 1});
          worker.stopping = true;
        }
        continue;
      }
      if (worker.queue.empty()) {
        worker.started = now;
        ready_.push_back({CaseEvent::Kind::Started, worker.chunk.front(), now, {}});
      }
      worker.queue.insert(worker.queue.end(), worker.chunk.begin(), worker.chunk.end());
      // Sent more while half of these are left, it does not wait for the runner to wake; with
      // the last cases it is told to stop after them.
      worker.refill_at = std::max<std::size_t>(1, worker.chunk.size() / 2);
      if (last) {
        worker.chunk.push_back(STOP);
        worker.stopping = true;
      }
      send(worker, worker.chunk);
      worker.chunk.clear();
    }
    target_ = nullptr;
  }

  [[nodiscard]] bool busy() const noexcept override {
    return std::ranges::any_of(workers_, [](const Worker& worker) {
      return !worker.queue.empty() || !worker.chunk.empty();
    });
  }

  void take_ready(std::vector<CaseEvent>& events) override {
    for (CaseEvent& event : ready_) {
      events.push_back(std::move(event));
    }
    ready_.clear();
  }

  void add_poll_entries(PollSet& poll, std::size_t waiting) override {
    for (Worker& worker : workers_) {
      poll.add(worker.child);
    }
    if (waiting != 0 && active_workers() < options_.threads) {
      poll.until(last_start_ + SPAWN_AFTER);
    }
  }

  void collect(std::span<const pollfd> entries, std::vector<CaseEvent>& events) override {
    const std::size_t events_before = events.size();
    for (auto worker = workers_.begin(); worker != workers_.end();) {
      worker->child.update(entries);
      read_reports(*worker, events);
      if (!worker->child.exited()) {
        ++worker;
        continue;
      }
      end_worker(*worker, false, events);
      worker = workers_.erase(worker);
    }
    if (events.size() - events_before >= 2 * GATHER_FROM) {
      std::this_thread::sleep_for(GATHER_PAUSE);
    }
  }

  void time_out(std::size_t index, std::vector<CaseEvent>& events) override {
    const auto worker = std::ranges::find_if(workers_, [index](const Worker& each) {
      return !each.queue.empty() && each.queue.front() == index;
    });
    if (worker != workers_.end()) {
      end_worker(*worker, true, events);
      workers_.erase(worker);
    }
  }

  void hold(std::vector<CaseEvent>& /*events*/) override {
    // The workers start no case from now on: each hands back what it has not started. Without a
    // shared page they cannot be told, and end with the cases they were sent.
    stop_.raise();
  }

  [[nodiscard]] bool can_stop() const noexcept override { return true; }

  void stop_all(std::vector<std::size_t>& stopped, std::vector<CaseEvent>& events) override {
    for (Worker& worker : workers_) {
      interrupt_.remove_group(worker.child.pid());
      worker.child.kill_group();
      (void)worker.child.finish();
      read_reports(worker, events);
      if (!worker.queue.empty()) {
        stopped.push_back(worker.queue.front());
      }
    }
    workers_.clear();
  }

 private:
  [[nodiscard]] std::size_t active_workers() const noexcept {
    return static_cast<std::size_t>(
        std::ranges::count_if(workers_, [](const Worker& worker) { return !worker.stopping; }));
  }

  // A share of the cases waiting that shrinks as they run out, so that the workers end together.
  [[nodiscard]] std::size_t chunk_size(std::size_t waiting) const noexcept {
    const std::size_t workers = std::max<std::size_t>(1, active_workers());
    return std::clamp<std::size_t>((waiting + (2 * workers) - 1) / (2 * workers), 1, MAX_CHUNK);
  }

  // Starts a worker and makes it the target of the cases taken next. The runner's own shortage
  // of descriptors or processes is no fault of a case.
  std::expected<void, std::string> start_worker() {
    const auto failed = [](const StartFailure& failure) {
      return std::unexpected("could not start a worker process: " + failure.text());
    };
    // A socket, not a pipe: sending to a worker that just crashed must not raise SIGPIPE here.
    std::array<int, 2> fds{};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.data()) != 0) {
      return failed({"socketpair", errno});
    }
    const Fd worker_end(fds[0]);
    Fd runner_end(fds[1]);
    setup_.nonce = make_nonce();
    const std::array keep{worker_end.get()};
    auto child = ChildProcess::start(
        run_worker, &setup_, {.keep = keep, .output_descriptor = true, .output_limit = SIZE_MAX});
    if (!child) {
      return failed(child.error());
    }
    interrupt_.add_group(child->pid());
    last_start_ = Clock::now();  // from when it runs: a fork takes a while
    workers_.push_back({std::move(*child),
                        std::move(runner_end),
                        WorkerStream(setup_.nonce, ChildProcess::OUTPUT_LIMIT_BYTES),
                        {},
                        {},
                        0,
                        last_start_,
                        1,
                        false});
    target_ = &workers_.back();
    return {};
  }

  // Sends commands to a worker, which holds at most half a chunk more: the socket takes them at
  // once. A worker that ended takes nothing, and its end is noticed from its process.
  static void send(const Worker& worker, std::span<const Command> commands) noexcept {
    const auto* bytes = reinterpret_cast<const char*>(commands.data());
    std::size_t left = commands.size_bytes();
    while (left > 0) {
      const ssize_t sent = ::send(worker.commands.get(), bytes, left, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) {
        continue;
      }
      if (sent <= 0) {
        return;
      }
      bytes += sent;
      left -= static_cast<std::size_t>(sent);
    }
  }

  // Reports the cases whose markers and records the worker sent.
  void read_reports(Worker& worker, std::vector<CaseEvent>& events) {
    worker.stream.feed_output(worker.child.output());
    worker.child.output().clear();
    worker.stream.feed_records(worker.child.messages());
    worker.child.messages().clear();
    for (;;) {
      std::optional<WorkerReport> report = worker.stream.next();
      bool lost = false;
      if (!report && worker.stream.record_lost()) {
        // A marker came without its record: the record may still be in the channel, or the
        // case closed or replaced the channel.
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
      if (worker.queue.empty()) {
        continue;  // a marker for no case sent: nothing to report it as
      }
      if (!report->malformed && report->record.not_started) {
        worker.stopping = true;  // the run stopped: it ends, and its cases are handed back
        hand_back(worker, events);
        continue;
      }
      const std::size_t position = worker.queue.front();
      worker.queue.pop_front();
      const Case& row = *cases_[position];
      Outcome outcome;
      if (!report->malformed) {
        outcome = judge(row, std::move(report->record.failure));
        outcome.duration = report->record.duration;
        outcome.leftovers = {report->record.left.in_group != 0, report->record.left.escaped};
      } else {
        outcome = lost ? channel_lost(row) : unreadable_record(row);
        outcome.duration = Clock::now() - worker.started;
      }
      add_output(outcome, std::move(report->output), report->output_cut,
                 ChildProcess::OUTPUT_LIMIT_BYTES);
      const auto now = Clock::now();
      events.push_back({CaseEvent::Kind::Ended, position, now, std::move(outcome)});
      worker.started = now;
      if (report->malformed || report->record.left.in_group + report->record.left.escaped != 0) {
        // It ends now (it cannot be trusted, or it must take its processes with it); its other
        // cases go to the next worker.
        worker.stopping = true;
        if (report->malformed) {
          worker.child.kill_group();
        }
        hand_back(worker, events);
      } else if (!worker.queue.empty()) {
        events.push_back({CaseEvent::Kind::Started, worker.queue.front(), now, {}});
      }
    }
  }

  // Hands the cases that `worker` was sent and did not start back to the dispatcher.
  static void hand_back(Worker& worker, std::vector<CaseEvent>& events) {
    for (const std::size_t index : worker.queue) {
      events.push_back({CaseEvent::Kind::Returned, index, {}, {}});
    }
    worker.queue.clear();
  }

  // Once a worker ended, or ran out of time and is to be stopped: reports what it finished and
  // the case it was running as it ended, and hands back the rest.
  void end_worker(Worker& worker, bool out_of_time, std::vector<CaseEvent>& events) {
    const std::size_t timed_out_case = out_of_time ? worker.queue.front() : SIZE_MAX;
    if (out_of_time) {
      worker.child.kill_group();
    }
    interrupt_.remove_group(worker.child.pid());
    const ChildEnd end = worker.child.finish();
    read_reports(worker, events);
    if (!worker.queue.empty()) {
      const std::size_t position = worker.queue.front();
      // A case that started just before the time limit of the one before ran out was stopped
      // through no fault of its own: it runs again.
      if (!out_of_time || timed_out_case == position) {
        worker.queue.pop_front();
        const Case& row = *cases_[position];
        Outcome outcome = out_of_time ? timed_out(row, options_.timeout_seconds.value_or(0))
                                      : ended_early(row, {end.wait_status, end.status_lost});
        WorkerReport unfinished = worker.stream.take_unfinished();
        add_output(outcome, std::move(unfinished.output), unfinished.output_cut,
                   ChildProcess::OUTPUT_LIMIT_BYTES);
        outcome.leftovers.stopped = end.left_processes;
        outcome.duration = Clock::now() - worker.started;
        events.push_back({CaseEvent::Kind::Ended, position, {}, std::move(outcome)});
      }
    }
    hand_back(worker, events);
  }

  std::span<const Case* const> cases_;
  const Options& options_;
  InterruptScope& interrupt_;
  SharedFlag stop_;
  WorkerSetup setup_;
  Worker* target_ = nullptr;  ///< the worker the cases taken now go to
  std::size_t waiting_ = 0;   ///< how many cases waited when `wants` was last asked
  Clock::time_point last_start_;
  std::vector<CaseEvent> ready_;
  // Destroying a worker kills its group and reaps it: whatever leaves the run, an exception
  // included, leaves no process behind.
  std::deque<Worker> workers_;
};

}  // namespace

std::unique_ptr<Executor> worker_executor(std::span<const Case* const> cases,
                                          const Options& options, InterruptScope& interrupt) {
  return std::make_unique<WorkerExecutor>(cases, options, interrupt);
}

}  // namespace zel_check::detail
