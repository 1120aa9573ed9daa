// How a case ended, judged against what it expects.
#include "check/outcome.hpp"

#include <stdio_ext.h>
#include <sys/wait.h>

#include <array>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <span>
#include <vector>

#include "check/case_scope.hpp"
#include "os/child_process.hpp"
#include "zel_check/check.hpp"

namespace zel_check::detail {
namespace {

// Formats with std::to_chars and no precision, which gives the shortest text that reads back as
// the same double: 2.5 gives "2.5" and 10.0 gives "10".
std::string shortest_text(double seconds) {
  std::array<char, 32> buffer{};
  auto* const end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds).ptr;
  return {buffer.data(), end};
}

// The outcome of a case that failed without a failed check of its own.
Outcome failed_by_error(const Case& row, std::string message) {
  // The failure is still judged against the case's expectation, so a case expecting any failure
  // passes when its process dies; `error` is set only when that judgement is Failed, marking a
  // failure that no check raised.
  Outcome outcome = judge(row, Failure{std::move(message), position_of(row)});
  outcome.error = outcome.status == Status::Failed;
  return outcome;
}

// A pattern of overloads, for `std::visit`.
template <class... Handlers>
struct Overloads : Handlers... {
  using Handlers::operator()...;
};

Outcome report_lost(const Case& row) {
  return failed_by_error(row,
                         "case closed or replaced the descriptor on which its process reports to "
                         "the runner, so how it ended is unknown");
}

Outcome ended_early(const Case& row, const ending::ProcessEnded& end) {
  const int status = end.wait_status;
  // Checked first: when another waiter reaped the process, `wait_status` holds nothing to decode.
  if (end.status_lost) {
    return failed_by_error(row,
                           "case process ended, but another waiter took its exit status (the "
                           "program reaps children the runner started)");
  }
  // The message gives the signal's name and then strsignal's description in parentheses, e.g.
  // SIGSEGV for signal 11.
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    return failed_by_error(
        row, "case process was ended by " + signal_name(signal) + " (" + ::strsignal(signal) + ")");
  }
  // An exit with CHANNEL_LOST_STATUS is read as the report channel being lost, so it gets the same
  // message as ReportLost rather than an exit code.
  if (WIFEXITED(status) && WEXITSTATUS(status) == CHANNEL_LOST_STATUS) {
    return report_lost(row);
  }
  // Any other exit, status 0 included, fails the case, since the process ended before the case
  // told how it ended.
  return failed_by_error(row, "case process exited with status " +
                                  std::to_string(WEXITSTATUS(status)) + " before the case ended");
}

}  // namespace

Position position_of(const Case& row) {
  // The case's declared start, used wherever a failure has no position of its own.
  return {std::string(row.source_file), row.start_line, row.start_column};
}

void flush_standard_streams() noexcept {
  // __fpending tells whether C's stdout buffer holds unwritten bytes, so fflush is called only
  // when there is something to write.
  if (::__fpending(stdout) != 0) {
    std::fflush(stdout);
  }
  // A program that unsynchronised C++'s streams from C's (`sync_with_stdio(false)`) buffers
  // them apart; flushing an empty buffer writes nothing.
  try {
    // Inside try because a stream with exceptions enabled can throw from flush, and an exception
    // escaping this noexcept function would call std::terminate.
    std::cout.flush();
    std::clog.flush();
  } catch (...) {  // NOLINT(bugprone-empty-catch): a stream set to throw; what it lost is lost
  }
}

namespace {

Position position_at(const std::source_location& where) {
  return {where.file_name(), where.line(), where.column()};
}

// Calls the case function and turns how it ended into a failure, if any; an exception's names
// the subcases it left.
std::optional<Failure> call_function(const Case& row, const SubcaseRuns& runs) {
  // Handlers are tried in order, so CheckFailure and Skipped are matched before the std::exception
  // handler; a failed check keeps its own source location, every other ending takes the case's
  // position.
  try {
    CaseResult result = row.function();
    // A returned error counts as a failure at the case's position, since the result carries no
    // position of its own.
    if (!result) {
      return Failure{std::move(result).error(), position_of(row)};
    }
    return std::nullopt;
  } catch (const CheckFailure& failure) {
    return Failure{failure.message(), position_at(failure.location())};
  } catch (const Skipped& skipped) {
    // The third field marks the failure as a skip, so judge reports the case Ignored with this
    // reason.
    return Failure{skipped.reason, position_of(row), true};
  } catch (const std::exception&) {
    return Failure{"case threw an exception: " + thrown_text() + runs.unwound_path(),
                   position_of(row)};
  } catch (...) {
    return Failure{"case threw an exception that is not a std::exception: " + thrown_text() +
                       runs.unwound_path(),
                   position_of(row)};
  }
}

bool same_failure(const CheckFailure& check, const Failure& failure) {
  // Compares message, file and line, but not column.
  return check.message() == failure.message &&
         position_at(check.location()).line == failure.position.line &&
         failure.position.file == check.location().file_name();
}

}  // namespace

std::optional<Failure> run_function(const Case& row) {
  // The scope lives across every run, and take_failures hands over what it collected during each
  // run; `runs` steers which subcase path each run takes.
  CaseScope running;
  SubcaseRuns runs;
  // Every failure of every run, in order, each with its position.
  std::vector<Failure> failures;
  std::optional<Failure> skip;
  bool more = true;
  // One call of the case function per run; runs go on while `runs` reports more to do, and a skip
  // stops them at once.
  while (more && !skip) {
    runs.start_run();
    std::optional<Failure> ending = call_function(row, runs);
    more = runs.more_runs(ending.has_value());
    if (ending && ending->skipped) {
      // The skip is moved out of `ending`, so it is neither compared below nor added to
      // `failures`.
      skip = std::exchange(ending, std::nullopt);
    }
    std::vector<CheckFailure> deferred = running.take_failures();
    // A failed check on another thread that reached this one (through a future) is the one
    // recorded.
    if (ending && !deferred.empty() && same_failure(deferred.back(), *ending)) {
      ending.reset();
    }
    for (const CheckFailure& check : deferred) {
      failures.push_back({check.message(), position_at(check.location())});
    }
    if (ending) {
      failures.push_back(std::move(*ending));
    }
  }
  // A skip after failed checks: they fail the case.
  if (failures.empty()) {
    return skip;
  }
  // Every failure in order, each with its position but the last, whose position the failure's
  // own is: the reports print it after the message.
  Failure failure = std::move(failures.front());
  // Example: failures "A" at f:1:2 and "B" at f:5:6 give the message "A\n  at f:1:2\nB" with
  // position f:5:6, so every position but the last is written into the text.
  for (Failure& later : std::span(failures).subspan(1)) {
    failure.message += "\n  at " + failure.position.file + ':' +
                       std::to_string(failure.position.line) + ':' +
                       std::to_string(failure.position.column) + '\n';
    failure.message += later.message;
    failure.position = std::move(later.position);
  }
  return failure;
}

Outcome judge(const Case& row, std::optional<Failure> failure) {
  const auto failed = [](std::string message, Position position) {
    return make_outcome(Status::Failed, std::move(message), std::move(position));
  };
  const auto passed = [&row] { return make_outcome(Status::Passed, {}, position_of(row)); };
  // A skip is Ignored before the expectation is looked at, so no expectation turns a skip into a
  // pass or a fail.
  if (failure && failure->skipped) {
    return make_outcome(Status::Ignored, std::move(failure->message), std::move(failure->position));
  }
  const ExpectedFailure& expected = row.expected_failure;
  switch (expected.kind) {
    case FailureExpectation::None:
      return failure ? failed(std::move(failure->message), std::move(failure->position)) : passed();
    case FailureExpectation::Any:
      // The expectation inverts the result: any failure passes, and success fails at the case's
      // position.
      return failure ? passed() : failed("case passed but was expected to fail", position_of(row));
    case FailureExpectation::WithMessage:
      if (!failure) {
        return failed("case passed but was expected to fail with a message containing \"" +
                          std::string(expected.message) + '"',
                      position_of(row));
      }
      // A plain substring search: expecting "overflow" passes a failure whose message is "integer
      // overflow at 3"; a mismatch fails at the failure's own position and quotes its whole
      // message.
      if (failure->message.find(expected.message) == std::string::npos) {
        return failed("case failed, but its message does not contain the expected \"" +
                          std::string(expected.message) + "\"; it was:\n" + failure->message,
                      std::move(failure->position));
      }
      return passed();
  }
  // Reached only for a kind outside the listed enumerators.
  return passed();
}

std::optional<Outcome> not_run(const Case& row, bool run_ignored) {
  // The ignore reason, or an empty message when none was given, becomes the outcome's message.
  if (row.ignored && !run_ignored) {
    return make_outcome(Status::Ignored, std::string(row.ignore_reason.value_or("")),
                        position_of(row));
  }
  // Checked after the ignore flag, so an ignored case keeps its reason; these cases stay unrun
  // even when ignored cases are taken.
  if (row.compile_fail || row.no_run) {
    return make_outcome(Status::Ignored, "not run", position_of(row));
  }
  return std::nullopt;
}

Outcome outcome_of(const Case& row, CaseEnd end, CaseTrace trace) {
  // Set only by the Reported branch, which carries the case's own measured duration; every other
  // ending takes the runner's elapsed time instead.
  bool reported = false;
  Outcome outcome = std::visit(
      Overloads{
          [&](ending::Reported& told) {
            reported = true;
            Outcome judged = judge(row, std::move(told.failure));
            judged.duration = told.duration;
            judged.left_processes = told.left_processes;
            return judged;
          },
          [&](const ending::ProcessEnded& ended) { return ended_early(row, ended); },
          [&](const ending::TimedOut& limit) {
            // A time limit is never what a case expects: it fails whatever its expectation.
            Outcome stopped = make_outcome(
                Status::Failed, "case timed out after " + shortest_text(limit.seconds) + " s",
                position_of(row));
            // Built directly rather than through judge, so no expectation can pass a timed-out
            // case; a limit of 2.5 reads "case timed out after 2.5 s".
            stopped.error = true;
            return stopped;
          },
          [&](const ending::ReportLost&) { return report_lost(row); },
          [&](const ending::ReportUnreadable&) {
            return failed_by_error(row, "case process sent an outcome that cannot be read");
          },
          [&](const ending::MemoryOverwritten&) {
            return failed_by_error(
                row, "the case's process overwrote the memory its worker shares with the runner");
          },
          [&](const ending::NeverStarted& never) {
            // With 3 tries the message reads "the case's worker process ended 3 times in a row
            // before it could start the case".
            return failed_by_error(row, "the case's worker process ended " +
                                            std::to_string(never.tries) +
                                            " times in a row before it could start the case");
          },
      },
      end);
  if (!reported) {
    outcome.duration = trace.elapsed;
  }
  if (trace.left_in_group) {
    // Raised to at least 1 when the runner found processes left in the group, keeping any larger
    // count the case reported itself.
    outcome.left_processes.in_group = std::max<std::size_t>(outcome.left_processes.in_group, 1);
  }
  outcome.output = std::move(trace.output);
  if (trace.output_cut) {
    // The note follows the kept output, e.g. "[output cut at 65536 bytes]" for a limit of 65536.
    outcome.output += "\n[output cut at " + std::to_string(trace.output_limit) + " bytes]\n";
  }
  return outcome;
}

std::string signal_name(int signal) {
  // sigabbrev_np gives the name without its "SIG" prefix, or null for a number with no name, which
  // then reads like "signal 70".
  if (const char* abbreviation = ::sigabbrev_np(signal)) {
    return "SIG" + std::string(abbreviation);
  }
  return "signal " + std::to_string(signal);
}

std::string stop_text(const Stop& stop) {
  // A signal takes precedence, then a fail-fast stop, and only then the runner's error text.
  if (stop.signal != 0) {
    return "interrupted by " + signal_name(stop.signal);
  }
  return stop.after_failure ? "stopped after a failed case (--fail-fast)" : stop.error;
}

}  // namespace zel_check::detail
