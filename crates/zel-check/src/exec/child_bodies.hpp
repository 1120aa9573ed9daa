// What a case's process runs, in the two forking modes: a worker, which runs many cases one
// after another, and a process of its own for one case. Starting and supervising them is the
// executors' (worker_executor.cpp, process_executor.cpp).
#pragma once

#include <cstddef>
#include <span>

#include "exec/case_queue.hpp"
#include "exec/worker_stream.hpp"
#include "os/child_process.hpp"
#include "zel_check/case.hpp"

namespace zel_check::detail {

/// What a worker is started with.
struct WorkerSetup {
  std::span<const Case* const> cases;  ///< the run's selection, which the queue's entries index
  bool stop_on_failure = false;        ///< a failed case stops the run (`--fail-fast`)
  SharedPage* page = nullptr;
  std::size_t slot = 0;  ///< its queue in `page`
  Nonce nonce{};
};

/// The body of a worker process (`context` is its `WorkerSetup`): runs the cases queued for it
/// until the run stops it or the runner is gone, writing each one's marker on its output
/// (`kept[1]`) and sleeping on its command socket (`kept[0]`) while nothing is queued. It ends
/// after a case that left processes running, so that they are stopped and said to be that case's,
/// and, before it sleeps, when a case closed or replaced one of its descriptors.
void run_worker(const ChildChannel& channel, std::span<const int> kept,
                const void* context) noexcept;

/// The body of a case's own process (`context` is its `Case`): runs the case and sends its record
/// on the channel. A process that the case forked and that returns from the case function sends
/// nothing and ends here too.
void run_case_in_child(const ChildChannel& channel, std::span<const int> kept,
                       const void* context) noexcept;

}  // namespace zel_check::detail
