// The JUnit XML report. Each case's entry is written to a temporary file as the case ends; when
// the run is over the document is written with the totals ahead of the entries, so that memory
// holds only a few numbers per repetition whatever the run's size.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <ostream>
#include <string>

#include "os/fd.hpp"
#include "os/reaping.hpp"
#include "report/report_output.hpp"
#include "report/reporter.hpp"
#include "report/text_escape.hpp"

namespace zel_check::detail {
namespace {

// Builds a JUnit XML document with one testsuite per repetition. case_ended and run_stopped append
// testcase entries to a spool file. Each run_started records where the spool ends as its suite's
// start, and run_ended records the suite's end and totals, so every run needs a run_started before
// its entries and a run_ended after them. finish comes last: it writes the summed totals, then
// each suite's header, and copies that suite's byte range from the spool. running_ keeps each
// started case's start time, so a case stopped mid-run still gets a duration.
constexpr std::string_view DECLARATION = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Starts with a space so that attributes can follow an element name or one another, and escapes
// the value for an attribute.
void xml_attribute(std::ostream& out, std::string_view name, std::string_view value) {
  out << ' ' << name << "=\"";
  write_xml_text(out, value, XmlContext::Attribute);
  out << '"';
}

std::string host_name() {
  std::array<char, 256> name{};
  // Passing one byte less than the zero-filled array keeps a terminating zero even if the name is
  // cut short. Any failure falls back to "localhost".
  if (::gethostname(name.data(), name.size() - 1) != 0) {
    return "localhost";
  }
  return name.data();
}

// Local time as JUnit readers take it: "2026-12-16T15:16:41", without a zone.
std::string timestamp(std::chrono::system_clock::time_point at) {
  const std::time_t time = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  std::array<char, 32> text{};
  if (::localtime_r(&time, &local) == nullptr ||
      std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S", &local) == 0) {
    // Used when localtime_r fails or strftime finds the text too long and returns 0.
    return "1970-01-01T00:00:00";
  }
  return text.data();
}

struct Totals {
  std::size_t tests = 0;
  std::size_t failures = 0;
  std::size_t errors = 0;
  std::size_t skipped = 0;
  std::chrono::duration<double> time{};

  // Sums field by field: a suite's counted cases plus its stopped ones, or all suites into the
  // document's totals.
  void add(const Totals& other) noexcept {
    tests += other.tests;
    failures += other.failures;
    errors += other.errors;
    skipped += other.skipped;
    time += other.time;
  }
  void write(std::ostream& out) const {
    out << R"( tests=")" << tests << R"(" failures=")" << failures << R"(" errors=")" << errors
        << R"(" skipped=")" << skipped << R"(" time=")" << seconds_text(time, 6) << '"';
  }
};

// One `testsuite`: where its entries stand in the temporary file, its totals and when it began.
struct Suite {
  // Byte offsets of the suite's entries in the spool, as a half-open range. end stays 0 until
  // run_ended sets it.
  off_t begin = 0;
  off_t end = 0;
  Totals totals;
  std::size_t repetition = 0;
  std::chrono::system_clock::time_point started;
};

// A case said to have started, and when.
struct Running {
  const Case* row = nullptr;
  Reporter::Clock::time_point started;
};

class JunitReporter final : public Reporter {
 public:
  JunitReporter(Fd out, Fd entries, std::string_view suite)
      : out_(std::move(out)),
        entries_(std::move(entries)),
        stream_(entries_.stream()),
        suite_(suite),
        host_(host_name()) {}

  void run_started(const RunStart& start) override {
    suites_.push_back({entries_.end(), 0, {}, start.repetition, std::chrono::system_clock::now()});
    // For repetition 2 this gives " (repetition 2)", which open_entry appends to every case name,
    // so names stay distinct across suites.
    note_ = start.repetition == 0 ? "" : " (repetition " + std::to_string(start.repetition) + ')';
    // Cleared so that cases stopped in an earlier repetition are not added to this suite's totals.
    stopped_ = {};
    running_.clear();
  }

  void case_started(const Case& row, Clock::time_point started) override {
    running_.push_back({&row, started});
  }
  void case_returned(const Case& row) override {
    // Matches by address, so only this very Case entry is removed.
    std::erase_if(running_, [&](const Running& each) { return each.row == &row; });
  }

  void case_ended(const Case& row, const Outcome& outcome) override {
    // Forgets the start here so that a later run_stopped cannot report this case a second time.
    case_returned(row);
    const std::string_view kind = outcome.error ? "error" : "failure";
    open_entry(row, outcome.duration);
    // A passed case with no output and no leftover processes closes its element at once.
    if (outcome.status == Status::Passed && outcome.output.empty() &&
        outcome.left_processes == LeftProcesses{}) {
      stream_ << "/>\n";
      return;
    }
    stream_ << ">\n";
    if (outcome.status == Status::Failed) {
      stream_ << "      <" << kind;
      xml_attribute(stream_, "message", outcome.message);
      stream_ << " type=\"" << kind << "\">";
      // The body repeats the message and adds the source position on a new line.
      write_xml_text(stream_, outcome.message + "\n  at " + position_text(outcome.position),
                     XmlContext::Text);
      stream_ << "</" << kind << ">\n";
    } else if (outcome.status == Status::Ignored) {
      stream_ << "      <skipped";
      xml_attribute(stream_, "message", outcome.message);
      stream_ << "/>\n";
    }
    if (!outcome.output.empty()) {
      stream_ << "      <system-out>";
      write_xml_text(stream_, outcome.output, XmlContext::Text);
      stream_ << "</system-out>\n";
    }
    if (outcome.left_processes != LeftProcesses{}) {
      stream_ << "      <system-err>" << left_processes_text(outcome.left_processes)
              << "</system-err>\n";
    }
    stream_ << "    </testcase>\n";
  }

  // A case stopped while it ran is an error: the run did not let it end. Its time is from its
  // start until the run stopped. One never started is skipped.
  void run_stopped(const Stop& stop, std::span<const Case* const> stopped,
                   std::span<const Case* const> not_run) override {
    const std::string reason = stop_text(stop);
    const Clock::time_point now = Clock::now();
    for (const Case* row : stopped) {
      const auto running = std::ranges::find(running_, row, &Running::row);
      // A case that is stopped without a recorded start gets a time of zero.
      open_entry(*row, running == running_.end() ? Clock::duration{} : now - running->started);
      stream_ << ">\n      <error";
      xml_attribute(stream_, "message", "stopped while running: " + reason);
      stream_ << " type=\"error\"/>\n    </testcase>\n";
    }
    for (const Case* row : not_run) {
      open_entry(*row, {});
      stream_ << ">\n      <skipped";
      xml_attribute(stream_, "message", "not run: " + reason);
      stream_ << "/>\n    </testcase>\n";
    }
    // These cases are not in the run's counts, so run_ended adds them. With 2 stopped and 3 not
    // run, this adds tests 5, errors 2 and skipped 3, and no time.
    stopped_ = {.tests = stopped.size() + not_run.size(),
                .failures = 0,
                .errors = stopped.size(),
                .skipped = not_run.size(),
                .time = {}};
    running_.clear();
  }

  void run_ended(const RunEnd& end) override {
    // Needs a suite opened by run_started, since back() of an empty vector is undefined.
    Suite& suite = suites_.back();
    suite.end = entries_.end();
    const Counts& counts = end.counts;
    suite.totals = {.tests = counts.passed + counts.failed + counts.ignored,
                    .failures = counts.failed - counts.errors,
                    .errors = counts.errors,
                    .skipped = counts.ignored,
                    .time = end.elapsed};
    suite.totals.add(stopped_);
  }

  std::optional<std::string> finish() override {
    // Flushes first so that buffered entries reach the file and any write error shows in the
    // stream's state before the ranges are read back.
    stream_.flush();
    if (!stream_) {
      return "cannot write the JUnit report's temporary file: " + std::string(std::strerror(errno));
    }
    FdBuffer buffer(out_.get());
    std::ostream out(&buffer);
    Totals totals;
    for (const Suite& suite : suites_) {
      totals.add(suite.totals);
    }
    out << DECLARATION << "<testsuites";
    totals.write(out);
    out << ">\n";
    for (const Suite& suite : suites_) {
      out << "  <testsuite";
      // Gives the suite the same repetition suffix its cases' names carry.
      xml_attribute(out, "name",
                    suite.repetition == 0
                        ? suite_
                        : suite_ + " (repetition " + std::to_string(suite.repetition) + ')');
      suite.totals.write(out);
      xml_attribute(out, "timestamp", timestamp(suite.started));
      xml_attribute(out, "hostname", host_);
      out << ">\n";
      if (!entries_.copy(suite.begin, suite.end, out)) {
        return "cannot read the JUnit report's temporary file: " +
               std::string(std::strerror(errno));
      }
      out << "  </testsuite>\n";
    }
    out << "</testsuites>\n";
    out.flush();
    // The descriptor is released from out_ and closed here, so that a failing close is reported as
    // a write error.
    if (!out || ::close(out_.release()) != 0) {
      return "cannot write the JUnit report: " + std::string(std::strerror(errno));
    }
    return std::nullopt;
  }

 private:
  void open_entry(const Case& row, std::chrono::duration<double> duration) {
    // For "net::tcp::connects" the classname becomes "net::tcp". A name with no "::" takes the
    // suite's name instead.
    const std::size_t module_end = row.name.rfind("::");
    stream_ << "    <testcase";
    xml_attribute(stream_, "name", std::string(row.name).append(note_));
    xml_attribute(stream_, "classname",
                  module_end == std::string_view::npos ? std::string_view(suite_)
                                                       : row.name.substr(0, module_end));
    xml_attribute(stream_, "file", row.source_file);
    // Leaves the start tag open, so the caller ends it with "/>" or with ">" and child elements.
    stream_ << " line=\"" << row.start_line << "\" time=\"" << seconds_text(duration, 6) << '"';
  }

  Fd out_;
  Spool entries_;
  std::ostream& stream_;  ///< the entries'
  std::string suite_;
  std::string host_;
  std::string note_;  ///< what follows each case's name: the repetition, in a repeated run
  Totals stopped_;    ///< the current repetition's cases that did not end
  std::vector<Suite> suites_;
  std::vector<Running> running_;  ///< the cases started and not yet ended, with their start
};

}  // namespace

std::expected<std::unique_ptr<Reporter>, std::string> junit_reporter(int fd,
                                                                     std::string_view suite) {
  Fd out(fd);
  Fd entries = temporary_file();
  // A failure to open is reported with the errno text, and no reporter is made.
  if (!entries.open()) {
    return std::unexpected("cannot make a temporary file for the JUnit report: " +
                           std::string(std::strerror(errno)));
  }
  return std::make_unique<JunitReporter>(std::move(out), std::move(entries), suite);
}

}  // namespace zel_check::detail
