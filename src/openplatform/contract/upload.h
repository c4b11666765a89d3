#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/io.h"

namespace tolvane::contract {

// What an upload sends: the name the platform stores the file under, the file type word and
// the content. The reader is not owned; whoever opened it closes it.
struct UploadFileInput {
  std::string FileName;
  std::string FileType;
  base::Reader* File = nullptr;
  // The size the file had when it was opened (and checked against the upload limit). When
  // given, exactly that many bytes are sent: a file that turns out shorter or longer while it
  // is read fails the upload. Absent: the file is sent to its end.
  std::optional<std::uint64_t> Size;
};

// The multipart/form-data body of an upload, produced while the HTTP client pulls it: first the
// file_name and file_type fields and the file part's header, then the file itself in chunks read
// on demand, then the closing boundary. Nothing is read from the file before the first Read, and
// only the chunk in transit is in memory, whatever the size of the file.
//
// A failed read of the file fails this Read and every later one with "copy upload file content:
// ..." and the closing boundary is never produced, so the receiver can never take a cut-off
// file for a complete form. So does a file whose length differs from the size given with it
// ("copy upload file content: upload file changed while it was read"). Close may come in any state;
// it never touches the file, and every Read after it fails. Read and Close are called by one thread
// at a time.
class lazyMultipartUploadReader : public base::ReadCloser {
 public:
  lazyMultipartUploadReader(UploadFileInput input, std::string boundary);

  base::Result<std::size_t> Read(char* buf, std::size_t len) override;
  base::Status Close() override;

  // The size of the chunks read from the file.
  static constexpr std::size_t kChunkSize = 32 * 1024;

 private:
  enum class Stage { kPreamble, kFile, kTrailer, kDone };

  // Hands out the rest of pending_ into buf; returns the count.
  std::size_t Drain(char* buf, std::size_t len);

  UploadFileInput input_;
  std::string boundary_;
  Stage stage_ = Stage::kPreamble;
  std::string pending_;  // the preamble or the closing boundary being handed out
  std::size_t pending_pos_ = 0;
  std::uint64_t file_bytes_ = 0;        // of the file, handed out so far
  std::optional<base::Error> failure_;  // a file read error, repeated by every later Read
  bool closed_ = false;
};

struct MultipartUploadBody {
  std::unique_ptr<base::ReadCloser> body;
  std::string content_type;  // "multipart/form-data; boundary=<boundary>"
};

// The body for input under a fresh random boundary of 60 lower-case hex characters. Touches
// nothing in input and cannot fail.
MultipartUploadBody multipartUploadBody(UploadFileInput input);

}  // namespace tolvane::contract
