// What the checks know of the case that runs: the failures of its checks that went on
// (`ZEL_EXPECT`), whichever thread of its process they failed on, and how a skip ends it.
#pragma once

#include <string>
#include <vector>

#include "zel_check/check.hpp"

namespace zel_check::detail {

/// The running of one case on the thread that calls its function, for as long as it lives. A
/// check that fails on this thread belongs to this case; one that fails on a thread that runs no
/// case belongs to every case running in the process then (the one there is, unless cases run on
/// several threads of one process without isolation). Outside any case, a failed check says so on
/// standard error and ends the process with a failure status.
class CaseScope {
 public:
  CaseScope() noexcept;
  ~CaseScope();
  CaseScope(const CaseScope&) = delete;
  CaseScope& operator=(const CaseScope&) = delete;

  /// Takes the failures of the checks that went on since the last call, in order.
  [[nodiscard]] std::vector<CheckFailure> take_failures() noexcept;

 private:
  friend void record_failure(CheckFailure failure);
  std::vector<CheckFailure> failures_;  // under the checks' lock
  CaseScope* next_ = nullptr;           // the running case registered before this one
};

/// What `skip` throws: the case ends as not run, with `reason`.
struct Skipped {
  std::string reason;
};

/// The exception being handled: its type, demangled, and a `std::exception`'s `what()` quoted:
/// `std::out_of_range with what() "unit"`, `int`. Call it in a handler.
[[nodiscard]] std::string thrown_text();

}  // namespace zel_check::detail
