// A self-check executable over the fault table, for end-to-end tests of what a case may do to its
// process and of how many cases run at once.
#include "zel_check/runner.hpp"
#include "zel_check_testing/fault_cases.hpp"

int main(int argc, char** argv) {
  zel_check::startup(argc, argv);
  zel_check::run_static(zel_check_testing::fault_cases());
  return 0;
}
