// What the checks know of the case that runs: the failures of its checks that went on
// (`ZEL_EXPECT`), whichever thread of its process they failed on, and how a skip ends it.
#pragma once

#include <cstdint>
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

/// The runs of one case's function on this thread, for as long as it lives, as its subcases
/// (`ZEL_SUBCASE`) lead them: each run enters, at each level, the first subcase not yet done and
/// skips the others, and a subcase is done once it ran without skipping one not done inside it
/// (or, ended by an exception, when it entered none). So each run ends one leaf, and the case
/// runs once for each leaf; once more after a leaf that ended by an exception, to find those
/// after it. A case without subcases runs once.
class SubcaseRuns {
 public:
  SubcaseRuns() noexcept;
  ~SubcaseRuns();
  SubcaseRuns(const SubcaseRuns&) = delete;
  SubcaseRuns& operator=(const SubcaseRuns&) = delete;

  /// Before each run of the function.
  void start_run() noexcept;
  /// After a run: whether another one is needed, the run having ended by returning (`ended` is
  /// false) or by a failure or an exception.
  [[nodiscard]] bool more_runs(bool ended) const noexcept;
  /// The path of the subcases in which an exception left the last run, for its report: "\n  in
  /// subcase ..." or nothing.
  [[nodiscard]] const std::string& unwound_path() const noexcept { return unwound_path_; }

 private:
  friend class zel_check::Subcase;
  friend void append_subcase_path(std::string& message);
  struct Key {
    std::string name;
    std::uint_least32_t line = 0;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct Level {
    Key key;                     // its subcase; none for the case's body
    bool child_entered = false;  // a subcase inside it was entered in this run
    bool pending = false;        // one inside it that is not done was skipped
  };
  [[nodiscard]] std::vector<Key> path() const;  // of the subcases entered
  [[nodiscard]] std::string path_text() const;
  [[nodiscard]] Level& innermost() noexcept { return levels_.empty() ? body_ : levels_.back(); }

  Level body_;                          // the case's body
  std::vector<Level> levels_;           // the subcases entered, outermost first
  std::vector<std::vector<Key>> done_;  // paths of the subcases done
  std::string unwound_path_;
};

/// `message` followed by the path of the subcases that this thread's case is in, if any.
void append_subcase_path(std::string& message);

/// What `skip` throws: the case ends as not run, with `reason`.
struct Skipped {
  std::string reason;
};

/// The exception being handled: its type, demangled, and a `std::exception`'s `what()` quoted:
/// `std::out_of_range with what() "unit"`, `int`. Call it in a handler.
[[nodiscard]] std::string thrown_text();

}  // namespace zel_check::detail
