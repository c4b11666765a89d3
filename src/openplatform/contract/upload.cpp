#include "openplatform/contract/upload.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <utility>

#include "base/crypto.h"
#include "base/text.h"

namespace tolvane::contract {
namespace {

constexpr std::size_t kBoundaryBytes = 30;

std::string RandomBoundary() {
  char raw[kBoundaryBytes];
  if (!base::RandomBytes(raw, sizeof raw)) {
    // The boundary only has to be unlikely to occur in the content; the standard library's
    // generator serves when the kernel's cannot be read.
    std::random_device rd;
    for (auto& b : raw) b = static_cast<char>(rd());
  }
  return base::HexEncode(std::string_view(raw, sizeof raw));
}

// The filename parameter of the file part as a quoted-string body.
std::string EscapeQuoted(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string Preamble(const UploadFileInput& input, const std::string& boundary) {
  std::string out;
  out.append("--").append(boundary).append("\r\n");
  out.append("Content-Disposition: form-data; name=\"file_name\"\r\n\r\n");
  out.append(input.FileName);
  out.append("\r\n--").append(boundary).append("\r\n");
  out.append("Content-Disposition: form-data; name=\"file_type\"\r\n\r\n");
  out.append(input.FileType);
  out.append("\r\n--").append(boundary).append("\r\n");
  out.append("Content-Disposition: form-data; name=\"file\"; filename=\"")
      .append(EscapeQuoted(input.FileName))
      .append("\"\r\n");
  out.append("Content-Type: application/octet-stream\r\n\r\n");
  return out;
}

}  // namespace

lazyMultipartUploadReader::lazyMultipartUploadReader(UploadFileInput input, std::string boundary)
    : input_(std::move(input)), boundary_(std::move(boundary)) {
  pending_ = Preamble(input_, boundary_);
}

std::size_t lazyMultipartUploadReader::Drain(char* buf, std::size_t len) {
  std::size_t n = std::min(len, pending_.size() - pending_pos_);
  std::memcpy(buf, pending_.data() + pending_pos_, n);
  pending_pos_ += n;
  return n;
}

base::Result<std::size_t> lazyMultipartUploadReader::Read(char* buf, std::size_t len) {
  if (closed_) return base::Fail("read of an upload body that was closed");
  if (failure_) return base::Fail(*failure_);
  if (len == 0) return 0;
  for (;;) {
    switch (stage_) {
      case Stage::kPreamble:
        if (pending_pos_ < pending_.size()) return Drain(buf, len);
        pending_.clear();
        pending_.shrink_to_fit();
        pending_pos_ = 0;
        stage_ = Stage::kFile;
        break;
      case Stage::kFile: {
        if (input_.File == nullptr) {
          failure_ =
              base::Error::Wrap("copy upload file content", base::Error("file reader is required"));
          return base::Fail(*failure_);
        }
        std::size_t want = std::min(len, kChunkSize);
        // With a size given, what is left of it; at zero one more byte is asked for, which
        // must not come.
        const bool sized = input_.Size.has_value();
        const std::uint64_t left = sized ? *input_.Size - file_bytes_ : 0;
        if (sized && left > 0 && left < want) want = static_cast<std::size_t>(left);
        if (sized && left == 0) want = 1;
        auto n = input_.File->Read(buf, want);
        if (!n) {
          // No closing boundary after a cut-off file: the request must fail, not complete.
          failure_ = base::Error::Wrap("copy upload file content", n.error());
          return base::Fail(*failure_);
        }
        if (sized && (left == 0) != (*n == 0)) {
          // The file grew or shrank since it was measured: neither more than was checked
          // against the limit, nor a short file, goes out as a complete form.
          failure_ = base::Error::Wrap("copy upload file content",
                                       base::Error("upload file changed while it was read"));
          return base::Fail(*failure_);
        }
        file_bytes_ += *n;
        if (*n > 0) return *n;
        pending_.assign("\r\n--").append(boundary_).append("--\r\n");
        pending_pos_ = 0;
        stage_ = Stage::kTrailer;
        break;
      }
      case Stage::kTrailer:
        if (pending_pos_ < pending_.size()) return Drain(buf, len);
        stage_ = Stage::kDone;
        break;
      case Stage::kDone:
        return 0;
    }
  }
}

base::Status lazyMultipartUploadReader::Close() {
  closed_ = true;
  return {};
}

MultipartUploadBody multipartUploadBody(UploadFileInput input) {
  std::string boundary = RandomBoundary();
  std::string content_type = "multipart/form-data; boundary=" + boundary;
  return {std::make_unique<lazyMultipartUploadReader>(std::move(input), std::move(boundary)),
          std::move(content_type)};
}

}  // namespace tolvane::contract
