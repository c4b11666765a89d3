#include "base/io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tolvane::base {

Status FdWriter::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::System("write", "", errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status BufferedWriter::Write(std::string_view data) {
  if (failed_) return Fail(*failed_);
  buf_.append(data);
  return Spill();
}

Status BufferedWriter::Flush() {
  if (failed_) {
    buf_.clear();
    return Fail(*failed_);
  }
  if (buf_.empty()) return {};
  auto st = out_.Write(buf_);
  buf_.clear();
  // A buffer that grew far past its size for one large piece is not kept at that size.
  if (buf_.capacity() > 4 * size_) std::string().swap(buf_);
  if (!st) failed_ = st.error();
  return st;
}

Status CheckedWriter::Write(std::string_view data) {
  if (failed_) return Fail(*failed_);
  auto st = out_.Write(data);
  if (!st) failed_ = st.error();
  return st;
}

Status CheckedWriter::status() const {
  if (failed_) return Fail(*failed_);
  return {};
}

Result<std::size_t> FdReader::Read(char* buf, std::size_t len) {
  for (;;) {
    ssize_t n = ::read(fd_, buf, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::System("read", "", errno));
    }
    return static_cast<std::size_t>(n);
  }
}

Result<std::size_t> StringReader::Read(char* buf, std::size_t len) {
  std::size_t n = std::min(len, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

bool FillClosedStandardDescriptors() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number: this one, as those below it are open.
    int filler = ::open("/dev/null", O_RDONLY | O_NOCTTY);
    if (filler < 0) {
      // No null device (a bare chroot): the read end of a pipe whose write end is closed
      // behaves the same.
      int ends[2];
      if (::pipe(ends) != 0) return false;
      ::close(ends[1]);
      filler = ends[0];
    }
    if (filler != fd) {
      bool moved = ::dup2(filler, fd) == fd;
      ::close(filler);
      if (!moved) return false;
    }
  }
  return true;
}

Writer& Stdout() {
  static FdWriter w(STDOUT_FILENO);
  return w;
}

Writer& Stderr() {
  static FdWriter w(STDERR_FILENO);
  return w;
}

Status CloseStdout() {
  // EINTR: Linux has closed it all the same.
  if (::close(STDOUT_FILENO) != 0 && errno != EBADF && errno != EINTR) {
    return Fail(Error::System("write", "", errno));
  }
  return {};
}

Result<std::string> ReadAll(Reader& r) {
  std::string out;
  std::vector<char> buf(32 * 1024);
  for (;;) {
    auto n = r.Read(buf.data(), buf.size());
    if (!n) return Fail(n.error());
    if (*n == 0) return out;
    out.append(buf.data(), *n);
  }
}

Status ReadFull(Reader& r, char* buf, std::size_t len) {
  std::size_t have = 0;
  while (have < len) {
    auto n = r.Read(buf + have, len - have);
    if (!n) return Fail(n.error());
    if (*n == 0) return Fail(Errorf("the input ended after {} of {} bytes", have, len));
    have += *n;
  }
  return {};
}

}  // namespace tolvane::base
