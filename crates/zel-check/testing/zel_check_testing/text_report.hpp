// Test support: the parts of a text report a test looks at.
//
//   EXPECT_EQ(zel_check_testing::failure_in(run.out, "crash::fails"), "check failed: ...");
#pragma once

#include <string>
#include <string_view>

namespace zel_check_testing {

/// What the text report `report` says under the failed case `name`: its message and position
/// lines, and its output if any; a line saying so when it names no such failure.
inline std::string failure_in(std::string_view report, std::string_view name) {
  const std::string header = "\n---- " + std::string(name) + " ----\n";
  const std::size_t start = report.find(header);
  if (start == std::string_view::npos) {
    return "<no failure reported for " + std::string(name) + ">";
  }
  const std::size_t body = start + header.size();
  return std::string(report.substr(body, report.find("\n\n", body) - body));
}

}  // namespace zel_check_testing
