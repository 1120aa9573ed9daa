# What the tests and the benchmarks need beyond the C++ standard library; the libraries need
# nothing else. GoogleTest is required by the tests. ICU, Python 3 and Google Benchmark are
# optional: without one of them, configure says in one line what is not built. Sets
# ZEL_HAVE_PYTHON, ZEL_HAVE_ICU and ZEL_HAVE_BENCHMARK.
include(CheckCXXSourceCompiles)

# Whether a program using `target` links with this compiler and standard library: Debian's
# GoogleTest and Google Benchmark are built for libstdc++ and do not link with libc++. Each
# program calls a function that takes a std::string, whose mangled name tells the libraries apart.
function(_zel_links result target source)
  set(CMAKE_REQUIRED_LIBRARIES ${target})
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles("${source}" ${result})
endfunction()

if(ZEL_BUILD_TESTS)
  find_package(GTest QUIET)
  if(GTest_FOUND)
    _zel_links(ZEL_GTEST_LINKS GTest::gtest_main [[
      #include <string>
      #include <gtest/gtest.h>
      TEST(Link, Works) { EXPECT_EQ(std::string("a"), std::string("a")); }]])
  endif()
  if(NOT GTest_FOUND)
    message(FATAL_ERROR "GoogleTest not found; the tests need it. Install it (Debian: "
      "apt-get install libgtest-dev libgmock-dev), or configure with -DBUILD_TESTING=OFF to "
      "build the libraries and the self-check only.")
  elseif(NOT ZEL_GTEST_LINKS)
    message(FATAL_ERROR "GoogleTest was found but does not link with this compiler and standard "
      "library (${CMAKE_CXX_COMPILER}, ${CMAKE_CXX_FLAGS}); configure with -DZEL_BUILD_TESTS=OFF "
      "to build and test the libraries and the self-check without the unit tests.")
  endif()

  find_package(Python3 QUIET COMPONENTS Interpreter)
  set(ZEL_HAVE_PYTHON ${Python3_Interpreter_FOUND})
  if(NOT ZEL_HAVE_PYTHON)
    message(STATUS "Python 3 not found (Debian: python3): the tests of the machine reports and "
      "of ctest discovery are not built")
  endif()

  find_package(ICU QUIET COMPONENTS uc)
  set(ZEL_HAVE_ICU ${ICU_FOUND})
  if(NOT ZEL_HAVE_ICU)
    message(STATUS "ICU not found (Debian: libicu-dev): zel_debug_unicode_tests, the Unicode "
      "tables against ICU, is not built")
  endif()

endif()

if(ZEL_BUILD_TESTS OR ZEL_BUILD_BENCHMARKS)
  find_package(benchmark QUIET)
  if(benchmark_FOUND)
    _zel_links(ZEL_BENCHMARK_LINKS benchmark::benchmark_main [[
      #include <string>
      #include <benchmark/benchmark.h>
      void run(benchmark::State& state) { for (auto _ : state) {} }
      const auto* const named = benchmark::RegisterBenchmark("run", run)->Name(std::string("a"));]])
  endif()
  set(ZEL_HAVE_BENCHMARK ${ZEL_BENCHMARK_LINKS})
  if(NOT benchmark_FOUND)
    message(STATUS "Google Benchmark not found (Debian: libbenchmark-dev): zel_bench and "
      "zel_check_benchmark are not built")
  elseif(NOT ZEL_BENCHMARK_LINKS)
    message(STATUS "Google Benchmark does not link with this compiler and standard library: "
      "zel_bench and zel_check_benchmark are not built")
  endif()
endif()
