// The same table of trivial cases as trivial_cases_main.cpp, as GoogleTest tests registered when
// the program starts, run by GoogleTest in one process: the baseline of the runner's cost per
// case. ZEL_TRIVIAL_CASES sets how many (default 10,000).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class Trivial : public testing::Test {
 public:
  void TestBody() override {}
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const char* const value = std::getenv("ZEL_TRIVIAL_CASES");
  const std::size_t count = value == nullptr ? 10'000 : std::strtoull(value, nullptr, 10);
  for (std::size_t i = 0; i < count; ++i) {
    testing::RegisterTest(
        "trivial", ("case_" + std::to_string(i)).c_str(), nullptr, nullptr, __FILE__, __LINE__,
        // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): GoogleTest owns it
        []() -> testing::Test* { return new Trivial; });
  }
  return RUN_ALL_TESTS();
}
