// zel-frame's output files where the tool's own runs cannot reach: a named temporary file, which
// file systems without unnamed files get, removed by a signal.
#include "files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace zel_frame {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& directory) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(directory)) {
    found.push_back(entry.path().filename());
  }
  std::ranges::sort(found);
  return found;
}

TEST(FilesDeathTest, ASignalRemovesANamedTemporaryFileAndEndsTheProgramByIt) {
  std::random_device random;
  const fs::path directory =
      fs::temp_directory_path() / ("zel_frame_files-" + std::to_string(random()));
  fs::create_directories(directory);
  const std::string out = directory / "out";
  const std::vector<std::uint8_t> bytes(4096, 0xA5);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    EXPECT_EXIT(
        {
          remove_temporary_file_on_signals();
          auto output = Output::open(out, Output::Temporary::Named);
          if (!output || !output->write(bytes) || names_in(directory).size() != 1) {
            std::_Exit(3);  // the temporary file is not there to be removed
          }
          std::raise(signal);
          std::_Exit(4);
        },
        testing::KilledBySignal(signal), "");
    EXPECT_EQ(names_in(directory), std::vector<std::string>{}) << signal;
  }
  fs::remove_all(directory);
}

}  // namespace
}  // namespace zel_frame
