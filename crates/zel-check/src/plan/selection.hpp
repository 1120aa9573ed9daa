// Which cases a run takes: the filters of the command line, then the shard of a split run,
// which the command line or the environment of a test driver names.
//
//   if (auto applied = apply_environment(options, environment); !applied) { ... }
//   const Selection selection = select_cases(table, options);
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plan/options.hpp"
#include "zel_check/runner.hpp"

namespace zel_check::detail {

/// The shard that "INDEX/COUNT" names: whole numbers, COUNT 1 or more, INDEX below COUNT.
[[nodiscard]] std::optional<Shard> parse_shard(std::string_view text);

/// Applies to `options` what the environment variables of test drivers ask of a run:
/// - the shard, when `--shard` gave none: TEST_SHARD_INDEX/TEST_TOTAL_SHARDS (the sharding
///   protocol of build systems such as Bazel) or GTEST_SHARD_INDEX/GTEST_TOTAL_SHARDS
///   (GoogleTest's), which must agree when both pairs are set;
/// - the JUnit report's path, when `--junit` gave none: XML_OUTPUT_FILE;
/// - a filter, when the command line gave none: TESTBRIDGE_TEST_ONLY (Bazel's --test_filter);
/// and creates the file TEST_SHARD_STATUS_FILE names, which tells the driver that the runner
/// shards. A variable set to nothing counts as not set. Fails, saying why, on a pair with one
/// variable only, a bad value, or a status file that cannot be created.
[[nodiscard]] std::expected<void, std::string> apply_environment(Options& options,
                                                                 const Environment& environment);

struct Selection {
  std::vector<const Case*> cases;  ///< the cases to run, in table order
  std::size_t matched = 0;         ///< cases the filters took, in every shard
  std::size_t filtered_out = 0;    ///< cases left out by the filters or in other shards
};

/// The cases of `table` that `options` select: those the filters take, and of those, when
/// `options.shard` is set, each whose position among them (in table order, from 0) leaves
/// `shard.index` when divided by `shard.count`. So shards are disjoint, together hold every
/// case the filters take, differ in size by one at most, and do not depend on a shuffle.
[[nodiscard]] Selection select_cases(std::span<const Case> table, const Options& options);

/// Why `selection` holds no case, for a warning; none when it holds some.
[[nodiscard]] std::optional<std::string> empty_selection_note(const Selection& selection,
                                                              std::optional<Shard> shard);

}  // namespace zel_check::detail
