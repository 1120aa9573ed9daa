// A self-check executable over the runner's fixture table, for end-to-end runner tests.
#include "zel_check/runner.hpp"
#include "zel_check_testing/fixture_cases.hpp"

int main(int argc, char** argv) {
  zel_check::startup(argc, argv);
  zel_check::run_static(zel_check_testing::fixture_cases());
  return 0;
}
