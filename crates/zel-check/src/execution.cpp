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
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "runner_detail.hpp"
#include "supervision.hpp"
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
// How often to look at children whose end no pidfd announces, and at the interrupt flag when
// no wake pipe could be made.
constexpr int TICK_MS = 10;

// The outcome record a child sends: 'P' for success; or 'F', then the line, the column, and the
// message's and the file's length and bytes, each number 8 bytes in host order.
void append_number(std::string& record, std::uint64_t value) {
  record.append(reinterpret_cast<const char*>(&value), sizeof value);
}

std::string encode(const std::optional<Failure>& failure) {
  if (!failure) {
    return "P";
  }
  std::string record = "F";
  append_number(record, failure->position.line);
  append_number(record, failure->position.column);
  append_number(record, failure->message.size());
  record += failure->message;
  append_number(record, failure->position.file.size());
  record += failure->position.file;
  return record;
}

// A complete outcome record: success, or the failure it holds.
struct Record {
  std::optional<Failure> failure;
};

// The record in `record`, or nothing when it is cut short or malformed.
std::optional<Record> decode(std::string_view record) {
  const auto take = [&](std::size_t size) -> std::optional<std::string_view> {
    if (record.size() < size) {
      return std::nullopt;
    }
    const std::string_view part = record.substr(0, size);
    record.remove_prefix(size);
    return part;
  };
  const auto number = [&]() -> std::optional<std::uint64_t> {
    const auto bytes = take(sizeof(std::uint64_t));
    if (!bytes) {
      return std::nullopt;
    }
    std::uint64_t value = 0;
    std::memcpy(&value, bytes->data(), sizeof value);
    return value;
  };
  const auto text = [&]() -> std::optional<std::string_view> {
    const auto size = number();
    return size ? take(*size) : std::nullopt;
  };
  const auto kind = take(1);
  if (kind == "P" && record.empty()) {
    return Record{};
  }
  if (kind != "F") {
    return std::nullopt;
  }
  const auto line = number();
  const auto column = number();
  const auto message = text();
  const auto file = text();
  if (!line || !column || !message || !file || !record.empty()) {
    return std::nullopt;
  }
  return Record{Failure{std::string(*message), {std::string(*file), *line, *column}}};
}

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
    channel.send(encode(failure));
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

// Why a child that sent no complete outcome ended.
std::string ending_of(int wait_status) {
  if (WIFSIGNALED(wait_status)) {
    const int signal = WTERMSIG(wait_status);
    return "case process was ended by " + signal_name(signal) + " (" + ::strsignal(signal) + ")";
  }
  return "case process exited with status " + std::to_string(WEXITSTATUS(wait_status)) +
         " before the case ended";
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
    outcome = make_outcome(Status::Failed,
                           "case timed out after " + seconds_text(*options.timeout_seconds) + " s",
                           position_of(row));
  } else if (auto record = decode(running.child.messages());
             record && WIFEXITED(end.wait_status) && WEXITSTATUS(end.wait_status) == EXIT_SUCCESS) {
    outcome = judge(row, std::move(record->failure));
  } else {
    outcome = judge(row, Failure{ending_of(end.wait_status), position_of(row)});
  }
  outcome.output = std::move(running.child.output());
  if (running.child.output_cut()) {
    outcome.output +=
        "\n[output cut at " + std::to_string(ChildProcess::OUTPUT_LIMIT_BYTES) + " bytes]\n";
  }
  outcome.left_processes = end.left_processes;
  outcome.duration = std::chrono::steady_clock::now() - running.started;
  return outcome;
}

}  // namespace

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
  std::optional<std::chrono::steady_clock::duration> time_limit;
  if (options.timeout_seconds && *options.timeout_seconds <= MAX_TIMEOUT_SECONDS) {
    time_limit = std::chrono::ceil<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(*options.timeout_seconds));
  }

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

    std::chrono::milliseconds wait = std::chrono::milliseconds::max();
    const auto now = std::chrono::steady_clock::now();
    entries.clear();
    if (interrupt.wake_fd() >= 0) {
      entries.push_back({interrupt.wake_fd(), POLLIN, 0});
    } else {
      wait = std::chrono::milliseconds(TICK_MS);
    }
    for (Running& each : running) {
      each.child.add_poll_entries(entries);
      if (each.child.needs_tick()) {
        wait = std::min(wait, std::chrono::milliseconds(TICK_MS));
      }
      if (time_limit) {
        wait = std::min(wait, std::max(std::chrono::milliseconds(0),
                                       std::chrono::ceil<std::chrono::milliseconds>(
                                           each.started + *time_limit - now)));
      }
    }
    const int wait_ms =
        wait == std::chrono::milliseconds::max()
            ? -1
            : static_cast<int>(std::min<std::chrono::milliseconds::rep>(wait.count(), INT_MAX));
    if (::poll(entries.data(), entries.size(), wait_ms) < 0 && errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "poll");
    }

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
      const bool out_of_time = time_limit && checked - each->started >= *time_limit;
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
