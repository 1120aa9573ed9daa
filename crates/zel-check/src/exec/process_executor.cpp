// Process isolation: each case in a child process of its own, up to `threads` at once. Forking
// copies the case table and every function as they are, so this works for any table handed to
// `run`, not only the one of the running executable, and costs no new program start. A child
// runs its case, sends its record on its channel and ends; its standard output and error are
// the case's output.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "exec/case_record.hpp"
#include "exec/child_bodies.hpp"
#include "exec/executor.hpp"

namespace zel_check::detail {
namespace {

class ProcessExecutor final : public Executor {
 public:
  ProcessExecutor(std::span<const Case* const> cases, const Options& options,
                  InterruptScope& interrupt)
      : cases_(cases), options_(options), interrupt_(interrupt), slots_(options.threads) {}

  [[nodiscard]] bool queues() const noexcept override { return false; }
  [[nodiscard]] bool open(std::size_t slot) const noexcept override { return !slots_[slot]; }

  std::expected<void, std::string> assign(std::size_t slot, std::size_t index,
                                          std::vector<CaseEvent>& events) override {
    ChildOptions child_options;
    child_options.interrupt = &interrupt_;
    auto child = ChildProcess::start(run_case_in_child, cases_[index], child_options);
    if (!child) {
      return std::unexpected("could not start a case's process: " + child.error().text());
    }
    const auto now = std::chrono::steady_clock::now();
    slots_[slot] = std::make_unique<Running>(Running{index, std::move(*child), now});
    events.push_back({CaseEvent::Kind::Started, index, slot, now, {}});
    return {};
  }

  void take_back(std::size_t /*slot*/, std::size_t /*count*/,
                 std::vector<CaseEvent>& /*events*/) override {}  // nothing waits here

  void add_poll_entries(PollSet& poll) override {
    for (std::unique_ptr<Running>& running : slots_) {
      if (running) {
        poll.add(running->child);
      }
    }
  }

  void collect(std::span<const pollfd> entries, std::vector<CaseEvent>& events) override {
    for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
      if (std::unique_ptr<Running>& running = slots_[slot]) {
        running->child.update(entries);
        if (running->child.exited()) {
          events.push_back(end(slot, false));
        }
      }
    }
  }

  void time_out(std::size_t index, std::vector<CaseEvent>& events) override {
    const auto slot = std::ranges::find_if(slots_, [index](const std::unique_ptr<Running>& each) {
      return each && each->index == index;
    });
    if (slot != slots_.end()) {
      (*slot)->child.kill_group();
      events.push_back(end(static_cast<std::size_t>(slot - slots_.begin()), true));
    }
  }

  [[nodiscard]] bool can_stop() const noexcept override { return true; }

  void stop_all(std::vector<std::size_t>& stopped, std::vector<CaseEvent>& /*events*/) override {
    for (std::unique_ptr<Running>& running : slots_) {
      if (running) {
        running->child.kill_group();
        (void)running->child.finish();
        stopped.push_back(running->index);
        running.reset();
      }
    }
  }

 private:
  struct Running {
    std::size_t index = 0;
    ChildProcess child;
    std::chrono::steady_clock::time_point started;
  };

  // The event of the case in `slot`, whose child ended, or was stopped when it ran `out_of_time`;
  // frees the slot.
  CaseEvent end(std::size_t slot, bool out_of_time) {
    const std::unique_ptr<Running> ended = std::move(slots_[slot]);
    Running& running = *ended;
    const ChildEnd end = running.child.finish();
    CaseEnd how = ending::ProcessEnded{end.wait_status, end.status_lost};
    if (out_of_time) {
      how = ending::TimedOut{options_.timeout_seconds.value_or(0)};
    } else if (std::optional<CaseRecord> record = decode_record(running.child.messages());
               record && !end.status_lost && WIFEXITED(end.wait_status) &&
               WEXITSTATUS(end.wait_status) == EXIT_SUCCESS) {
      how = ending::Reported{std::move(record->failure), record->duration, record->left_processes};
    }
    const auto now = std::chrono::steady_clock::now();
    return {
        CaseEvent::Kind::Ended, running.index, slot, now,
        outcome_of(*cases_[running.index], std::move(how),
                   {std::move(running.child.output()), running.child.output_cut(),
                    ChildProcess::OUTPUT_LIMIT_BYTES, end.left_in_group, now - running.started})};
  }

  std::span<const Case* const> cases_;
  const Options& options_;
  InterruptScope& interrupt_;
  // Destroying a child kills its group and reaps it: whatever leaves the run, an exception
  // included, leaves no process behind.
  std::vector<std::unique_ptr<Running>> slots_;
};

}  // namespace

std::unique_ptr<Executor> process_executor(std::span<const Case* const> cases,
                                           const Options& options, InterruptScope& interrupt) {
  return std::make_unique<ProcessExecutor>(cases, options, interrupt);
}

}  // namespace zel_check::detail
