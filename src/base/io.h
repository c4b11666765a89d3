#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tolvane::base {

// A byte-stream writer. Write writes all of data or fails.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual Status Write(std::string_view data) = 0;
};

// A byte-stream reader. Read returns the count read; 0 means end of stream.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual Result<std::size_t> Read(char* buf, std::size_t len) = 0;
};

// A reader that holds something to release; whoever consumes it as a request body closes it when
// the request ends. Closing twice is harmless.
class ReadCloser : public Reader {
 public:
  virtual Status Close() = 0;
};

// Writes straight to a file descriptor, with no buffering, so a line printed before the
// program waits is visible at once. Does not own the descriptor.
class FdWriter : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  Status Write(std::string_view data) override;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Reads from a file descriptor. Does not own the descriptor.
class FdReader : public Reader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  Result<std::size_t> Read(char* buf, std::size_t len) override;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Collects everything written, for tests and for building output in memory.
class StringWriter : public Writer {
 public:
  Status Write(std::string_view data) override {
    data_.append(data);
    return {};
  }
  const std::string& str() const { return data_; }
  void clear() { data_.clear(); }

 private:
  std::string data_;
};

// Reads from a string held in memory.
class StringReader : public Reader {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)) {}
  Result<std::size_t> Read(char* buf, std::size_t len) override;

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

// A writer that drops everything.
class DiscardWriter : public Writer {
 public:
  Status Write(std::string_view) override { return {}; }
};

// The process's standard streams, unbuffered.
Writer& Stdout();
Writer& Stderr();

// Reads r to its end.
Result<std::string> ReadAll(Reader& r);

}  // namespace tolvane::base
