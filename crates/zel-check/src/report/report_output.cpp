#include "report/report_output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>

#include "os/fd.hpp"
#include "os/interruption.hpp"

namespace zel_check::detail {
namespace {

int duplicate_standard_output() noexcept {
  std::cout.flush();
  std::fflush(stdout);
  int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, HIGH_DESCRIPTOR);
  if (fd < 0) {
    fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);  // a small table
  }
  if (fd >= 0 && ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

FdBuffer::FdBuffer(int fd, Interrupts interrupts) noexcept : fd_(fd), interrupts_(interrupts) {
  setp(bytes_.data(), bytes_.data() + bytes_.size());
}

FdBuffer::int_type FdBuffer::overflow(int_type c) {
  if (sync() != 0) {
    return traits_type::eof();
  }
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int FdBuffer::sync() {
  const std::string_view pending(pbase(), static_cast<std::size_t>(pptr() - pbase()));
  setp(bytes_.data(), bytes_.data() + bytes_.size());
  // While the run has not answered an interrupt, the report waits here rather than on a full
  // pipe, so that the run stops its cases first.
  if (interrupts_ == Interrupts::GiveWay && InterruptScope::unanswered()) {
    held_.append(pending);
    return 0;
  }
  if (!held_.empty()) {
    const std::size_t written = write_report(held_);
    held_.erase(0, written);
    if (!held_.empty()) {
      held_.append(pending);
      return written == SIZE_MAX ? -1 : 0;
    }
  }
  const std::size_t written = write_report(pending);
  if (written == SIZE_MAX) {
    return -1;
  }
  held_.append(pending.substr(written));
  return 0;
}

std::size_t FdBuffer::write_report(std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::write(fd_, bytes.data() + written, bytes.size() - written);
    if (count > 0) {
      written += static_cast<std::size_t>(count);
    } else if (count < 0 && errno == EINTR) {
      if (interrupts_ == Interrupts::GiveWay && InterruptScope::unanswered()) {
        return written;  // an interrupt came while it waited: the rest waits
      }
    } else {
      // Someone made the descriptor non-blocking, or it failed.
      return write_all(fd_, bytes.substr(written)) ? bytes.size() : SIZE_MAX;
    }
  }
  return written;
}

void FdBuffer::finish() {
  InterruptScope::answer();  // whatever happened, the report goes out whole now
  (void)sync();
}

ReportOutput::ReportOutput()
    : report_fd_(duplicate_standard_output()),
      buffer_(report_fd_, FdBuffer::Interrupts::GiveWay),
      stream_(&buffer_) {}

ReportOutput::~ReportOutput() {
  if (report_fd_ < 0) {
    return;
  }
  stream_.flush();
  buffer_.finish();
  // What cases left in this process's stdio buffers belongs on standard error with the rest.
  std::fflush(stdout);
  std::cout.flush();
  ::dup2(report_fd_, STDOUT_FILENO);
  ::close(report_fd_);
}

std::ostream& ReportOutput::stream() noexcept { return report_fd_ >= 0 ? stream_ : std::cout; }

Fd temporary_file() {
  const char* directory = std::getenv("TMPDIR");
  if (directory == nullptr || *directory == '\0') {
    directory = "/tmp";
  }
  Fd fd(::open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!fd.open()) {
    std::string path = std::string(directory) + "/zel_check_report_XXXXXX";
    fd = Fd(::mkostemp(path.data(), O_CLOEXEC));
    if (fd.open()) {
      ::unlink(path.c_str());
    }
  }
  return fd;
}

Spool::Spool(Fd file) noexcept : file_(std::move(file)), buffer_(file_.get()), stream_(&buffer_) {}

off_t Spool::end() {
  stream_.flush();
  return ::lseek(file_.get(), 0, SEEK_CUR);
}

bool Spool::copy(off_t begin, off_t end, std::ostream& out) const {
  std::array<char, 65536> bytes{};
  while (begin < end) {
    const auto wanted =
        static_cast<std::size_t>(std::min<off_t>(end - begin, static_cast<off_t>(bytes.size())));
    const ssize_t count = ::pread(file_.get(), bytes.data(), wanted, begin);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      errno = count == 0 ? EIO : errno;  // the file is shorter than what was written to it
      return false;
    }
    out.write(bytes.data(), count);
    begin += count;
  }
  return true;
}

void Spool::clear() {
  stream_.flush();
  // Should the file keep its length, the next text still overwrites it from 0.
  [[maybe_unused]] const int truncated = ::ftruncate(file_.get(), 0);
  ::lseek(file_.get(), 0, SEEK_SET);
}

}  // namespace zel_check::detail
