// The notice of a case that has run long, on standard error.
#include <atomic>
#include <charconv>
#include <ostream>

#include "report/reporter.hpp"
#include "report/text_escape.hpp"

namespace zel_check::detail {
namespace {

using Clock = Reporter::Clock;

// The threshold as a count of Clock ticks, 60 s at first; constinit sets it before any dynamic
// initialization, and the atomic lets long_case_threshold and set_long_case_threshold be called
// from different threads.
constinit std::atomic<Clock::rep> long_case_ticks{
    std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(60)).count()};

// The shortest decimal text of `duration` in seconds: "60", "0.25".
std::string seconds_shortest(Clock::duration duration) {
  std::array<char, 32> buffer{};
  const double seconds = std::chrono::duration<double>(duration).count();
  // to_chars with no format gives the shortest text that reads back the same value: 50 ms becomes
  // "0.05" and 60 s becomes "60".
  return {buffer.data(), std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds).ptr};
}

// Names each case that has run longer than the threshold, once.
class LongCaseNotice final : public Reporter {
 public:
  // The threshold is read once here, so a later set_long_case_threshold does not change a notice
  // already made; the tests rely on this to set it only around construction.
  LongCaseNotice(std::ostream& err, bool escape)
      : err_(err), escape_(escape), threshold_(long_case_threshold()) {}

  void run_started(const RunStart& /*start*/) override { running_.clear(); }
  void case_started(const Case& row, Clock::time_point started) override {
    // Due at its start plus the threshold: started at T0 + 1 s with a 5 s threshold, it is named
    // at T0 + 6 s.
    running_.push_back({&row, started + threshold_});
  }
  void case_returned(const Case& row) override {
    // Removes the case's entry, matched by address, so a case handed back and started again is
    // timed from its new start, not its first.
    std::erase_if(running_, [&](const Running& each) { return each.row == &row; });
  }
  void case_ended(const Case& row, const Outcome& /*outcome*/) override { case_returned(row); }
  void run_stopped(const Stop& /*stop*/, std::span<const Case* const> /*stopped*/,
                   std::span<const Case* const> /*not_run*/) override {
    running_.clear();
  }
  void run_ended(const RunEnd& /*end*/) override { running_.clear(); }

  // At once, so that a person who pressed Ctrl-C knows what the run waits for.
  void interrupt_waits(const Stop& stop, std::span<const Case* const> running) override {
    err_ << stop_text(stop) << ": waiting for the running "
         << (running.size() == 1 ? "case" : "cases")
         << " to end, which --isolation none cannot stop:";
    for (const Case* row : running) {
      err_ << ' ';
      name(row->name);
    }
    err_ << "; a second Ctrl-C (SIGINT) ends the run now\n";
    err_.flush();
  }

  [[nodiscard]] std::optional<Clock::time_point> wake_at() const override {
    // The earliest due time of a case not yet named; none when each running case was named already
    // or none runs, so the run has no reason to wake for this notice.
    std::optional<Clock::time_point> earliest;
    for (const Running& each : running_) {
      if (!each.said && (!earliest || each.due < *earliest)) {
        earliest = each.due;
      }
    }
    return earliest;
  }

  void progress(Clock::time_point now) override {
    for (Running& each : running_) {
      if (each.said || now < each.due) {
        continue;
      }
      // Marked so that later calls skip it: a case is named once while it runs, however often
      // progress comes after its due time.
      each.said = true;
      err_ << "case ";
      name(each.row->name);
      err_ << " has been running for over " << seconds_shortest(threshold_) << " s\n";
      err_.flush();
    }
  }

 private:
  struct Running {
    const Case* row = nullptr;
    Clock::time_point due;  ///< when it is to be named
    bool said = false;
  };

  void name(std::string_view text) {
    if (escape_) {
      write_terminal_text(err_, text, TerminalContext::Line);
    } else {
      err_ << text;
    }
  }

  std::ostream& err_;
  bool escape_;
  Clock::duration threshold_;
  std::vector<Running> running_;
};

}  // namespace

std::unique_ptr<Reporter> long_case_notice(std::ostream& err, bool escape) {
  return std::make_unique<LongCaseNotice>(err, escape);
}

std::chrono::steady_clock::duration long_case_threshold() noexcept {
  return Clock::duration(long_case_ticks.load(std::memory_order_relaxed));
}

void set_long_case_threshold(std::chrono::steady_clock::duration threshold) noexcept {
  long_case_ticks.store(threshold.count(), std::memory_order_relaxed);
}

}  // namespace zel_check::detail
