// The cases' durations from earlier runs, kept in a file of the runner's own, from which the
// dispatcher starts the longest cases first. The file only ever changes the order: one that
// cannot be read, parsed or written gives no durations, with a note at most.
//
//   CaseDurations durations(durations_file(options, environment), table, err);
//   reporters.add(durations.recorder());
//   dispatch({..., .durations = durations.of(selection.cases)}, ...);
//   durations.save(err);
//
// The file is text: a version line, then one line per case, its duration in microseconds, a tab
// and its name, escaped (`\\`, `\t`, `\n`, `\r`, and `\xHH` for the other control bytes), each
// line ended by a line feed.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plan/options.hpp"
#include "report/reporter.hpp"
#include "zel_check/case.hpp"
#include "zel_check/runner.hpp"

namespace zel_check::detail {

/// The first line of a durations file of this format.
inline constexpr std::string_view DURATIONS_VERSION_LINE = "zel_check durations 1";

/// A case's duration where none is known. Below every known duration, so that sorting by
/// duration, longest first, puts the cases of unknown duration last.
inline constexpr std::chrono::microseconds UNKNOWN_DURATION{-1};

/// One case's line.
struct DurationEntry {
  std::string name;
  std::chrono::microseconds duration{};

  friend bool operator==(const DurationEntry&, const DurationEntry&) = default;
};

/// The line of `entry` in the file, line feed included.
[[nodiscard]] std::string duration_line(const DurationEntry& entry);

/// The entry that `line` (without its line feed) holds; none when it is not one.
[[nodiscard]] std::optional<DurationEntry> parse_duration_line(std::string_view line);

/// Reads the text of a durations file, handing each well-formed line's entry to `take`; a line
/// that is not one is skipped, and so is a last line without its line feed (a cut one). An error
/// when the text is not a durations file of this format (its first line is not the version
/// line), and then `take` was not called.
[[nodiscard]] std::expected<void, std::string> parse_durations(
    std::string_view text, const std::function<void(DurationEntry&&)>& take);

/// The default file of the program at `program_path` (absolute): in the folder `zel_check` of
/// `xdg_cache_home`, or of `home`'s `.cache` when that is not set; each is heeded only when it is
/// an absolute path. Its name is the program's base name (the characters that are not letters,
/// digits, '.', '-' or '_' replaced by '_', and shortened) and a hash of the whole path. None when
/// neither is set.
[[nodiscard]] std::optional<std::string> default_durations_path(
    std::string_view program_path, std::optional<std::string_view> xdg_cache_home,
    std::optional<std::string_view> home);

/// Where the durations are kept, as the options and the environment say.
struct DurationsFile {
  std::string path;     ///< empty: none
  bool chosen = false;  ///< given by `--durations`: a file that fails is noted
};

/// The file of `options.durations`, or the default one of this process's program.
[[nodiscard]] DurationsFile durations_file(const Options& options, const Environment& environment);

/// The durations of a table's cases: read from their file, updated as cases end, and written back.
class CaseDurations {
 public:
  /// The durations that `file` holds of the cases of `table`; the cases it names that are not in
  /// the table are forgotten. A file that does not exist holds none; one that cannot be read or
  /// is not a durations file holds none either, and when it was chosen, a note on `err` says so
  /// (and one that is not a durations file is not written over).
  CaseDurations(DurationsFile file, std::span<const Case> table, std::ostream& err);
  // Its recorder keeps a reference to it.
  CaseDurations(const CaseDurations&) = delete;
  CaseDurations& operator=(const CaseDurations&) = delete;
  ~CaseDurations() = default;

  /// By position in `selection` (rows of the table), each case's duration, or
  /// `UNKNOWN_DURATION`; empty when none is known.
  [[nodiscard]] std::vector<std::chrono::microseconds> of(
      std::span<const Case* const> selection) const;

  /// A reporter that takes the duration of each case that ran as it ends.
  [[nodiscard]] std::unique_ptr<Reporter> recorder();

  /// Writes the durations, the new ones and the old ones of the cases that did not run, when a
  /// case ran: whole, into a temporary file beside the file that then takes its place. When
  /// that fails and the file was chosen, a note on `err` says so.
  void save(std::ostream& err) const;

 private:
  DurationsFile file_;
  std::span<const Case> table_;
  std::vector<std::chrono::microseconds> by_row_;  ///< empty until one is known
  bool any_ran_ = false;
  bool left_as_is_ = false;  ///< a chosen file that is not a durations file
};

}  // namespace zel_check::detail
