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
#include "os/resources.hpp"

namespace zel_check::detail {
namespace {

class ProcessExecutor final : public Executor {
 public:
  ProcessExecutor(std::span<const Case* const> cases, const ExecutorConfig& config,
                  EventSink& events, InterruptScope& interrupt)
      : Executor(events), cases_(cases), interrupt_(interrupt), slots_(config.slots) {}

  [[nodiscard]] bool queues() const noexcept override { return false; }
  [[nodiscard]] bool open(std::size_t slot) const noexcept override { return !slots_[slot]; }

  std::expected<void, std::string> assign(std::size_t slot, std::size_t index) override {
    ChildOptions child_options;
    child_options.interrupt = &interrupt_;
    auto child = ChildProcess::start(run_case_in_child, cases_[index], child_options);
    if (!child) {
      return std::unexpected("could not start a case's process: " + child.error().text());
    }
    const auto now = std::chrono::steady_clock::now();
    slots_[slot] = std::make_unique<Running>(Running{index, std::move(*child), now});
    events_.push_back({CaseEvent::Kind::Started, index, slot, now, {}});
    return {};
  }

  void take_back(std::size_t /*slot*/, std::size_t /*count*/) override {}  // nothing waits here

  void add_poll_entries(PollSet& poll) override {
    for (std::unique_ptr<Running>& running : slots_) {
      if (running) {
        poll.add(running->child);
      }
    }
  }

  void collect(std::span<const pollfd> entries) override {
    for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
      if (std::unique_ptr<Running>& running = slots_[slot]) {
        running->child.update(entries);
        if (running->child.exited()) {
          events_.push_back(end(slot));
        }
      }
    }
  }

  void time_out(std::size_t index, double seconds) override {
    const auto slot = std::ranges::find_if(slots_, [index](const std::unique_ptr<Running>& each) {
      return each && each->index == index;
    });
    if (slot != slots_.end()) {
      (*slot)->child.kill_group();
      events_.push_back(end(static_cast<std::size_t>(slot - slots_.begin()), seconds));
    }
  }

  [[nodiscard]] bool can_stop() const noexcept override { return true; }

  void stop_all(std::vector<std::size_t>& stopped) override {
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

  // The event of the case in `slot`, whose child ended, or was stopped when it ran out of its
  // limit of `timed_out` seconds; frees the slot.
  CaseEvent end(std::size_t slot, std::optional<double> timed_out = std::nullopt) {
    const std::unique_ptr<Running> ended = std::move(slots_[slot]);
    Running& running = *ended;
    const ChildEnd end = running.child.finish();
    CaseEnd how = ending::ProcessEnded{end.wait_status, end.status_lost};
    if (timed_out) {
      how = ending::TimedOut{*timed_out};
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
  InterruptScope& interrupt_;
  // Destroying a child kills its group and reaps it: whatever leaves the run, an exception
  // included, leaves no process behind.
  std::vector<std::unique_ptr<Running>> slots_;
};

}  // namespace

const ExecutionMode& process_mode() noexcept {
  static constexpr ExecutionMode MODE{
      .descriptors_per_slot = CHILD_DESCRIPTORS,
      .forks = true,
      .make = [](std::span<const Case* const> cases, const ExecutorConfig& config,
                 EventSink& events, InterruptScope& interrupt) -> std::unique_ptr<Executor> {
        return std::make_unique<ProcessExecutor>(cases, config, events, interrupt);
      }};
  return MODE;
}

}  // namespace zel_check::detail
