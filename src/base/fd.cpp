/*
 * Implements UniqueFd's closing: reset closes the old descriptor with errno kept, and Close
 * reports close's own result.
 */
#include "base/fd.h"

#include <unistd.h>

#include <cerrno>

namespace tolvane::base {

void UniqueFd::reset(int fd) {
  // Resetting to the descriptor already held does not close it.
  if (fd_ >= 0 && fd_ != fd) {
    int saved = errno;
    ::close(fd_);
    errno = saved;
  }
  fd_ = fd;
}

int UniqueFd::Close() {
  int fd = release();
  if (fd < 0) return 0;
  if (::close(fd) != 0 && errno != EINTR) return errno;
  return 0;
}

}  // namespace tolvane::base
