// The report for people: a line per case (or a character), then the failures and a count.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <ostream>
#include <utility>

#include "report/report_output.hpp"
#include "report/reporter.hpp"
#include "report/text_escape.hpp"

namespace zel_check::detail {
namespace {

constexpr std::string_view GREEN = "\x1b[32m";
constexpr std::string_view RED = "\x1b[31m";
constexpr std::string_view YELLOW = "\x1b[33m";
constexpr std::string_view RESET = "\x1b[0m";

// How many of the cases not run an interrupted run names.
constexpr std::size_t NOT_RUN_SHOWN = 10;

class TextReporter final : public Reporter {
 public:
  TextReporter(std::ostream& out, TextStyle style, Fd failures)
      : out_(out), style_(style), details_(std::move(failures)) {}

  void run_started(const RunStart& start) override {
    failures_.clear();
    details_.clear();
    left_processes_.clear();
    slowest_.clear();
    interruption_.reset();
    if (std::exchange(started_, true) || style_.blank_first) {
      out_ << '\n';
    }
    if (start.repetition != 0) {
      out_ << "repetition " << start.repetition;
      if (start.repetitions) {
        out_ << " of " << *start.repetitions;
      }
      out_ << ": ";
    }
    out_ << "running " << start.cases << (start.cases == 1 ? " case" : " cases");
    if (start.shuffle_seed) {
      out_ << ", shuffled with --shuffle-seed " << *start.shuffle_seed;
    }
    out_ << '\n';
  }

  void case_ended(const Case& row, const Outcome& outcome) override {
    if (style_.terse) {
      switch (outcome.status) {
        case Status::Passed:
          painted(GREEN, ".");
          break;
        case Status::Failed:
          painted(RED, "F");
          break;
        case Status::Ignored:
          painted(YELLOW, "i");
          break;
      }
    } else {
      out_ << "case ";
      text(row.name);
      out_ << " ... ";
      switch (outcome.status) {
        case Status::Passed:
          painted(GREEN, "ok");
          break;
        case Status::Failed:
          painted(RED, "FAILED");
          break;
        case Status::Ignored:
          painted(YELLOW, "ignored");
          if (!outcome.message.empty()) {
            out_ << ", ";
            text(outcome.message, TerminalContext::Lines);
          }
          break;
      }
      if (outcome.left_processes != LeftProcesses{}) {
        out_ << " (" << left_processes_text(outcome.left_processes) << ')';
      }
      out_ << '\n';
      slowest_.add(row, outcome.duration);
    }
    if (outcome.left_processes != LeftProcesses{}) {
      left_processes_.push_back(&row);
    }
    if (outcome.status == Status::Failed) {
      const off_t begin = details_.end();
      write_failure(details_.stream(), row.name, outcome);
      failures_.push_back({&row, begin, details_.end()});
      if (!details_.stream() && !error_) {
        error_ = "cannot write the report's temporary file: " + std::string(std::strerror(errno));
      }
    }
  }

  void run_stopped(const Stop& stop, std::span<const Case* const> stopped,
                   std::span<const Case* const> not_run) override {
    // A run that --fail-fast stopped failed; the result says so before why it stopped.
    interruption_ = (stop.after_failure ? "FAILED, " : "") + stop_text(stop);
    out_ << (style_.terse ? "\n" : "") << "\nrun " << stop_text(stop) << '\n';
    if (!stopped.empty()) {
      out_ << "stopped while running:\n";
      for (const Case* row : stopped) {
        name_line(row->name);
      }
    }
    // The first of the cases not run, so that the reason stays in sight; the machine reports
    // name them all.
    if (!not_run.empty()) {
      out_ << "not run:\n";
      for (const Case* row : not_run.first(std::min(not_run.size(), NOT_RUN_SHOWN))) {
        name_line(row->name);
      }
      if (not_run.size() > NOT_RUN_SHOWN) {
        out_ << "    and " << not_run.size() - NOT_RUN_SHOWN
             << " more (the JSON and JUnit reports name every case not run)\n";
      }
    }
  }

  void run_ended(const RunEnd& end) override {
    if (style_.terse && !interruption_) {
      out_ << '\n';
    }
    // The lists in table order, whatever order the cases ended in.
    std::ranges::sort(left_processes_, std::less{});
    std::ranges::sort(failures_, std::less{}, &Failure::row);
    if (!left_processes_.empty()) {
      out_ << "\ncases that left processes running:\n";
      for (const Case* row : left_processes_) {
        name_line(row->name);
      }
    }
    if (!failures_.empty()) {
      out_ << "\nfailures:\n";
      for (const Failure& failure : failures_) {
        if (!details_.copy(failure.begin, failure.end, out_) && !error_) {
          error_ = "cannot read the report's temporary file: " + std::string(std::strerror(errno));
        }
      }
      out_ << "\nfailures:\n";
      for (const Failure& failure : failures_) {
        name_line(failure.row->name);
      }
    }
    if (!slowest_.entries().empty()) {
      out_ << "\nslowest cases:\n";
      for (const SlowestCases::Entry& entry : slowest_.entries()) {
        out_ << "    " << seconds_text(entry.duration, 2) << "s ";
        text(entry.row->name);
        out_ << '\n';
      }
    }
    out_ << "\nresult: ";
    if (interruption_) {
      painted(RED, *interruption_);
    } else if (end.counts.failed == 0) {
      painted(GREEN, "ok");
    } else {
      painted(RED, "FAILED");
    }
    out_ << ". " << end.counts.passed << " passed; " << end.counts.failed << " failed; "
         << end.counts.ignored << " ignored; " << end.filtered_out << " filtered out; finished in "
         << seconds_text(end.elapsed, 2) << "s\n\n";
  }

  void repeated(std::size_t run, std::span<const std::size_t> failed) override {
    out_ << "repetitions: " << run << " run, " << failed.size() << " failed";
    for (std::size_t i = 0; i < failed.size(); ++i) {
      out_ << (i == 0 ? " (" : ", ") << failed[i];
    }
    out_ << (failed.empty() ? "\n\n" : ")\n\n");
  }

  [[nodiscard]] std::optional<std::string> finish() override { return error_; }

 private:
  // A failed case, and where the report of it stands in the temporary file.
  struct Failure {
    const Case* row = nullptr;
    off_t begin = 0;
    off_t end = 0;
  };

  void painted(std::string_view color, std::string_view text) {
    if (style_.color) {
      out_ << color << text << RESET;
    } else {
      out_ << text;
    }
  }

  // Writes `shown` to `out` as it stands, or on a terminal with its control characters escaped.
  void text(std::ostream& out, std::string_view shown,
            TerminalContext context = TerminalContext::Line) const {
    if (style_.escape) {
      write_terminal_text(out, shown, context);
    } else {
      out << shown;
    }
  }
  void text(std::string_view shown, TerminalContext context = TerminalContext::Line) {
    text(out_, shown, context);
  }

  void name_line(std::string_view name) {
    out_ << "    ";
    text(name);
    out_ << '\n';
  }

  void write_failure(std::ostream& out, std::string_view name, const Outcome& outcome) const {
    out << "\n---- ";
    text(out, name);
    out << " ----\n";
    text(out, outcome.message, TerminalContext::Lines);
    out << "\n  at ";
    text(out, position_text(outcome.position));
    out << '\n';
    if (outcome.output.empty()) {
      return;
    }
    out << "  output:\n";
    std::string_view rest = outcome.output;
    while (!rest.empty()) {
      const std::size_t end = std::min(rest.find('\n'), rest.size());
      out << "    " << rest.substr(0, end) << '\n';
      rest.remove_prefix(std::min(end + 1, rest.size()));
    }
  }

  std::ostream& out_;
  TextStyle style_;
  // What the closing part needs: the failed cases, with the report of each in a temporary file,
  // so that memory does not grow with what they wrote; the names of those that left processes;
  // the slowest cases.
  Spool details_;
  std::vector<Failure> failures_;
  std::vector<const Case*> left_processes_;
  SlowestCases slowest_{SLOWEST_CASES_SHOWN, SLOW_CASE_THRESHOLD};
  std::optional<std::string> interruption_;
  std::optional<std::string> error_;  ///< the first failure to write or read the temporary file
  bool started_ = false;              ///< a repetition started: the next is set off from it
};

}  // namespace

std::expected<std::unique_ptr<Reporter>, std::string> text_reporter(std::ostream& out,
                                                                    TextStyle style) {
  Fd failures = temporary_file();
  if (!failures.open()) {
    return std::unexpected("cannot make a temporary file for the report's failures: " +
                           std::string(std::strerror(errno)));
  }
  return std::make_unique<TextReporter>(out, style, std::move(failures));
}

}  // namespace zel_check::detail
