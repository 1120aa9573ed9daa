// A path of the tests' own under the system's temporary directory, removed with what is under it.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace zel_check_testing {

// `<temporary directory>/<prefix><pid>_<n>`: named for this process and unique within it, so
// that tests running side by side in other processes never meet. Nothing stands there when it is
// made (a left-over of an earlier process of the same pid is removed), and nothing once it goes.
class TemporaryPath {
 public:
  explicit TemporaryPath(std::string_view prefix)
      : path_(std::filesystem::temp_directory_path() /
              (std::string(prefix) + std::to_string(::getpid()) + "_" + std::to_string(next()))) {
    std::filesystem::remove_all(path_);
  }
  TemporaryPath(const TemporaryPath&) = delete;
  TemporaryPath& operator=(const TemporaryPath&) = delete;
  ~TemporaryPath() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

 private:
  static int next() {
    static int made = 0;
    return made++;
  }

  std::filesystem::path path_;
};

}  // namespace zel_check_testing
