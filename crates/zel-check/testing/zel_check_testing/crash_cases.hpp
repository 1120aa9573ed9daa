// Test support: a case table of cases that end their process (a segfault, an abort, a hang, an
// exception through `noexcept`, an early exit), leave processes behind or let them escape, close
// or write to descriptors they do not own, read standard input or fork, with a passing case among
// them. Run it with worker or process isolation: in-process it would end the test program. Each
// row's position is where it is written in the table.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "zel_check/case.hpp"

namespace zel_check_testing {

/// The crash table, in byte order of its names.
[[nodiscard]] std::span<const zel_check::Case> crash_cases() noexcept;

/// The failure message of `crash::fails_with_odd_bytes`: quotes, markup, control characters
/// and bytes that are not UTF-8, which the machine reports must escape.
inline constexpr std::string_view ODD_MESSAGE =
    "\"quoted\" <tag a='1'> & \\ tab\there\r\nline two \x01\x1b[0m\x7f caf\xc3\xa9 \xe2\x82\xac "
    "\xf0\x9f\x90\xa0 bad: \xff \xc3 \xed\xa0\x80 \xc0\xaf end";

/// How much of a case's output the runner keeps.
inline constexpr std::size_t OUTPUT_LIMIT_BYTES = std::size_t{64} * 1024;

/// How many bytes `crash::floods_output` writes to standard output.
inline constexpr std::size_t FLOOD_BYTES = 200'000;

/// How long the failure message of `crash::fails_long_beside_a_writer` is: more than a pipe holds.
inline constexpr std::size_t LONG_MESSAGE_BYTES = 200'000;

/// What `crash::writes_to_stale_descriptors` writes to every descriptor from 3 up: a line that
/// would pass for a case in the JSON report, and what would break a JUnit file.
inline constexpr std::string_view STALE_WRITE =
    "{\"type\":\"case\",\"name\":\"forged\",\"outcome\":\"passed\"}\n</testsuites>forged";

}  // namespace zel_check_testing
