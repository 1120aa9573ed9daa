#include "zel_check/check.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <vector>

#include "check/case_scope.hpp"

namespace zel_check {
namespace detail {
namespace {

// What stands before each line of context under a failed check's report.
constexpr std::string_view CONTEXT_LEAD_IN = "\n  with: ";

// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables): the checks' state
// The cases running in this process, the last registered first; under `checks_lock`.
std::mutex checks_lock;
CaseScope* running_cases = nullptr;
// The case this thread runs, if any, and the innermost context of its checks.
thread_local CaseScope* this_threads_case = nullptr;
thread_local const ContextScope* innermost_context = nullptr;
// The runs of the case this thread runs, which its subcases lead.
thread_local SubcaseRuns* this_threads_subcases = nullptr;
// The terminate handler that was in place before the checks' own.
std::terminate_handler earlier_terminate = nullptr;
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

std::string position_text(const std::source_location& where) {
  return std::string(where.file_name()) + ':' + std::to_string(where.line()) + ':' +
         std::to_string(where.column());
}

[[nodiscard]] bool cases_running() {
  const std::scoped_lock lock(checks_lock);
  return running_cases != nullptr;
}

void say_failed(const char* what, const CheckFailure& failure) noexcept {
  std::fflush(stdout);
  std::fprintf(stderr, "zel_check: %s\n%s\n  at %s\n", what, failure.message().c_str(),
               position_text(failure.location()).c_str());
  std::fflush(stderr);
}

// A failed check's exception that no handler takes ends the process, saying which check, with a
// failure status, in place of the runtime's "terminate called after throwing an instance of
// 'zel_check::CheckFailure'".
[[noreturn]] void on_terminate() noexcept {
  if (const std::exception_ptr thrown = std::current_exception(); thrown != nullptr) {
    try {
      std::rethrow_exception(thrown);
    } catch (const CheckFailure& failure) {
      say_failed(cases_running() ? "a failed check ended a thread that runs no case, and the "
                                   "process with it"
                                 : "a check failed outside any case",
                 failure);
      std::_Exit(EXIT_FAILURE);
    } catch (...) {  // NOLINT(bugprone-empty-catch): not the checks', the earlier handler's
    }
  }
  if (earlier_terminate != nullptr) {
    earlier_terminate();
  }
  std::abort();
}

void take_uncaught_check_failures() {
  static std::once_flag installed;
  std::call_once(installed, [] { earlier_terminate = std::set_terminate(on_terminate); });
}

std::string demangled(const std::type_info* type) {
  if (type == nullptr) {
    return "an unknown type";
  }
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && name != nullptr ? std::string(name.get()) : std::string(type->name());
}

// The context from `scope` outwards, a line each, outermost first.
void append_context(std::string& message, const ContextScope* scope) {
  if (scope == nullptr) {
    return;
  }
  append_context(message, scope->outer);
  zel_debug::StringSink sink;
  static_cast<void>(scope->write(sink, scope->held));  // a string sink never refuses
  message.append(CONTEXT_LEAD_IN).append(std::move(sink).take());
}

}  // namespace

void record_failure(CheckFailure failure) {
  const std::scoped_lock lock(checks_lock);
  if (this_threads_case != nullptr) {
    this_threads_case->failures_.push_back(std::move(failure));
    return;
  }
  if (running_cases == nullptr) {
    say_failed("a check failed outside any case", failure);
    std::exit(EXIT_FAILURE);  // NOLINT(concurrency-mt-unsafe): the process ends
  }
  for (CaseScope* running = running_cases; running != nullptr; running = running->next_) {
    running->failures_.push_back(failure);
  }
}

CaseScope::CaseScope() noexcept {
  const std::scoped_lock lock(checks_lock);
  next_ = running_cases;
  running_cases = this;
  this_threads_case = this;
}

CaseScope::~CaseScope() {
  const std::scoped_lock lock(checks_lock);
  CaseScope** link = &running_cases;
  while (*link != this) {
    link = &(*link)->next_;
  }
  *link = next_;
  this_threads_case = nullptr;
}

std::vector<CheckFailure> CaseScope::take_failures() noexcept {
  const std::scoped_lock lock(checks_lock);
  return std::exchange(failures_, {});
}

SubcaseRuns::SubcaseRuns() noexcept { this_threads_subcases = this; }

SubcaseRuns::~SubcaseRuns() { this_threads_subcases = nullptr; }

void SubcaseRuns::start_run() noexcept {
  body_ = {};
  levels_.clear();
  unwound_path_.clear();
}

bool SubcaseRuns::more_runs(bool ended) const noexcept {
  // A run that a failure or an exception ended may not have reached the subcases after it.
  return ended ? body_.child_entered : body_.pending;
}

std::vector<SubcaseRuns::Key> SubcaseRuns::path() const {
  std::vector<Key> path;
  path.reserve(levels_.size());
  for (const Level& level : levels_) {
    path.push_back(level.key);
  }
  return path;
}

std::string SubcaseRuns::path_text() const {
  std::string text;
  for (const Level& level : levels_) {
    text.append(text.empty() ? "\n  in subcase " : " / ").append(show_text(level.key.name));
  }
  return text;
}

void append_subcase_path(std::string& message) {
  if (this_threads_subcases != nullptr) {
    message.append(this_threads_subcases->path_text());
  }
}

std::string thrown_text() {
  std::string text = demangled(abi::__cxa_current_exception_type());
  try {
    throw;
  } catch (const std::exception& error) {
    text.append(" with what() ").append(show_text(std::string_view(error.what())));
  } catch (...) {  // NOLINT(bugprone-empty-catch): its type is all there is to say of it
  }
  return text;
}

}  // namespace detail

Subcase::Subcase(std::string_view name, std::source_location where)
    : exceptions_(std::uncaught_exceptions()) {
  detail::SubcaseRuns* const runs = detail::this_threads_subcases;
  if (runs == nullptr) {
    entered_ = true;
    return;
  }
  detail::SubcaseRuns::Key key{std::string(name), where.line()};
  std::vector<detail::SubcaseRuns::Key> path = runs->path();
  path.push_back(key);
  if (std::ranges::find(runs->done_, path) != runs->done_.end()) {
    return;
  }
  detail::SubcaseRuns::Level& parent = runs->innermost();
  if (parent.child_entered) {
    parent.pending = true;
    return;
  }
  parent.child_entered = true;
  runs->levels_.push_back({std::move(key)});
  entered_ = true;
}

Subcase::~Subcase() {
  detail::SubcaseRuns* const runs = detail::this_threads_subcases;
  if (!entered_ || runs == nullptr) {
    return;
  }
  const bool unwinding = std::uncaught_exceptions() > exceptions_;
  if (unwinding && runs->unwound_path_.empty()) {
    runs->unwound_path_ = runs->path_text();  // the innermost, left first
  }
  const detail::SubcaseRuns::Level& level = runs->levels_.back();
  // Left by an exception, it may hold subcases after the point it reached: done only when the
  // exception came from its own body, so that each run ends one at least.
  const bool done = unwinding ? !level.child_entered : !level.pending;
  if (done) {
    runs->done_.push_back(runs->path());
  }
  runs->levels_.pop_back();
  if (!done) {
    runs->innermost().pending = true;
  }
}

ContextScope::ContextScope(Writer writer, const void* shown) noexcept
    : write(writer), held(shown), outer(detail::innermost_context) {
  detail::innermost_context = this;
}

ContextScope::~ContextScope() { detail::innermost_context = outer; }

namespace {

// Ends the case with the failure of a check on its thread, or records it when the check lets
// the case go on. A check that fails on a thread that runs no case, while a case runs, cannot end
// the case from there: the case has its failure, and the check returns.
void report(OnFailure on_failure, std::string message, std::source_location location) {
  detail::append_subcase_path(message);
  detail::append_context(message, detail::innermost_context);
  if (on_failure == OnFailure::GoOn ||
      (detail::this_threads_case == nullptr && detail::cases_running())) {
    detail::record_failure(CheckFailure(std::move(message), location));
    return;
  }
  detail::take_uncaught_check_failures();
  throw CheckFailure(std::move(message), location);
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

// The report of an expected-exception check: "expected `EXPRESSION` EXPECTATION", then what
// was thrown.
void exception_check_failed(const char* expression, std::string_view expectation,
                            std::string_view thrown, OnFailure on_failure,
                            std::source_location location) {
  std::string message = "expected `";
  message.append(expression).append("` ").append(expectation).append("\n threw: ").append(thrown);
  report(on_failure, std::move(message), location);
}

// What a handler of an expected-exception check does first: a failed check or a skip in the
// expression is not the expression's exception, and goes on.
void pass_through_checks() {
  try {
    throw;
  } catch (const CheckFailure&) {
    throw;
  } catch (const detail::Skipped&) {
    throw;
  } catch (...) {  // NOLINT(bugprone-empty-catch): the expression's own, which the check judges
  }
}

std::string throw_expectation(const char* type) { return std::string("to throw ") + type; }

std::string text_expectation(std::string_view text) {
  return "to throw an exception whose what() is " + show_text(text);
}

}  // namespace

void fail(std::string message, std::source_location location) {
  report(OnFailure::EndCase, message, location);
  // Returned: a thread that runs no case, whose case has the failure. What cannot return ends
  // the thread, or the process when the thread does not catch it.
  detail::take_uncaught_check_failures();
  throw CheckFailure(std::move(message), location);
}

void skip(std::string_view reason) { throw detail::Skipped{std::string(reason)}; }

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

zel_debug::WriteResult render(zel_debug::Sink& sink, const NearRelative& near) {
  return zel_debug::emit(sink, near.expected, " ± ", near.fraction * 100, "%");
}

void threw_other_than(const char* expression, const char* type, OnFailure on_failure,
                      std::source_location location) {
  pass_through_checks();
  exception_check_failed(expression, throw_expectation(type), detail::thrown_text(), on_failure,
                         location);
}

void threw_nothing(const char* expression, const char* type, OnFailure on_failure,
                   std::source_location location) {
  exception_check_failed(expression, throw_expectation(type), "nothing", on_failure, location);
}

void check_thrown_text(std::string_view text, const char* expression, OnFailure on_failure,
                       std::source_location location) {
  pass_through_checks();
  try {
    throw;
  } catch (const std::exception& error) {
    if (text == error.what()) {
      return;
    }
  } catch (...) {  // NOLINT(bugprone-empty-catch): no what() to hold: a failure, below
  }
  exception_check_failed(expression, text_expectation(text), detail::thrown_text(), on_failure,
                         location);
}

void threw_nothing_with(std::string_view text, const char* expression, OnFailure on_failure,
                        std::source_location location) {
  exception_check_failed(expression, text_expectation(text), "nothing", on_failure, location);
}

void threw_unexpectedly(const char* expression, OnFailure on_failure,
                        std::source_location location) {
  pass_through_checks();
  exception_check_failed(expression, "not to throw", detail::thrown_text(), on_failure, location);
}

zel_debug::WriteResult write_captures(zel_debug::Sink& sink, std::string_view names,
                                      const Operand* operands, std::size_t count) {
  // The names are the macro's text: split at the commas outside brackets and literals.
  std::size_t depth = 0;
  char quote = 0;
  std::size_t start = 0;
  std::size_t written = 0;
  zel_debug::WriteResult result = zel_debug::WriteResult();
  const auto write_one = [&](std::size_t end) {
    std::string_view name = names.substr(start, end - start);
    while (!name.empty() && name.front() == ' ') {
      name.remove_prefix(1);
    }
    if (written == count) {
      return;
    }
    const Operand& value = operands[written++];
    result = sink.write(written == 1 ? "" : detail::CONTEXT_LEAD_IN);
    if (result) {
      result = sink.write(name);
    }
    if (result) {
      result = sink.write(" := ");
    }
    if (result) {
      result = value.show(sink, value.value, Window{});
    }
  };
  for (std::size_t at = 0; at < names.size(); ++at) {
    const char character = names[at];
    if (quote != 0) {
      if (character == '\\') {
        ++at;
      } else if (character == quote) {
        quote = 0;
      }
    } else if (character == '"' || character == '\'') {
      quote = character;
    } else if (character == '(' || character == '[' || character == '{') {
      ++depth;
    } else if ((character == ')' || character == ']' || character == '}') && depth != 0) {
      --depth;
    } else if (character == ',' && depth == 0) {
      write_one(at);
      start = at + 1;
    }
  }
  write_one(names.size());
  return result;
}

}  // namespace zel_check
