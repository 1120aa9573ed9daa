#include "exec/child_bodies.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check/outcome.hpp"
#include "exec/case_record.hpp"
#include "os/reaping.hpp"

namespace zel_check::detail {

namespace {

// Set in a process that a case in a worker forked.
bool forked_by_case = false;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// Sleeps until the runner queues cases; false when the runner is gone or closed the socket.
bool await_cases(int commands) noexcept {
  char byte = 0;
  for (;;) {
    const ssize_t count = ::read(commands, &byte, 1);
    if (count == 1) {
      return true;
    }
    if (count < 0 && errno == EINTR) {
      continue;
    }
    return false;
  }
}

}  // namespace

void run_worker(const ChildChannel& channel, std::span<const int> kept,
                const void* context) noexcept {
  const auto& setup = *static_cast<const WorkerSetup*>(context);
  const int commands = kept[0];
  const int markers = kept[1];
  // Processes that a case leaves behind become the worker's children, so that it sees them.
  become_subreaper();
  // A process that a case forks and that returns from the case function must not go on as the
  // worker; a fork marks its child, which costs nothing per case, where asking for the process id
  // would cost a system call.
  ::pthread_atfork(nullptr, nullptr, [] { forked_by_case = true; });
  // The files of the worker's own descriptors, to tell when a case closed or replaced one.
  const std::array own{file_identity(channel.fd()), file_identity(commands),
                       file_identity(markers)};
  const auto descriptors_intact = [&] {
    return own ==
           std::array{file_identity(channel.fd()), file_identity(commands), file_identity(markers)};
  };
  CaseQueue& queue = setup.page->queue(setup.slot);
  std::string bytes;
  // Writes the marker of the case `record` tells of; ends the worker when it cannot.
  const auto mark = [&](const CaseRecord& record) noexcept {
    try {
      if (!make_marker(bytes, setup.nonce, record)) {
        channel.send(std::string_view(bytes).substr(sizeof(Nonce)));
        cut_to_sequence_marker(bytes, record.sequence);
      }
    } catch (...) {
      ::_exit(EXIT_FAILURE);  // no memory for the record: the case is reported as not ended
    }
    const bool marked = write_all(markers, bytes);
    // What the case could read of it afterwards tells nothing of the next case's.
    ::explicit_bzero(bytes.data(), bytes.size());
    if (!marked) {
      ::_exit(CHANNEL_LOST_STATUS);
    }
  };
  for (std::uint64_t sequence = 0;;) {
    // Once a case failed under --fail-fast, the runner takes back what is queued; this worker
    // is done.
    if (setup.stop_on_failure && setup.page->stopped()) {
      ::_exit(EXIT_SUCCESS);
    }
    const std::optional<std::uint64_t> position = queue.take();
    if (!position) {
      // Nothing to do: the one moment to look at the worker's descriptors at no cost to a case.
      // A marker written where the runner cannot read it would leave a case unreported.
      if (!descriptors_intact()) {
        ::_exit(CHANNEL_LOST_STATUS);
      }
      if (queue.sleep_if_empty() && !await_cases(commands)) {
        ::_exit(EXIT_SUCCESS);
      }
      continue;
    }
    // Only this worker moves the head: the cases it took are the next sequence number. A head
    // elsewhere, or a position that is no case, was written by a case.
    if (*position >= setup.cases.size() ||
        queue.counters().taken != CaseQueue::distance(0, sequence + 1)) {
      mark({sequence, std::nullopt, {}, {}, *position, true});
      ::_exit(EXIT_SUCCESS);
    }
    const Case& row = *setup.cases[*position];
    const auto started = std::chrono::steady_clock::now();
    std::optional<Failure> failure = run_function(row);
    if (forked_by_case) {
      ::_exit(EXIT_SUCCESS);
    }
    const auto duration = std::chrono::steady_clock::now() - started;
    // Under --fail-fast the worker whose case failed tells the others before anything else, so
    // that none starts a case after it; the runner would learn of it only later.
    if (setup.stop_on_failure && stops_run(true, judge(row, failure))) {
      setup.page->stop();
    }
    flush_standard_streams();
    const LeftProcesses left = reap_left_processes();
    const bool intact = queue.counters().taken == CaseQueue::distance(0, sequence + 1);
    mark({sequence, std::move(failure), duration, left, *position, !intact});
    ++sequence;
    if (!intact || left.in_group + left.escaped != 0) {
      ::_exit(EXIT_SUCCESS);
    }
  }
}

void run_case_in_child(const ChildChannel& channel, std::span<const int> /*kept*/,
                       const void* context) noexcept {
  const auto& row = *static_cast<const Case*>(context);
  // What the case starts and leaves comes back to this process, which counts what escaped.
  become_subreaper();
  const auto started = std::chrono::steady_clock::now();
  std::optional<Failure> failure = run_function(row);
  const auto duration = std::chrono::steady_clock::now() - started;
  // What the case left in its streams' buffers is part of its output.
  flush_standard_streams();
  try {
    std::string record;
    append_record(record, {0, std::move(failure), duration, reap_left_processes()});
    channel.send(record);
  } catch (...) {
    ::_exit(EXIT_FAILURE);  // no memory for the record: the case is reported as not ended
  }
}

}  // namespace zel_check::detail
