// What a passing check costs, beside GoogleTest's EXPECT_* for the same comparison: integers,
// a text against a literal, a condition, `<`, and vectors. Each operand comes through
// DoNotOptimize, so that the compiler cannot decide the check before it runs.
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zel_check/check.hpp"

namespace {

// Passing a value through DoNotOptimize makes the compiler treat the returned copy as unknown, so
// a comparison built on it has to be evaluated at run time.
template <class T>
T opaque(T value) {
  benchmark::DoNotOptimize(value);
  return value;
}

void check_zel_integers(benchmark::State& state) {
  // The value is made opaque once here, and again on each iteration in the loop, so that no
  // iteration can reuse an earlier result.
  const int value = opaque(7);
  for ([[maybe_unused]] auto _ : state) {
    ZEL_CHECK(opaque(value) == 7);
  }
}
void check_gtest_integers(benchmark::State& state) {
  const int value = opaque(7);
  for ([[maybe_unused]] auto _ : state) {
    EXPECT_EQ(opaque(value), 7);
  }
}

void check_zel_text(benchmark::State& state) {
  const std::string text = opaque(std::string("tile"));
  for ([[maybe_unused]] auto _ : state) {
    // Marking the buffer on each iteration keeps the string's content from being assumed
    // unchanged; passing `text` itself through `opaque` would copy the string and add its
    // allocation to what is measured.
    benchmark::DoNotOptimize(text.data());
    ZEL_CHECK(text == "tile");
  }
}
void check_gtest_text(benchmark::State& state) {
  const std::string text = opaque(std::string("tile"));
  for ([[maybe_unused]] auto _ : state) {
    benchmark::DoNotOptimize(text.data());
    EXPECT_EQ(text, "tile");
  }
}

void check_zel_condition(benchmark::State& state) {
  const bool flag = opaque(true);
  for ([[maybe_unused]] auto _ : state) {
    ZEL_CHECK(opaque(flag));
  }
}
void check_gtest_condition(benchmark::State& state) {
  const bool flag = opaque(true);
  for ([[maybe_unused]] auto _ : state) {
    EXPECT_TRUE(opaque(flag));
  }
}

void check_zel_less(benchmark::State& state) {
  const int value = opaque(7);
  for ([[maybe_unused]] auto _ : state) {
    ZEL_CHECK(opaque(value) < 8);
  }
}
void check_gtest_less(benchmark::State& state) {
  const int value = opaque(7);
  for ([[maybe_unused]] auto _ : state) {
    EXPECT_LT(opaque(value), 8);
  }
}

void check_zel_vectors(benchmark::State& state) {
  const std::vector<int> values = opaque(std::vector<int>{1, 2, 3});
  const std::vector<int> expected{1, 2, 3};
  for ([[maybe_unused]] auto _ : state) {
    // The same reasoning as for the text: only the data pointer is marked, so no vector is copied
    // inside the timed loop.
    benchmark::DoNotOptimize(values.data());
    ZEL_CHECK(values == expected);
  }
}
void check_gtest_vectors(benchmark::State& state) {
  const std::vector<int> values = opaque(std::vector<int>{1, 2, 3});
  const std::vector<int> expected{1, 2, 3};
  for ([[maybe_unused]] auto _ : state) {
    benchmark::DoNotOptimize(values.data());
    EXPECT_EQ(values, expected);
  }
}

}  // namespace

// The pairs are registered side by side, so the report lists each zel form next to the GoogleTest
// form for the same comparison.
BENCHMARK(check_zel_integers);
BENCHMARK(check_gtest_integers);
BENCHMARK(check_zel_text);
BENCHMARK(check_gtest_text);
BENCHMARK(check_zel_condition);
BENCHMARK(check_gtest_condition);
BENCHMARK(check_zel_less);
BENCHMARK(check_gtest_less);
BENCHMARK(check_zel_vectors);
BENCHMARK(check_gtest_vectors);
