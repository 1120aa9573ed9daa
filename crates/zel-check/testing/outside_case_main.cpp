// A program whose checks stand in `main`, outside any case, as a user may write by mistake: the
// first argument says which form ("check", "expect" or "check_eq").
#include <cstdio>
#include <string_view>

#include "zel_check/check.hpp"

int main(int argc, char** argv) {
  const std::string_view form = argc > 1 ? argv[1] : "";
  if (form == "check") {
    ZEL_CHECK(1 + 1 == 3);
  } else if (form == "expect") {
    ZEL_EXPECT(2 + 2 == 5);
  } else if (form == "check_eq") {
    zel_check::check_eq(7, 8);
  }
  std::puts("went on");
  return 0;
}
