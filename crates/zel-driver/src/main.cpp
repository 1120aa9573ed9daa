// Process entry of the self-check executable: keeps the arguments for the case runner, then
// runs the driver library's self-check.
#include "lib.hpp"
#include "zel_check/runner.hpp"

int main(int argc, char** argv) {
  zel_check::startup(argc, argv);
  zel_driver::main();
  return 0;
}
