// The report's own standard output: while a `ReportOutput` lives, the report goes to a duplicate
// of the process's standard output, and descriptor 1 points at standard error, so that what
// cases running in this process write to standard output cannot enter the report.
//
//   ReportOutput report;
//   run(table, args, report.stream(), std::cerr);
#pragma once

#include <array>
#include <ostream>
#include <streambuf>

namespace zel_check::detail {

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
  class Buffer final : public std::streambuf {
   public:
    explicit Buffer(int fd) noexcept;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() override = default;

   protected:
    int_type overflow(int_type c) override;
    int sync() override;

   private:
    int fd_;
    std::array<char, 4096> bytes_{};
  };

  int report_fd_ = -1;
  Buffer buffer_;
  std::ostream stream_;
};

}  // namespace zel_check::detail
