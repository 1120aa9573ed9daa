// The report for machines: one JSON object per line.
#include <ostream>

#include "report/reporter.hpp"
#include "report/text_escape.hpp"

namespace zel_check::detail {
namespace {

// Turns each reporter event into one JSON object on its own line, told apart by its "type" key:
// run, case, interrupted, summary or repeated. run_started must come first in each run, since it
// sets the repetition number and clears the interrupted flag that run_stopped sets and run_ended
// reads. In a repeated run, end_object adds that number to each object it closes. The "repeated"
// line closes itself and carries no repetition number. Text goes through write_json_string, and an
// absent optional number is written as null.
std::string_view status_name(Status status) {
  switch (status) {
    case Status::Passed:
      return "passed";
    case Status::Failed:
      return "failed";
    case Status::Ignored:
      return "ignored";
  }
  // Reached only for a value outside the three enumerators, which is then reported as failed.
  return "failed";
}

class JsonReporter final : public Reporter {
 public:
  JsonReporter(std::ostream& out, Isolation isolation) : out_(out), isolation_(isolation) {}

  void run_started(const RunStart& start) override {
    repetition_ = start.repetition;
    // Cleared so that a stop in an earlier repetition does not turn this repetition's summary into
    // "interrupted".
    interrupted_ = false;
    out_ << R"({"type":"run","version":1,"cases":)" << start.cases << R"(,"filtered_out":)"
         << start.filtered_out << R"(,"isolation":")" << isolation_name(isolation_)
         << R"(","shuffle_seed":)";
    // The key is always written, with null when no seed was used.
    write_number_or_null(start.shuffle_seed);
    if (repetition_ != 0) {
      out_ << R"(,"repetitions":)";
      write_number_or_null(start.repetitions);
    }
    end_object();
  }

  void case_ended(const Case& row, const Outcome& outcome) override {
    out_ << R"({"type":"case","name":)";
    write_json_string(out_, row.name);
    out_ << R"(,"outcome":")" << status_name(outcome.status) << R"(","message":)";
    write_json_string(out_, outcome.message);
    out_ << R"(,"file":)";
    write_json_string(out_, outcome.position.file);
    out_ << R"(,"line":)" << outcome.position.line << R"(,"column":)" << outcome.position.column
         << R"(,"duration":)" << seconds_text(outcome.duration, 6) << R"(,"output":)";
    write_json_string(out_, outcome.output);
    // Leftovers in the group appear only as a yes or no, while escaped processes are given as a
    // count.
    out_ << R"(,"left_processes":)" << (outcome.left_processes.in_group != 0 ? "true" : "false")
         << R"(,"escaped_processes":)" << outcome.left_processes.escaped;
    end_object();
  }

  void run_stopped(const Stop& stop, std::span<const Case* const> stopped,
                   std::span<const Case* const> not_run) override {
    interrupted_ = !stop.after_failure;  // a run that --fail-fast stopped failed
    out_ << R"({"type":"interrupted","reason":)";
    write_json_string(out_, stop_text(stop));
    // Each key closes the previous array as it opens its own. With stopped {a} and not_run empty,
    // this writes ,"stopped":["a"],"not_run":[ and the bracket after the loop closes the last one.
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

  void run_ended(const RunEnd& end) override {
    // A run that was interrupted overrides the verdict taken from the failure count, even when
    // nothing failed.
    std::string_view verdict = end.counts.failed == 0 ? "ok" : "failed";
    if (interrupted_) {
      verdict = "interrupted";
    }
    out_ << R"({"type":"summary","outcome":")" << verdict << R"(","passed":)" << end.counts.passed
         << R"(,"failed":)" << end.counts.failed << R"(,"ignored":)" << end.counts.ignored
         << R"(,"filtered_out":)" << end.filtered_out << R"(,"duration":)"
         << seconds_text(end.elapsed, 6);
    end_object();
  }

  void repeated(std::size_t run, std::span<const std::size_t> failed) override {
    // Lists the indices in `failed` as numbers, which may come out as an empty array.
    out_ << R"({"type":"repeated","run":)" << run << R"(,"failed":[)";
    for (std::size_t i = 0; i < failed.size(); ++i) {
      out_ << (i == 0 ? "" : ",") << failed[i];
    }
    out_ << "]}\n";
  }

 private:
  template <class Number>
  void write_number_or_null(const std::optional<Number>& number) {
    if (number) {
      out_ << *number;
    } else {
      out_ << "null";
    }
  }

  // Ends a line's object; in a repeated run, each names its repetition.
  void end_object() {
    if (repetition_ != 0) {
      out_ << R"(,"repetition":)" << repetition_;
    }
    out_ << "}\n";
  }

  std::ostream& out_;
  Isolation isolation_;
  bool interrupted_ = false;
  std::size_t repetition_ = 0;  ///< from 1 in a repeated run
};

}  // namespace

std::unique_ptr<Reporter> json_reporter(std::ostream& out, Isolation isolation) {
  return std::make_unique<JsonReporter>(out, isolation);
}

}  // namespace zel_check::detail
