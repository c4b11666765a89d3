#pragma once

#include <utility>

namespace tolvane::base {

// Owns one file descriptor and closes it when it goes out of scope, keeping errno as it was, so
// an error read after a failed call is not overwritten by the cleanup.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held (if any) and takes fd.
  void reset(int fd = -1);
  // Closes the descriptor now and reports the close's own result: 0, or the errno of a failed
  // close. EINTR counts as closed (Linux releases the descriptor either way).
  int Close();

 private:
  int fd_ = -1;
};

}  // namespace tolvane::base
