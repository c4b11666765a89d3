#pragma once

#include <cstddef>
#include <optional>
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

// Gathers small writes in one buffer and passes them on in large writes: once the buffer holds
// `size` bytes it is written out whole. The first failed write ends it: nothing is written after
// it, and every later Write, Spill and Flush returns that error. Nothing is flushed on
// destruction; call Flush.
class BufferedWriter : public Writer {
 public:
  static constexpr std::size_t kDefaultSize = 64 << 10;

  explicit BufferedWriter(Writer& out, std::size_t size = kDefaultSize) : out_(out), size_(size) {}
  Status Write(std::string_view data) override;
  // For producers that append text in place: append to buffer(), then Spill() writes the
  // buffer out once it is full.
  std::string& buffer() { return buf_; }
  Status Spill() { return buf_.size() >= size_ ? Flush() : Status(); }
  // Writes out what the buffer holds.
  Status Flush();

 private:
  Writer& out_;
  std::size_t size_;
  std::string buf_;
  std::optional<Error> failed_;
};

// Passes writes on to out until one fails. That failure is kept: every later Write returns it
// without writing, so the output never goes on after a gap, and status() reports it at the end.
// For standard output, which some commands write without looking at each result but whose
// failure must still fail the program.
class CheckedWriter : public Writer {
 public:
  explicit CheckedWriter(Writer& out) : out_(out) {}
  Status Write(std::string_view data) override;
  // The first failure, or success.
  Status status() const;

 private:
  Writer& out_;
  std::optional<Error> failed_;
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

// Makes sure descriptors 0, 1 and 2 are open before the program opens anything: one closed
// when the program started (`>&-`) would otherwise be the next file or socket opened, and what
// is meant for standard output or error would go into it. A closed one is filled with the null
// device opened for reading only, so a read finds nothing and a write fails ("write: bad file
// descriptor") as on the closed descriptor. False when one could not be filled.
bool FillClosedStandardDescriptors();

// The process's standard streams, unbuffered.
Writer& Stdout();
Writer& Stderr();
// Closes standard output at the end of the program, so that an error the file system reports
// only then (a network file system, a quota) fails it as a failed write does:
// "write: disk quota exceeded". A standard output that was never open is fine.
Status CloseStdout();

// Reads r to its end.
Result<std::string> ReadAll(Reader& r);
// Reads exactly len bytes into buf. A reader that ends first fails with "the input ended after
// 31 of 32 bytes"; a reader's own error is returned unchanged.
Status ReadFull(Reader& r, char* buf, std::size_t len);

}  // namespace tolvane::base
