// Running cases: the case function and its expectations, on threads of this process or each in
// a child process of its own.
#include <poll.h>
#include <stdio_ext.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "runner_detail.hpp"
#include "supervision.hpp"
#include "worker_protocol.hpp"
#include "zel_check/check.hpp"

namespace zel_check::detail {

Position position_of(const Case& row) {
  return {std::string(row.source_file), row.start_line, row.start_column};
}

std::optional<Failure> run_function(const Case& row) {
  try {
    CaseResult result = row.function();
    if (!result) {
      return Failure{std::move(result).error(), position_of(row)};
    }
    return std::nullopt;
  } catch (const CheckFailure& failure) {
    const std::source_location& where = failure.location();
    return Failure{failure.message(), {where.file_name(), where.line(), where.column()}};
  } catch (const std::exception& error) {
    return Failure{std::string("case threw an exception: ") + error.what(), position_of(row)};
  } catch (...) {
    return Failure{"case threw an exception that is not a std::exception", position_of(row)};
  }
}

Outcome judge(const Case& row, std::optional<Failure> failure) {
  const auto failed = [](std::string message, Position position) {
    return make_outcome(Status::Failed, std::move(message), std::move(position));
  };
  const auto passed = [&row] { return make_outcome(Status::Passed, {}, position_of(row)); };
  const ExpectedFailure& expected = row.expected_failure;
  switch (expected.kind) {
    case FailureExpectation::None:
      return failure ? failed(std::move(failure->message), std::move(failure->position)) : passed();
    case FailureExpectation::Any:
      return failure ? passed() : failed("case passed but was expected to fail", position_of(row));
    case FailureExpectation::WithMessage:
      if (!failure) {
        return failed("case passed but was expected to fail with a message containing \"" +
                          std::string(expected.message) + '"',
                      position_of(row));
      }
      if (failure->message.find(expected.message) == std::string::npos) {
        return failed("case failed, but its message does not contain the expected \"" +
                          std::string(expected.message) + "\"; it was:\n" + failure->message,
                      std::move(failure->position));
      }
      return passed();
  }
  return passed();
}

std::optional<Outcome> not_run(const Case& row, IgnoredCases ignored) {
  if (row.ignored && ignored == IgnoredCases::Skip) {
    return make_outcome(Status::Ignored, std::string(row.ignore_reason.value_or("")),
                        position_of(row));
  }
  if (row.compile_fail || row.no_run) {
    return make_outcome(Status::Ignored, "not run", position_of(row));
  }
  return std::nullopt;
}

RunResult run_in_process(std::span<const Case* const> cases, const Options& options,
                         Reporter& reporter) {
  RunResult result;
  std::vector<std::optional<Outcome>>& outcomes = result.outcomes;
  outcomes.resize(cases.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stopping{false};
  std::mutex reporting;
  const auto work = [&] {
    for (std::size_t i = next++; i < cases.size() && InterruptScope::caught() == 0 && !stopping;
         i = next++) {
      const Case& row = *cases[i];
      const auto started = std::chrono::steady_clock::now();
      std::optional<Outcome> outcome = not_run(row, options.ignored);
      if (!outcome) {
        outcome = judge(row, run_function(row));
        outcome->duration = std::chrono::steady_clock::now() - started;
      }
      if (stops_run(options, *outcome)) {
        stopping = true;
      }
      outcomes[i] = std::move(outcome);
      const std::scoped_lock lock(reporting);
      reporter.finished(row, *outcomes[i]);
    }
  };
  const std::size_t workers = std::min(options.threads, cases.size());
  if (workers <= 1) {
    work();  // one after another, in the given order, on this thread
  } else {
    std::vector<std::thread> pool;  // std::thread: libc++ 19 has no std::jthread
    pool.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
      pool.emplace_back(work);
    }
    for (std::thread& worker : pool) {
      worker.join();
    }
  }
  if (const int signal = InterruptScope::caught()) {
    result.stop = Stop{signal, {}};
  } else if (stopping) {
    result.stop = Stop{.signal = 0, .error = {}, .after_failure = true};
  }
  return result;
}

// ---- Process isolation ----------------------------------------------------------------------
//
// The parent runs on one thread: it starts a supervised child per case, up to `threads` at
// once, and waits for them in one poll loop. Forking copies the case table and every function
// as they are, so this works for any table handed to `run`, not only the one of the running
// executable, and costs no new program start. A child runs its case, sends the outcome on its
// message pipe and ends; its standard output and error are the case's output.

namespace {

// Longer time limits than this (about 31 years) mean no limit: the clock could not add them.
constexpr double MAX_TIMEOUT_SECONDS = 1e9;

// The body of a case's child: runs the case and sends its outcome record. A process that the
// case forked and that returns from the case function sends nothing and ends here too.
void run_case_in_child(const ChildChannel& channel, const void* context) noexcept {
  const auto& row = *static_cast<const Case*>(context);
  const std::optional<Failure> failure = run_function(row);
  // What the case left in its stdio buffers is part of its output. Each page this child writes
  // is copied from the runner's, so it flushes only what has something to flush.
  if (::__fpending(stdout) != 0) {
    std::fflush(stdout);
  }
  if (!failure) {
    channel.send("P");
    return;
  }
  try {
    std::string record;
    append_failure(record, failure);
    channel.send(record);
  } catch (...) {
    ::_exit(EXIT_FAILURE);  // no memory for the record: the case is reported as not ended
  }
}

std::string seconds_text(double seconds) {
  std::array<char, 32> buffer{};
  auto* const end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds).ptr;
  return {buffer.data(), end};
}

std::string signal_name(int signal) {
  if (const char* abbreviation = ::sigabbrev_np(signal)) {
    return "SIG" + std::string(abbreviation);
  }
  return "signal " + std::to_string(signal);
}

struct Running {
  std::size_t index = 0;
  ChildProcess child;
  std::chrono::steady_clock::time_point started;
};

// The outcome of the case that `running` ran, once its child ended or was stopped.
Outcome outcome_of(Running& running, const Case& row, const Options& options) {
  const ChildEnd end = running.child.finish();
  Outcome outcome;
  if (end.killed && options.timeout_seconds) {  // only a child out of time is stopped here
    outcome = timed_out(row, *options.timeout_seconds);
  } else if (auto record = decode_failure(running.child.messages());
             record && WIFEXITED(end.wait_status) && WEXITSTATUS(end.wait_status) == EXIT_SUCCESS) {
    outcome = judge(row, std::move(record->failure));
  } else {
    outcome = ended_early(row, end.wait_status);
  }
  add_output(outcome, std::move(running.child.output()), running.child.output_cut());
  outcome.left_processes = end.left_processes;
  outcome.duration = std::chrono::steady_clock::now() - running.started;
  return outcome;
}

}  // namespace

std::optional<std::chrono::steady_clock::duration> time_limit(const Options& options) {
  if (!options.timeout_seconds || *options.timeout_seconds > MAX_TIMEOUT_SECONDS) {
    return std::nullopt;
  }
  return std::chrono::ceil<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(*options.timeout_seconds));
}

Outcome timed_out(const Case& row, double seconds) {
  return make_outcome(Status::Failed, "case timed out after " + seconds_text(seconds) + " s",
                      position_of(row));
}

Outcome ended_early(const Case& row, int wait_status) {
  std::string ending;
  if (WIFSIGNALED(wait_status)) {
    const int signal = WTERMSIG(wait_status);
    ending = "case process was ended by " + signal_name(signal) + " (" + ::strsignal(signal) + ")";
  } else {
    ending = "case process exited with status " + std::to_string(WEXITSTATUS(wait_status)) +
             " before the case ended";
  }
  return judge(row, Failure{std::move(ending), position_of(row)});
}

void add_output(Outcome& outcome, std::string output, bool cut) {
  outcome.output = std::move(output);
  if (cut) {
    outcome.output +=
        "\n[output cut at " + std::to_string(ChildProcess::OUTPUT_LIMIT_BYTES) + " bytes]\n";
  }
}

std::string stop_text(const Stop& stop) {
  if (stop.signal != 0) {
    return "interrupted by " + signal_name(stop.signal);
  }
  return stop.after_failure ? "stopped after a failed case (--fail-fast)" : stop.error;
}

RunResult run_isolated(std::span<const Case* const> cases, const Options& options,
                       Reporter& reporter, InterruptScope& interrupt) {
  RunResult result;
  result.outcomes.resize(cases.size());
  bool stopping = false;  // no new case starts; the running ones end
  const auto finish = [&](std::size_t index, Outcome outcome) {
    stopping = stopping || stops_run(options, outcome);
    result.outcomes[index] = std::move(outcome);
    reporter.finished(*cases[index], *result.outcomes[index]);
  };
  const auto limit = time_limit(options);

  // Destroying a child kills its group and reaps it: whatever leaves this function, an
  // exception included, leaves no process behind.
  std::vector<Running> running;
  running.reserve(std::min(options.threads, cases.size()));
  std::vector<pollfd> entries;
  std::size_t next = 0;
  while (!result.stop) {
    while (!stopping && next < cases.size() && running.size() < options.threads) {
      const Case& row = *cases[next];
      if (auto skipped = not_run(row, options.ignored)) {
        finish(next++, std::move(*skipped));
        continue;
      }
      auto child = ChildProcess::start(run_case_in_child, &row);
      if (!child) {
        // The runner's own shortage is no fault of the case: once a running child ends, the
        // case is started again; with none running, the run cannot go on.
        if (running.empty()) {
          result.stop = Stop{0, "could not start a case's process: " + child.error().text()};
        }
        break;
      }
      interrupt.add_group(child->pid());
      running.push_back({next++, std::move(*child), std::chrono::steady_clock::now()});
    }
    if (running.empty()) {
      break;
    }

    PollSet poll(entries, interrupt.wake_fd());
    for (Running& each : running) {
      poll.add(each.child);
      if (limit) {
        poll.until(each.started + *limit);
      }
    }
    poll.wait();

    if (const int signal = InterruptScope::caught()) {
      interrupt.clear_wake();
      for (Running& each : running) {
        interrupt.remove_group(each.child.pid());
        each.child.kill_group();
        (void)each.child.finish();
        result.stopped.push_back(each.index);
      }
      std::ranges::sort(result.stopped);
      result.stop = Stop{signal, {}};
      break;
    }
    const auto checked = std::chrono::steady_clock::now();
    for (auto each = running.begin(); each != running.end();) {
      each->child.update(entries);
      const bool out_of_time = limit && checked - each->started >= *limit;
      if (!each->child.exited() && !out_of_time) {
        ++each;
        continue;
      }
      if (!each->child.exited()) {
        each->child.kill_group();
      }
      interrupt.remove_group(each->child.pid());
      Running ended = std::move(*each);
      each = running.erase(each);
      finish(ended.index, outcome_of(ended, *cases[ended.index], options));
    }
  }
  if (stopping && !result.stop) {
    result.stop = Stop{.signal = 0, .error = {}, .after_failure = true};
  }
  return result;
}

}  // namespace zel_check::detail
