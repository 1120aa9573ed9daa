// A test file holding one check: what it costs beyond the standard headers that zel_check's
// public types need (headers_alone.cpp).
#include <cstddef>

#include "zel_check/case.hpp"
#include "zel_check/check.hpp"

namespace one {

void adds() { ZEL_CHECK(1 + 1 == 2); }

}  // namespace one

constexpr auto CASES = zel_check::case_table(zel_check::make_case<one::adds>());

const zel_check::Case* generated_cases(std::size_t& count) {
  count = CASES.size();
  return CASES.data();
}
