// When a report is flushed: at once on a terminal, on a short timer into a file or a pipe.
#include <ostream>

#include "report/reporter.hpp"

namespace zel_check::detail {
namespace {

using Clock = Reporter::Clock;

// `inner`, which writes to `out`, with `out` flushed after each event that may have written, but
// for a case's end away from a terminal: its line waits `delay_` at most, counted from the first
// line that waits, so that a file or a pipe is not written once per case. Before the inner
// reporters' `progress`, what waits is flushed: what they say elsewhere (the long-case notice,
// on standard error) follows it.
class PacedFlush final : public Reporter {
 public:
  PacedFlush(std::unique_ptr<Reporter> inner, std::ostream& out, bool terminal)
      : inner_(std::move(inner)), out_(out), terminal_(terminal) {}

  void run_started(const RunStart& start) override {
    inner_->run_started(start);
    flush();
  }
  void case_started(const Case& row, Clock::time_point started) override {
    inner_->case_started(row, started);
  }
  void case_returned(const Case& row) override { inner_->case_returned(row); }
  void case_ended(const Case& row, const Outcome& outcome) override {
    inner_->case_ended(row, outcome);
    if (terminal_) {
      flush();
    } else if (!due_) {
      due_ = Clock::now() + FLUSH_DELAY;
    }
  }
  void run_stopped(const Stop& stop, std::span<const Case* const> stopped,
                   std::span<const Case* const> not_run) override {
    inner_->run_stopped(stop, stopped, not_run);
    flush();
  }
  void run_ended(const RunEnd& end) override {
    inner_->run_ended(end);
    flush();
  }
  void repeated(std::size_t run, std::span<const std::size_t> failed) override {
    inner_->repeated(run, failed);
    flush();
  }
  [[nodiscard]] std::optional<std::string> finish() override {
    flush();
    return inner_->finish();
  }

  [[nodiscard]] std::optional<Clock::time_point> wake_at() const override {
    const std::optional<Clock::time_point> inner = inner_->wake_at();
    if (!inner || !due_) {
      return inner ? inner : due_;
    }
    return std::min(*inner, *due_);
  }

  void progress(Clock::time_point now) override {
    const std::optional<Clock::time_point> inner = inner_->wake_at();
    const bool inner_due = inner && *inner <= now;
    if (inner_due || (due_ && *due_ <= now)) {
      flush();
    }
    if (inner_due) {
      inner_->progress(now);
    }
  }

  void process_ending() override {
    inner_->process_ending();
    flush();
  }

 private:
  void flush() {
    out_.flush();
    due_.reset();
  }

  std::unique_ptr<Reporter> inner_;
  std::ostream& out_;
  bool terminal_;
  std::optional<Clock::time_point> due_;  ///< when the lines that wait are flushed, if some do
};

}  // namespace

std::unique_ptr<Reporter> paced_flush(std::unique_ptr<Reporter> inner, std::ostream& out,
                                      bool terminal) {
  return std::make_unique<PacedFlush>(std::move(inner), out, terminal);
}

}  // namespace zel_check::detail
