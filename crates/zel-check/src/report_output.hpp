// Where reports go: streams over file descriptors, and the runner's own standard output.
//
//   ReportOutput report;  // descriptor 1 now points at standard error while the run lasts
//   run(table, args, report.stream(), std::cerr);
#pragma once

#include <array>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace zel_check::detail {

/// A stream buffer that writes to a file descriptor it does not own. While the run has not
/// answered an interrupt, it holds what it is given rather than wait on a full pipe.
class FdBuffer final : public std::streambuf {
 public:
  explicit FdBuffer(int fd) noexcept;
  FdBuffer(const FdBuffer&) = delete;
  FdBuffer& operator=(const FdBuffer&) = delete;
  ~FdBuffer() override = default;

  /// Writes all it holds, waiting as long as that takes.
  void finish();

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  // Writes `bytes`; how many it wrote before an interrupt that the run has not answered, or
  // SIZE_MAX when a write failed.
  std::size_t write_report(std::string_view bytes);

  int fd_;
  std::array<char, 4096> bytes_{};
  std::string held_;  ///< not written yet: it waits for the run to answer an interrupt
};

/// While it lives, the report goes to a duplicate of the process's standard output, placed high
/// in the descriptor table and closed on exec, and descriptor 1 points at standard error, so that
/// what cases running in this process write to standard output cannot enter the report.
class ReportOutput {
 public:
  ReportOutput();
  ReportOutput(const ReportOutput&) = delete;
  ReportOutput& operator=(const ReportOutput&) = delete;
  /// Flushes the report and gives descriptor 1 back to the report's file.
  ~ReportOutput();

  /// The report's stream: the original standard output (`std::cout` when it could not be
  /// duplicated).
  [[nodiscard]] std::ostream& stream() noexcept;

 private:
  int report_fd_ = -1;
  FdBuffer buffer_;
  std::ostream stream_;
};

/// A descriptor number no lower than this is out of the way of those a program opens first, so
/// that a case writing to a stale low number does not reach the runner's files.
inline constexpr int HIGH_DESCRIPTOR = 100;

}  // namespace zel_check::detail
