// The runner's options: what its command line asks of a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zel_check::detail {

enum class IgnoredCases : std::uint8_t { Skip, Only, Include };
enum class Format : std::uint8_t { Pretty, Terse, Json };
enum class Isolation : std::uint8_t { Process, Worker, None };
enum class ColorChoice : std::uint8_t { Auto, Always, Never };

/// One of `count` disjoint parts of a run, numbered from 0.
struct Shard {
  std::size_t index = 0;
  std::size_t count = 1;

  friend constexpr bool operator==(const Shard&, const Shard&) = default;
};

struct Options {
  std::vector<std::string_view> filters;
  std::vector<std::string_view> skips;
  bool exact = false;
  bool list = false;
  bool help = false;
  IgnoredCases ignored = IgnoredCases::Skip;
  std::size_t threads = 1;
  Format format = Format::Pretty;
  Isolation isolation = Isolation::Worker;
  std::optional<double> timeout_seconds;  ///< per case; not with `Isolation::None`
  bool shuffle = false;
  std::optional<std::uint64_t> shuffle_seed;
  ColorChoice color = ColorChoice::Auto;
  std::optional<std::string_view> junit_path;
  std::optional<Shard> shard;     ///< from `--shard`; the environment's when not given
  bool fail_if_no_cases = false;  ///< a run whose filters select no case fails
  /// From `--durations`: the file of the cases' durations, or "none" for no file; when not
  /// given, the default file (see plan/durations.hpp).
  std::optional<std::string_view> durations;

  // Stopping and repeating.
  bool fail_fast = false;             ///< start no case once a case failed (see `stops_run`)
  std::optional<std::size_t> repeat;  ///< how many times to run the selection; with
                                      ///< `until_failure`, at most that many
  bool until_failure = false;         ///< repeat until a repetition has a failed case

  friend bool operator==(const Options&, const Options&) = default;
};

/// Whether the run runs its selection more than once (`--repeat`, `--until-failure`).
[[nodiscard]] constexpr bool repeats(const Options& options) noexcept {
  return options.until_failure || options.repeat.value_or(1) != 1;
}

/// Reads the command line (the program name first).
[[nodiscard]] std::expected<Options, std::string> parse_options(
    std::span<const std::string_view> args);

void print_usage(std::ostream& out, std::string_view program);

/// "process", "worker" or "none", as `--isolation` takes it.
[[nodiscard]] std::string_view isolation_name(Isolation isolation) noexcept;

/// Whether `--color auto` colours: only a terminal, and not when NO_COLOR is set to a non-empty
/// text (`no_color` is its value, or null when it is not set).
[[nodiscard]] bool auto_color(bool terminal, const char* no_color) noexcept;

}  // namespace zel_check::detail
