// A self-check executable over the runner's crash table, for end-to-end tests of process
// isolation and of the machine reports.
#include "zel_check/runner.hpp"
#include "zel_check_testing/crash_cases.hpp"

int main(int argc, char** argv) {
  zel_check::startup(argc, argv);
  zel_check::run_static(zel_check_testing::crash_cases());
  return 0;
}
