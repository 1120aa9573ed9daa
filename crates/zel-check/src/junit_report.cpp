// The JUnit XML report. Each case's entry is written to a temporary file as the case ends; when
// the run is over the document is written with the totals ahead of the entries, so that memory
// holds only a few numbers per repetition whatever the run's size.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <ostream>
#include <string>

#include "report_output.hpp"
#include "reporter.hpp"
#include "supervision.hpp"
#include "text_escape.hpp"

namespace zel_check::detail {
namespace {

// Each case's `testcase` entry is streamed into an unnamed temporary file as the case ends, and
// each repetition (from `run_started` to `run_ended`) becomes one `Suite` that records its byte
// range in that file and its totals. `run_stopped` writes entries for cases cut short or never run
// and keeps their counts apart until `run_ended` adds them to the suite. `finish` writes the root
// element with the summed totals, then each suite's header followed by its copied byte range. The
// order of calls is run_started, case_ended or run_stopped, run_ended for each repetition, and
// finish once at the end.
constexpr std::string_view DECLARATION = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

void xml_attribute(std::ostream& out, std::string_view name, std::string_view value) {
  out << ' ' << name << "=\"";
  write_xml_text(out, value, XmlContext::Attribute);
  out << '"';
}

// An unnamed temporary file, closed on exec.
Fd temporary_file() {
  const char* directory = std::getenv("TMPDIR");
  if (directory == nullptr || *directory == '\0') {
    directory = "/tmp";
  }
  // O_TMPFILE makes a file with no name at all; where the filesystem refuses it, mkostemp makes a
  // named one whose name is unlinked at once, so the file goes when its descriptor closes.
  Fd fd(::open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!fd.open()) {
    std::string path = std::string(directory) + "/zel_check_junit_XXXXXX";
    fd = Fd(::mkostemp(path.data(), O_CLOEXEC));
    if (fd.open()) {
      ::unlink(path.c_str());
    }
  }
  return fd;
}

std::string host_name() {
  std::array<char, 256> name{};
  // One byte less than the array is offered, so the last byte stays zero even if a long name is
  // cut without a terminator.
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
    // When the time cannot be converted or formatted, the epoch's text keeps the attribute well
    // formed.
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
  // Offsets into the temporary file: `begin` is taken at run_started and `end` at run_ended, each
  // after a flush, so the range holds exactly this repetition's entries.
  off_t begin = 0;
  off_t end = 0;
  Totals totals;
  std::size_t repetition = 0;
  std::chrono::system_clock::time_point started;
};

class JunitReporter final : public Reporter {
 public:
  // `buffer_` writes to `entries_` and `stream_` writes through `buffer_`; the members are
  // declared in that order, so each is built after what it uses.
  JunitReporter(Fd out, Fd entries, std::string_view suite)
      : out_(std::move(out)),
        entries_(std::move(entries)),
        buffer_(entries_.get()),
        stream_(&buffer_),
        suite_(suite),
        host_(host_name()) {}

  void run_started(const RunStart& start) override {
    stream_.flush();
    suites_.push_back({written(), 0, {}, start.repetition, std::chrono::system_clock::now()});
    // Repetition 0 adds nothing; repetition 2 adds " (repetition 2)" to every case name of this
    // suite.
    note_ = start.repetition == 0 ? "" : " (repetition " + std::to_string(start.repetition) + ')';
    stopped_ = {};
  }

  void case_ended(const Case& row, const Outcome& outcome) override {
    const std::string_view kind = outcome.error ? "error" : "failure";
    open_entry(row, outcome.duration);
    // A passed case with no output and no leftovers is a self-closing element; every other case
    // opens the element and gets child elements.
    if (outcome.status == Status::Passed && outcome.output.empty() &&
        outcome.leftovers == Leftovers{}) {
      stream_ << "/>\n";
      return;
    }
    stream_ << ">\n";
    if (outcome.status == Status::Failed) {
      stream_ << "      <" << kind;
      xml_attribute(stream_, "message", outcome.message);
      stream_ << " type=\"" << kind << "\">";
      // The element's text holds the message followed by the position on a second line, while its
      // `message` attribute holds the message alone.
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
    if (outcome.leftovers != Leftovers{}) {
      stream_ << "      <system-err>" << leftovers_text(outcome.leftovers) << "</system-err>\n";
    }
    stream_ << "    </testcase>\n";
  }

  // A case stopped while it ran is an error: the run did not let it end. One never started is
  // skipped.
  void run_stopped(const Stop& stop, std::span<const Case* const> stopped,
                   std::span<const Case* const> not_run) override {
    const std::string reason = stop_text(stop);
    for (const Case* row : stopped) {
      open_entry(*row, {});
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
    // Stopped cases count as tests and errors, and cases not run count as tests and skipped: 2
    // stopped and 3 not run give tests 5, errors 2, skipped 3.
    stopped_ = {.tests = stopped.size() + not_run.size(),
                .failures = 0,
                .errors = stopped.size(),
                .skipped = not_run.size(),
                .time = {}};
  }

  void run_ended(const RunEnd& end) override {
    stream_.flush();
    Suite& suite = suites_.back();
    suite.end = written();
    const Counts& counts = end.counts;
    // `counts.failed` includes the errors, so JUnit's failures are the difference: failed 5 with
    // errors 2 gives failures 3 and errors 2; this needs errors no greater than failed.
    suite.totals = {.tests = counts.passed + counts.failed + counts.ignored,
                    .failures = counts.failed - counts.errors,
                    .errors = counts.errors,
                    .skipped = counts.ignored,
                    .time = end.elapsed};
    suite.totals.add(stopped_);
  }

  std::optional<std::string> finish() override {
    stream_.flush();
    // A write to the temporary file that failed at any point leaves the stream in a failed state,
    // and that state is checked only here.
    if (!stream_) {
      return "cannot write the JUnit report's temporary file: " + std::string(std::strerror(errno));
    }
    FdBuffer buffer(out_.get());
    std::ostream out(&buffer);
    Totals totals;
    for (const Suite& suite : suites_) {
      totals.add(suite.totals);
    }
    // The totals of every suite are summed before anything is written, so the root element can
    // carry them ahead of the entries.
    out << DECLARATION << "<testsuites";
    totals.write(out);
    out << ">\n";
    for (const Suite& suite : suites_) {
      out << "  <testsuite";
      xml_attribute(out, "name",
                    suite.repetition == 0
                        ? suite_
                        : suite_ + " (repetition " + std::to_string(suite.repetition) + ')');
      suite.totals.write(out);
      xml_attribute(out, "timestamp", timestamp(suite.started));
      xml_attribute(out, "hostname", host_);
      out << ">\n";
      // `copy_entries` writes straight to the report's descriptor, so the suite's header must
      // leave `buffer` first or the entries would land ahead of it.
      out.flush();
      if (!copy_entries(suite.begin, suite.end)) {
        return "cannot write the JUnit report: " + std::string(std::strerror(errno));
      }
      out << "  </testsuite>\n";
    }
    out << "</testsuites>\n";
    out.flush();
    // The report's descriptor is closed here so that a failing close is reported like a failing
    // write.
    if (!out || ::close(out_.release()) != 0) {
      return "cannot write the JUnit report: " + std::string(std::strerror(errno));
    }
    return std::nullopt;
  }

 private:
  // Only the stream's sequential writes move this offset; `pread` in copy_entries leaves it where
  // it is, so it keeps marking the end of what was written.
  [[nodiscard]] off_t written() const noexcept { return ::lseek(entries_.get(), 0, SEEK_CUR); }

  void open_entry(const Case& row, std::chrono::duration<double> duration) {
    // The classname is what precedes the last "::": "net::tcp::connect" gives "net::tcp", and a
    // name without "::" uses the suite's name.
    const std::size_t module_end = row.name.rfind("::");
    stream_ << "    <testcase";
    xml_attribute(stream_, "name", std::string(row.name).append(note_));
    xml_attribute(stream_, "classname",
                  module_end == std::string_view::npos ? std::string_view(suite_)
                                                       : row.name.substr(0, module_end));
    xml_attribute(stream_, "file", row.source_file);
    stream_ << " line=\"" << row.start_line << "\" time=\"" << seconds_text(duration, 6) << '"';
  }

  // Copies the entries from `begin` to `end` of the temporary file to the report.
  bool copy_entries(off_t begin, off_t end) {
    std::array<char, 65536> bytes{};
    while (begin < end) {
      // Each read takes the rest of the range or 65536 bytes, whichever is less.
      const auto wanted =
          static_cast<std::size_t>(std::min<off_t>(end - begin, static_cast<off_t>(bytes.size())));
      const ssize_t count = ::pread(entries_.get(), bytes.data(), wanted, begin);
      // An interrupted read is retried; a read of zero bytes before `end` is treated as a failure,
      // like an error or a short write.
      if (count < 0 && errno == EINTR) {
        continue;
      }
      if (count <= 0 || !write_all(out_.get(), {bytes.data(), static_cast<std::size_t>(count)})) {
        return false;
      }
      begin += count;
    }
    return true;
  }

  Fd out_;
  Fd entries_;
  FdBuffer buffer_;
  std::ostream stream_;
  std::string suite_;
  std::string host_;
  std::string note_;  ///< what follows each case's name: the repetition, in a repeated run
  Totals stopped_;    ///< the current repetition's cases that did not end
  std::vector<Suite> suites_;
};

}  // namespace

std::expected<std::unique_ptr<Reporter>, std::string> junit_reporter(int fd,
                                                                     std::string_view suite) {
  Fd out(fd);
  Fd entries = temporary_file();
  if (!entries.open()) {
    return std::unexpected("cannot make a temporary file for the JUnit report: " +
                           std::string(std::strerror(errno)));
  }
  return std::make_unique<JunitReporter>(std::move(out), std::move(entries), suite);
}

}  // namespace zel_check::detail
