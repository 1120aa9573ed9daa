// The check forms of zel_check/check.hpp as plain expressions, which capture, show and report
// nothing, and stand-ins for its tolerances: compiled in place of it, the tests of
// realistic/zel_check.cpp cost what their own code costs, the floor under every framework's
// forms. Not run, only compiled, by bench/compile_cost/run.
#pragma once

namespace zel_check {
constexpr double near(double expected, double /*tolerance*/) { return expected; }
constexpr double near_relative(double expected, double /*fraction*/) { return expected; }
}  // namespace zel_check

#define ZEL_CHECK(...) static_cast<void>(static_cast<bool>(__VA_ARGS__))
#define ZEL_EXPECT(...) ZEL_CHECK(__VA_ARGS__)
#define ZEL_INFO(...) static_cast<void>(0)
#define ZEL_CAPTURE(...) static_cast<void>(0)
#define ZEL_CHECK_THROWS_AS(expression, ...) ZEL_CHECK_NOTHROW(expression)
#define ZEL_CHECK_THROWS_WITH(expression, text) ZEL_CHECK_NOTHROW(expression)
#define ZEL_CHECK_NOTHROW(expression) \
  try {                               \
    static_cast<void>(expression);    \
  } catch (...) {                     \
  }
#define ZEL_EXPECT_NOTHROW(expression) ZEL_CHECK_NOTHROW(expression)
