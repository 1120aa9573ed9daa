// Where reports go: streams over file descriptors, the runner's own standard output, and the
// temporary files that hold what a report writes only at the end.
//
//   ReportOutput report;  // descriptor 1 now points at standard error while the run lasts
//   run(table, args, report.stream(), std::cerr);
#pragma once

#include <sys/types.h>

#include <array>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "os/fd.hpp"

namespace zel_check::detail {

/// A stream buffer that writes to a file descriptor it does not own.
class FdBuffer final : public std::streambuf {
 public:
  /// Whether it gives way to an interrupt: while the run has not answered one, it holds what it
  /// is given rather than wait on a full pipe (for the report the run's user reads).
  enum class Interrupts : bool { Wait, GiveWay };

  explicit FdBuffer(int fd, Interrupts interrupts = Interrupts::Wait) noexcept;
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
  Interrupts interrupts_;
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

/// An unnamed temporary file (in `TMPDIR`, or `/tmp`), closed on exec; not open, with `errno`
/// saying why, when none can be made.
[[nodiscard]] Fd temporary_file();

/// Text set aside in a file of its own until it is read back, so that memory does not grow with
/// it: a report's parts that are written only at the end.
///
///   Spool spool(temporary_file());
///   const off_t begin = spool.end();
///   spool.stream() << entry;
///   const off_t end = spool.end();
///   ...
///   if (!spool.copy(begin, end, out)) { ... errno ... }
class Spool {
 public:
  /// Over `file`, open and empty, which it owns.
  explicit Spool(Fd file) noexcept;
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;
  ~Spool() = default;

  /// Where the text goes; it fails (`!stream()`) when the file cannot be written.
  [[nodiscard]] std::ostream& stream() noexcept { return stream_; }
  /// Where the next text begins: all that was written so far is in the file.
  [[nodiscard]] off_t end();
  /// Writes to `out` what stands in the file from `begin` to `end`; false, with `errno` saying
  /// why, when the file cannot be read.
  [[nodiscard]] bool copy(off_t begin, off_t end, std::ostream& out) const;
  /// Forgets all that was written: the next text begins at 0.
  void clear();

 private:
  Fd file_;
  FdBuffer buffer_;
  std::ostream stream_;
};

/// A descriptor number no lower than this is out of the way of those a program opens first, so
/// that a case writing to a stale low number does not reach the runner's files.
inline constexpr int HIGH_DESCRIPTOR = 100;

}  // namespace zel_check::detail
