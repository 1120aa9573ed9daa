// Process isolation: each case in a child process of its own, up to `threads` at once. Forking
// copies the case table and every function as they are, so this works for any table handed to
// `run`, not only the one of the running executable, and costs no new program start. A child
// runs its case, sends its record on its channel and ends; its standard output and error are
// the case's output.
#include <stdio_ext.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "executor.hpp"
#include "worker_protocol.hpp"

namespace zel_check::detail {
namespace {

// The body of a case's child: runs the case and sends its record. A process that the case
// forked and that returns from the case function sends nothing and ends here too.
void run_case_in_child(const ChildChannel& channel, std::span<const int> /*kept*/,
                       const void* context) noexcept {
  const auto& row = *static_cast<const Case*>(context);
  // What the case starts and leaves comes back to this process, which counts what escaped.
  become_subreaper();
  const auto started = std::chrono::steady_clock::now();
  std::optional<Failure> failure = run_function(row);
  const auto duration = std::chrono::steady_clock::now() - started;
  // What the case left in its stdio buffers is part of its output. Each page this child writes
  // is copied from the runner's, so it flushes only what has something to flush.
  if (::__fpending(stdout) != 0) {
    std::fflush(stdout);
  }
  try {
    std::string record;
    append_worker_record(record, {0, std::move(failure), duration, left_children(), false});
    channel.send(record);
  } catch (...) {
    ::_exit(EXIT_FAILURE);  // no memory for the record: the case is reported as not ended
  }
}

class ProcessExecutor final : public Executor {
 public:
  ProcessExecutor(std::span<const Case* const> cases, const Options& options,
                  InterruptScope& interrupt)
      : cases_(cases), options_(options), interrupt_(interrupt) {
    running_.reserve(options.threads);
  }

  bool wants(std::size_t /*waiting*/) override { return running_.size() < options_.threads; }

  std::expected<void, std::string> take(std::size_t index) override {
    auto child = ChildProcess::start(run_case_in_child, cases_[index]);
    if (!child) {
      return std::unexpected("could not start a case's process: " + child.error().text());
    }
    interrupt_.add_group(child->pid());
    const auto now = std::chrono::steady_clock::now();
    running_.push_back({index, std::move(*child), now});
    started_.push_back({CaseEvent::Kind::Started, index, now, {}});
    return {};
  }

  [[nodiscard]] bool busy() const noexcept override { return !running_.empty(); }

  void take_ready(std::vector<CaseEvent>& events) override {
    for (CaseEvent& event : started_) {
      events.push_back(std::move(event));
    }
    started_.clear();
  }

  void add_poll_entries(PollSet& poll, std::size_t /*waiting*/) override {
    for (Running& each : running_) {
      poll.add(each.child);
    }
  }

  void collect(std::span<const pollfd> entries, std::vector<CaseEvent>& events) override {
    for (auto each = running_.begin(); each != running_.end();) {
      each->child.update(entries);
      if (!each->child.exited()) {
        ++each;
        continue;
      }
      events.push_back(end(*each, false));
      each = running_.erase(each);
    }
  }

  void time_out(std::size_t index, std::vector<CaseEvent>& events) override {
    const auto each = std::ranges::find(running_, index, &Running::index);
    if (each != running_.end()) {
      each->child.kill_group();
      events.push_back(end(*each, true));
      running_.erase(each);
    }
  }

  void hold(std::vector<CaseEvent>& /*events*/) override {}  // nothing waits here

  [[nodiscard]] bool can_stop() const noexcept override { return true; }

  void stop_all(std::vector<std::size_t>& stopped, std::vector<CaseEvent>& /*events*/) override {
    for (Running& each : running_) {
      interrupt_.remove_group(each.child.pid());
      each.child.kill_group();
      (void)each.child.finish();
      stopped.push_back(each.index);
    }
    running_.clear();
  }

 private:
  struct Running {
    std::size_t index = 0;
    ChildProcess child;
    std::chrono::steady_clock::time_point started;
  };

  // The event of a case whose child ended, or was stopped when it ran `out_of_time`.
  CaseEvent end(Running& running, bool out_of_time) {
    interrupt_.remove_group(running.child.pid());
    const Case& row = *cases_[running.index];
    const ChildEnd end = running.child.finish();
    Outcome outcome;
    std::optional<WorkerRecord> record;
    if (out_of_time) {
      outcome = timed_out(row, options_.timeout_seconds.value_or(0));
    } else if (record = decode_record(running.child.messages());
               record && !end.status_lost && WIFEXITED(end.wait_status) &&
               WEXITSTATUS(end.wait_status) == EXIT_SUCCESS) {
      outcome = judge(row, std::move(record->failure));
      outcome.leftovers.escaped = record->left.escaped;
    } else {
      outcome = ended_early(row, {end.wait_status, end.status_lost});
    }
    add_output(outcome, std::move(running.child.output()), running.child.output_cut(),
               ChildProcess::OUTPUT_LIMIT_BYTES);
    outcome.leftovers.stopped = end.left_processes;
    outcome.duration = std::chrono::steady_clock::now() - running.started;
    return {CaseEvent::Kind::Ended, running.index, {}, std::move(outcome)};
  }

  std::span<const Case* const> cases_;
  const Options& options_;
  InterruptScope& interrupt_;
  std::vector<CaseEvent> started_;
  // Destroying a child kills its group and reaps it: whatever leaves the run, an exception
  // included, leaves no process behind.
  std::vector<Running> running_;
};

}  // namespace

std::unique_ptr<Executor> process_executor(std::span<const Case* const> cases,
                                           const Options& options, InterruptScope& interrupt) {
  return std::make_unique<ProcessExecutor>(cases, options, interrupt);
}

}  // namespace zel_check::detail
