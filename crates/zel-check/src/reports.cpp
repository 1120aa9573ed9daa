// The runner's reports: text for people, JSON lines and JUnit XML for machines.
#include <algorithm>
#include <array>
#include <charconv>
#include <ostream>

#include "runner_detail.hpp"
#include "text_escape.hpp"

namespace zel_check::detail {
namespace {

// Tallies of a run's outcomes, one per status.
struct Counts {
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
};

// Makes one pass over the outcomes, adding one to the field of each outcome's status. An empty
// span gives all three counts as zero.
Counts count(std::span<const Outcome> outcomes) {
  Counts counts;
  for (const Outcome& outcome : outcomes) {
    switch (outcome.status) {
      case Status::Passed:
        ++counts.passed;
        break;
      case Status::Failed:
        ++counts.failed;
        break;
      case Status::Ignored:
        ++counts.ignored;
        break;
    }
  }
  return counts;
}

// Seconds with `decimals` digits after the point.
std::string seconds(std::chrono::duration<double> duration, int decimals) {
  std::array<char, 64> buffer{};
  // Writes the value in fixed notation with exactly `decimals` digits, so 1.5 seconds with 2
  // decimals becomes "1.50". The string runs from the buffer's start to the pointer `to_chars`
  // returns.
  auto* const end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), duration.count(),
                                  std::chars_format::fixed, decimals)
                        .ptr;
  return {buffer.data(), end};
}

std::string position_text(const Position& position) {
  return position.file + ':' + std::to_string(position.line) + ':' +
         std::to_string(position.column);
}

// ANSI colour sequences that `painted` wraps around a word when colour is on. RESET puts the
// terminal back after each word.
constexpr std::string_view GREEN = "\x1b[32m";
constexpr std::string_view RED = "\x1b[31m";
constexpr std::string_view YELLOW = "\x1b[33m";
constexpr std::string_view RESET = "\x1b[0m";

// The same note goes into the text report's case line and into JUnit's system-err element.
constexpr std::string_view LEFT_PROCESSES_NOTE = "left processes running; the runner stopped them";

// Writes the report for people. It flushes after every call so that progress shows as each case
// ends, not only when the buffer fills.
class TextReporter final : public Reporter {
 public:
  TextReporter(std::ostream& out, bool terse, bool color)
      : out_(out), terse_(terse), color_(color) {}

  // Only stores the prefix; `started` prints it, so this must come first for the prefix to show.
  // The prefix stays for later runs until it is overwritten.
  void repetition(std::size_t number, std::optional<std::size_t> count) override {
    repetition_ = "repetition " + std::to_string(number);
    if (count) {
      repetition_ += " of " + std::to_string(*count);
    }
  }

  void started(std::size_t count, std::size_t /*filtered_out*/,
               std::optional<std::uint64_t> shuffle_seed) override {
    // Each run begins with a blank line, which also sets one repetition off from the one before.
    out_ << '\n'
         << (repetition_.empty() ? "" : repetition_ + ": ") << "running " << count
         << (count == 1 ? " case" : " cases");
    if (shuffle_seed) {
      out_ << ", shuffled with --shuffle-seed " << *shuffle_seed;
    }
    out_ << '\n';
    out_.flush();
  }

  void finished(const Case& row, const Outcome& outcome) override {
    // Terse mode writes one character per case, all on a single line; `ended` or `interrupted`
    // ends that line.
    if (terse_) {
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
      out_ << "case " << row.name << " ... ";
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
            out_ << ", " << outcome.message;
          }
          break;
      }
      // Only the non-terse line carries the note; `ended` lists these cases in both modes.
      if (outcome.left_processes) {
        out_ << " (" << LEFT_PROCESSES_NOTE << ')';
      }
      out_ << '\n';
    }
    out_.flush();
  }

  // Sets `interruption_`, which `ended` uses both as the verdict and as a sign that the terse line
  // is already ended.
  void interrupted(const Stop& stop, std::span<const Case* const> stopped,
                   std::span<const Case* const> not_run) override {
    // A run that --fail-fast stopped failed; the result says so before why it stopped.
    interruption_ = (stop.after_failure ? "FAILED, " : "") + stop_text(stop);
    // In terse mode the extra newline ends the line of progress characters before the blank line.
    out_ << (terse_ ? "\n" : "") << "\nrun " << stop_text(stop) << '\n';
    // Both lists are written the same way, and an empty list is left out with its title.
    for (const auto& [title, cases] :
         {std::pair{"stopped while running", stopped}, std::pair{"not run", not_run}}) {
      if (!cases.empty()) {
        out_ << title << ":\n";
        for (const Case* row : cases) {
          out_ << "    " << row->name << '\n';
        }
      }
    }
  }

  // `outcomes[i]` belongs to `cases[i]`, so the loops index both spans together.
  void ended(std::span<const Case* const> cases, std::span<const Outcome> outcomes,
             std::size_t filtered_out, std::chrono::duration<double> elapsed) override {
    if (terse_ && !interruption_) {
      out_ << '\n';
    }
    const Counts counts = count(outcomes);
    // The heading is written just before the first case that left processes, and only once.
    bool leaks = false;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      if (outcomes[i].left_processes) {
        out_ << (leaks ? "" : "\ncases that left processes running (the runner stopped them):\n")
             << "    " << cases[i]->name << '\n';
        leaks = true;
      }
    }
    // Failures are written twice: first each case's details, then a list of just the names, so
    // that the names sit right above the result line.
    if (counts.failed != 0) {
      out_ << "\nfailures:\n";
      for (std::size_t i = 0; i < cases.size(); ++i) {
        if (outcomes[i].status == Status::Failed) {
          write_failure(cases[i]->name, outcomes[i]);
        }
      }
      out_ << "\nfailures:\n";
      for (std::size_t i = 0; i < cases.size(); ++i) {
        if (outcomes[i].status == Status::Failed) {
          out_ << "    " << cases[i]->name << '\n';
        }
      }
    }
    // The slowest cases appear only in the non-terse report.
    if (!terse_) {
      write_slowest(cases, outcomes);
    }
    out_ << "\nresult: ";
    // An interruption takes precedence over the counts. For example, a run stopped by --fail-fast
    // shows "FAILED, " and then the reason.
    if (interruption_) {
      painted(RED, *interruption_);
    } else if (counts.failed == 0) {
      painted(GREEN, "ok");
    } else {
      painted(RED, "FAILED");
    }
    out_ << ". " << counts.passed << " passed; " << counts.failed << " failed; " << counts.ignored
         << " ignored; " << filtered_out << " filtered out; finished in " << seconds(elapsed, 2)
         << "s\n\n";
    out_.flush();
  }

  void repeated(std::size_t run, std::span<const std::size_t> failed) override {
    out_ << "repetitions: " << run << " run, " << failed.size() << " failed";
    for (std::size_t i = 0; i < failed.size(); ++i) {
      out_ << (i == 0 ? " (" : ", ") << failed[i];
    }
    out_ << (failed.empty() ? "\n\n" : ")\n\n");
    out_.flush();
  }

 private:
  // With colour off the word is written plain, so output that is not a terminal gets no escape
  // sequences.
  void painted(std::string_view color, std::string_view text) {
    if (color_) {
      out_ << color << text << RESET;
    } else {
      out_ << text;
    }
  }

  // Shows at most SLOWEST_CASES_SHOWN cases, each slower than SLOW_CASE_THRESHOLD, longest first.
  // The heading is left out when there are none.
  void write_slowest(std::span<const Case* const> cases, std::span<const Outcome> outcomes) {
    const std::vector<std::size_t> slowest =
        slowest_cases(outcomes, SLOWEST_CASES_SHOWN, SLOW_CASE_THRESHOLD);
    if (slowest.empty()) {
      return;
    }
    out_ << "\nslowest cases:\n";
    for (const std::size_t i : slowest) {
      out_ << "    " << seconds(outcomes[i].duration, 2) << "s " << cases[i]->name << '\n';
    }
  }

  // The case name, message and position go out unescaped. The captured output follows, each line
  // indented by four spaces.
  void write_failure(std::string_view name, const Outcome& outcome) {
    out_ << "\n---- " << name << " ----\n"
         << outcome.message << "\n  at " << position_text(outcome.position) << '\n';
    if (outcome.output.empty()) {
      return;
    }
    out_ << "  output:\n";
    std::string_view rest = outcome.output;
    while (!rest.empty()) {
      // When no newline is left, `find` gives npos and `min` turns it into the remaining size, so
      // the last line is written whole. For example, "a\nb\n" gives "    a" and "    b", with no
      // empty third line, while "a\n\nb" keeps its empty middle line.
      const std::size_t end = std::min(rest.find('\n'), rest.size());
      out_ << "    " << rest.substr(0, end) << '\n';
      rest.remove_prefix(std::min(end + 1, rest.size()));
    }
  }

  std::ostream& out_;
  bool terse_;
  bool color_;
  std::string repetition_;  ///< "repetition 2 of 5" in a repeated run
  std::optional<std::string> interruption_;
};

// The return after the switch covers a value outside the three named statuses.
std::string_view status_name(Status status) {
  switch (status) {
    case Status::Passed:
      return "passed";
    case Status::Failed:
      return "failed";
    case Status::Ignored:
      return "ignored";
  }
  return "failed";
}

// Writes one JSON object per line, and each object is closed by `end_object`. The run, case,
// interrupted and summary lines carry the repetition number in a repeated run.
class JsonReporter final : public Reporter {
 public:
  JsonReporter(std::ostream& out, Isolation isolation) : out_(out), isolation_(isolation) {}

  void repetition(std::size_t number, std::optional<std::size_t> count) override {
    repetition_ = number;
    repetitions_ = count;
  }

  void started(std::size_t count, std::size_t filtered_out,
               std::optional<std::uint64_t> shuffle_seed) override {
    // The "repetitions" key appears only in a repeated run. It is null when the number of
    // repetitions is not known.
    out_ << R"({"type":"run","version":1,"cases":)" << count << R"(,"filtered_out":)"
         << filtered_out << R"(,"isolation":")" << isolation_name(isolation_)
         << R"(","shuffle_seed":)";
    if (shuffle_seed) {
      out_ << *shuffle_seed;
    } else {
      out_ << "null";
    }
    if (repetition_ != 0) {
      out_ << R"(,"repetitions":)";
      if (repetitions_) {
        out_ << *repetitions_;
      } else {
        out_ << "null";
      }
    }
    end_object();
    out_.flush();
  }

  void finished(const Case& row, const Outcome& outcome) override {
    out_ << R"({"type":"case","name":)";
    write_json_string(out_, row.name);
    out_ << R"(,"outcome":")" << status_name(outcome.status) << R"(","message":)";
    write_json_string(out_, outcome.message);
    out_ << R"(,"file":)";
    write_json_string(out_, outcome.position.file);
    out_ << R"(,"line":)" << outcome.position.line << R"(,"column":)" << outcome.position.column
         << R"(,"duration":)" << seconds(outcome.duration, 6) << R"(,"output":)";
    write_json_string(out_, outcome.output);
    out_ << R"(,"left_processes":)" << (outcome.left_processes ? "true" : "false");
    end_object();
    out_.flush();
  }

  void interrupted(const Stop& stop, std::span<const Case* const> stopped,
                   std::span<const Case* const> not_run) override {
    // The summary says "interrupted" only when the stop did not follow a failure; otherwise its
    // verdict comes from the counts.
    interrupted_ = !stop.after_failure;  // a run that --fail-fast stopped failed
    out_ << R"({"type":"interrupted","reason":)";
    write_json_string(out_, stop_text(stop));
    // Each key closes the previous array and opens the next; the `]` after the loop closes the
    // last one. For example, stopped {a} and nothing not run gives ,"stopped":["a"],"not_run":[].
    for (const auto& [key, cases] :
         {std::pair{R"(,"stopped":[)", stopped}, std::pair{R"(],"not_run":[)", not_run}}) {
      out_ << key;
      for (std::size_t i = 0; i < cases.size(); ++i) {
        out_ << (i == 0 ? "" : ",");
        write_json_string(out_, cases[i]->name);
      }
    }
    out_ << ']';
    end_object();
  }

  void ended(std::span<const Case* const> /*cases*/, std::span<const Outcome> outcomes,
             std::size_t filtered_out, std::chrono::duration<double> elapsed) override {
    const Counts counts = count(outcomes);
    std::string_view verdict = counts.failed == 0 ? "ok" : "failed";
    if (interrupted_) {
      verdict = "interrupted";
    }
    out_ << R"({"type":"summary","outcome":")" << verdict << R"(","passed":)" << counts.passed
         << R"(,"failed":)" << counts.failed << R"(,"ignored":)" << counts.ignored
         << R"(,"filtered_out":)" << filtered_out << R"(,"duration":)" << seconds(elapsed, 6);
    end_object();
    out_.flush();
  }

  // This line closes its own object and does not call `end_object`, so it has no repetition key.
  void repeated(std::size_t run, std::span<const std::size_t> failed) override {
    out_ << R"({"type":"repeated","run":)" << run << R"(,"failed":[)";
    for (std::size_t i = 0; i < failed.size(); ++i) {
      out_ << (i == 0 ? "" : ",") << failed[i];
    }
    out_ << "]}\n";
    out_.flush();
  }

 private:
  // Ends a line's object; in a repeated run, each names its repetition.
  void end_object() {
    // A repetition number of zero means the run is not repeated, so the key is left out.
    if (repetition_ != 0) {
      out_ << R"(,"repetition":)" << repetition_;
    }
    out_ << "}\n";
  }

  std::ostream& out_;
  Isolation isolation_;
  bool interrupted_ = false;
  std::size_t repetition_ = 0;  ///< from 1 in a repeated run
  std::optional<std::size_t> repetitions_;
};

// Escapes the value in attribute context, so tabs and line feeds inside it are read back
// unchanged.
void xml_attribute(std::ostream& out, std::string_view name, std::string_view value) {
  out << ' ' << name << "=\"";
  write_xml_text(out, value, XmlContext::Attribute);
  out << '"';
}

}  // namespace

// Keeps the indexes of outcomes whose duration is strictly above the threshold and sorts them
// longest first, with equal durations in index order. It then keeps the first `count`. For
// example, durations {0.5, 2, 2, 3}, threshold 1 and count 2 give {1, 2, 3}, sorted to {3, 1, 2},
// kept as {3, 1}.
std::vector<std::size_t> slowest_cases(std::span<const Outcome> outcomes, std::size_t count,
                                       std::chrono::duration<double> threshold) {
  std::vector<std::size_t> slow;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (outcomes[i].duration > threshold) {
      slow.push_back(i);
    }
  }
  std::ranges::sort(slow, [&](std::size_t a, std::size_t b) {
    const auto a_duration = outcomes[a].duration;
    const auto b_duration = outcomes[b].duration;
    return a_duration != b_duration ? a_duration > b_duration : a < b;
  });
  slow.resize(std::min(slow.size(), count));
  return slow;
}

// Writes either bare names, one per line, or a JSON object per line with the case's ignored flag
// and its source position.
void write_case_list(std::ostream& out, std::span<const Case* const> cases, bool json) {
  for (const Case* row : cases) {
    if (!json) {
      out << row->name << '\n';
      continue;
    }
    out << R"({"name":)";
    write_json_string(out, row->name);
    out << R"(,"ignored":)" << (row->ignored ? "true" : "false") << R"(,"file":)";
    write_json_string(out, row->source_file);
    out << R"(,"line":)" << row->start_line << R"(,"column":)" << row->start_column << "}\n";
  }
}

std::unique_ptr<Reporter> text_reporter(std::ostream& out, bool terse, bool color) {
  return std::make_unique<TextReporter>(out, terse, color);
}

std::unique_ptr<Reporter> json_reporter(std::ostream& out, Isolation isolation) {
  return std::make_unique<JsonReporter>(out, isolation);
}

namespace {

constexpr std::string_view JUNIT_DECLARATION = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// `errors` is always 0; every failure is counted under `failures`, and ignored cases under
// `skipped`.
void write_totals(std::ostream& out, std::size_t tests, const Counts& counts,
                  std::chrono::duration<double> elapsed) {
  out << R"( tests=")" << tests << R"(" failures=")" << counts.failed << R"(" errors="0" skipped=")"
      << counts.ignored << R"(" time=")" << seconds(elapsed, 6) << '"';
}

// One `testsuite` named `suite`, both its name and its cases' names followed by `note`.
void write_testsuite(std::ostream& out, std::string_view suite, std::string_view note,
                     std::span<const Case* const> cases, std::span<const Outcome> outcomes,
                     std::chrono::duration<double> elapsed) {
  out << "  <testsuite";
  xml_attribute(out, "name", std::string(suite).append(note));
  write_totals(out, cases.size(), count(outcomes), elapsed);
  out << ">\n";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& row = *cases[i];
    const Outcome& outcome = outcomes[i];
    // The classname is the name up to its last "::", or the suite when there is none. For example,
    // "net::tcp::connect" gets the classname "net::tcp".
    const std::size_t module_end = row.name.rfind("::");
    out << "    <testcase";
    xml_attribute(out, "name", std::string(row.name).append(note));
    xml_attribute(out, "classname",
                  module_end == std::string_view::npos ? suite : row.name.substr(0, module_end));
    xml_attribute(out, "file", row.source_file);
    out << " line=\"" << row.start_line << "\" time=\"" << seconds(outcome.duration, 6) << '"';
    // A passed case with no output and no leftover processes becomes a single self-closing
    // element.
    if (outcome.status == Status::Passed && outcome.output.empty() && !outcome.left_processes) {
      out << "/>\n";
      continue;
    }
    out << ">\n";
    if (outcome.status == Status::Failed) {
      out << "      <failure";
      xml_attribute(out, "message", outcome.message);
      out << " type=\"failure\">";
      // The failure's text repeats the message and adds the position, as "message\n  at
      // file:line:column".
      write_xml_text(out, outcome.message + "\n  at " + position_text(outcome.position),
                     XmlContext::Text);
      out << "</failure>\n";
    } else if (outcome.status == Status::Ignored) {
      out << "      <skipped";
      xml_attribute(out, "message", outcome.message);
      out << "/>\n";
    }
    if (!outcome.output.empty()) {
      out << "      <system-out>";
      write_xml_text(out, outcome.output, XmlContext::Text);
      out << "</system-out>\n";
    }
    if (outcome.left_processes) {
      // The note is written without escaping; it contains none of the characters XML needs
      // escaped.
      out << "      <system-err>" << LEFT_PROCESSES_NOTE << "</system-err>\n";
    }
    out << "    </testcase>\n";
  }
  out << "  </testsuite>\n";
}

}  // namespace

// A single run: the outer element's totals match those of its one suite, and the suite's names get
// no note.
void write_junit(std::ostream& out, std::string_view suite, std::span<const Case* const> cases,
                 std::span<const Outcome> outcomes, std::chrono::duration<double> elapsed) {
  out << JUNIT_DECLARATION << "<testsuites";
  write_totals(out, cases.size(), count(outcomes), elapsed);
  out << ">\n";
  write_testsuite(out, suite, "", cases, outcomes, elapsed);
  write_junit_end(out);
}

// A repeated run calls this once, then `write_junit_repetition` for each repetition, then
// `write_junit_end`. The outer element carries no totals in that case.
void write_junit_start(std::ostream& out) { out << JUNIT_DECLARATION << "<testsuites>\n"; }

void write_junit_repetition(std::ostream& out, std::string_view suite, std::size_t repetition,
                            std::span<const Case* const> cases, std::span<const Outcome> outcomes,
                            std::chrono::duration<double> elapsed) {
  // The suite name and each case name end in " (repetition N)", which keeps the repetitions' cases
  // apart in the report.
  write_testsuite(out, suite, " (repetition " + std::to_string(repetition) + ')', cases, outcomes,
                  elapsed);
}

void write_junit_end(std::ostream& out) { out << "</testsuites>\n"; }

}  // namespace zel_check::detail
