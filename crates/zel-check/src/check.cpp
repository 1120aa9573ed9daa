/*
 * Builds the text that reports a failed check, from the condition alone or from a left and right
 * pair, and throws a failure carrying a message and its source position.
 */
#include "zel_check/check.hpp"

namespace zel_check {

void fail(std::string message, std::source_location location) {
  throw CheckFailure(std::move(message), location);
}

std::string truth_report(std::string_view condition_text) {
  std::string report = "assertion failed: ";
  report.append(condition_text);
  return report;
}

std::string equality_report(std::string_view actual, std::string_view expected) {
  // Left is the actual value and right the expected one, each on its own line.
  std::string report = "assertion `left == right` failed\n  left: ";
  report.append(actual);
  report.append("\n right: ");
  report.append(expected);
  return report;
}

}  // namespace zel_check
