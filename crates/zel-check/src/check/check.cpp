#include "zel_check/check.hpp"

#include <vector>

#include "check/deferred_failures.hpp"

namespace zel_check {
namespace {

// Checks that went on after failing, on this thread, since the runner last took them.
thread_local std::vector<CheckFailure> deferred_failures;

void report(OnFailure on_failure, std::string message, std::source_location location) {
  if (on_failure == OnFailure::EndCase) {
    fail(std::move(message), location);
  }
  deferred_failures.emplace_back(std::move(message), location);
}

// `operand` shown as far as `window` reaches, in a string sink, which never refuses a write.
std::string shown(const Operand& operand, Window window) {
  zel_debug::StringSink sink;
  return operand.show(sink, operand.value, window) ? std::move(sink).take() : std::string();
}

std::string comparison_report(std::string_view expression, const Operand& left,
                              const Operand& right, DifferenceFunction difference) {
  const std::size_t left_size = left.size == nullptr ? 0 : left.size(left.value);
  const std::size_t right_size = right.size == nullptr ? 0 : right.size(right.value);
  const bool shortened = left_size > Window::WIDTH || right_size > Window::WIDTH;
  const std::size_t first_difference =
      shortened && difference != nullptr ? difference(left.value, right.value) : NO_DIFFERENCE;
  // The elements shown start a little before the first difference, so that it stands in both.
  constexpr std::size_t SHOWN_BEFORE = 4;
  Window window;
  if (first_difference != NO_DIFFERENCE && first_difference > SHOWN_BEFORE) {
    window.start = first_difference - SHOWN_BEFORE;
  }

  std::string report = "assertion `";
  report.append(expression)
      .append("` failed\n  left: ")
      .append(shown(left, window))
      .append("\n right: ")
      .append(shown(right, window));
  if (first_difference != NO_DIFFERENCE) {
    report.append("\nfirst difference at index ").append(std::to_string(first_difference));
  }
  return report;
}

}  // namespace

void fail(std::string message, std::source_location location) {
  throw CheckFailure(std::move(message), location);
}

std::string truth_report(std::string_view condition_text) {
  std::string report = "assertion failed: ";
  report.append(condition_text);
  return report;
}

std::string equality_report(std::string_view actual, std::string_view expected) {
  std::string report = "assertion `left == right` failed\n  left: ";
  report.append(actual);
  report.append("\n right: ");
  report.append(expected);
  return report;
}

void condition_failed(const char* condition_text, OnFailure on_failure,
                      std::source_location location) {
  report(on_failure, truth_report(condition_text), location);
}

void comparison_failed(const char* expression, OnFailure on_failure, std::source_location location,
                       const Operand& left, const Operand& right, DifferenceFunction difference) {
  report(on_failure, comparison_report(expression, left, right, difference), location);
}

zel_debug::WriteResult render(zel_debug::Sink& sink, const Near& near) {
  return zel_debug::emit(sink, near.expected, " ± ", near.tolerance);
}

namespace detail {

std::vector<CheckFailure> take_deferred_failures() noexcept {
  return std::exchange(deferred_failures, {});
}

}  // namespace detail
}  // namespace zel_check
