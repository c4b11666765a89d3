/*
 * Tests the multipart form body that multipartUploadBody builds. Its content type must carry a
 * fresh boundary of 60 lower-case hex characters. Its streamed bytes must equal three parts
 * (file_name, file_type, then the file) closed by the final boundary. A RecordingReader serves the
 * file and logs each read length, so the tests can show the body touches the file only on demand,
 * in chunks of at most kChunkSize, and never again after a failure, a size mismatch or Close.
 * Drain pulls the body through a chosen buffer size and keeps the bytes plus any first error;
 * ExpectedForm builds the exact wire bytes to compare with.
 */
#include "openplatform/contract/upload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace tolvane::contract {
namespace {

using namespace std::string_literals;

// The content type up to the boundary; BoundaryOf strips it and checks that what remains is the
// boundary.
constexpr std::string_view kTypePrefix = "multipart/form-data; boundary=";

// Serves data and records every read it was asked for; fails after fail_after bytes when set.
class RecordingReader : public base::Reader {
 public:
  // npos as fail_after means the reader never fails; a smaller value caps the bytes served, and
  // every read at that position fails.
  explicit RecordingReader(std::string data, std::size_t fail_after = std::string::npos)
      : data_(std::move(data)), fail_after_(fail_after) {}

  base::Result<std::size_t> Read(char* buf, std::size_t len) override {
    // The length is recorded before any check, so a failing read counts as a request too; tests
    // compare the request count before and after to show the body stopped reading the file.
    requests.push_back(len);
    if (pos_ >= fail_after_) return base::Fail("disk on fire");
    // n is the least of the buffer, the bytes left and the bytes left before the failure point:
    // with "abcdef" and fail_after 3, a read of 2 gives 2, the next gives 1, and the third fails.
    // At the end of the data n is 0, which is end of stream.
    std::size_t n = std::min({len, data_.size() - pos_, fail_after_ - pos_});
    std::memcpy(buf, data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

  std::vector<std::size_t> requests;  // the len of every Read call

 private:
  std::string data_;
  std::size_t fail_after_;
  std::size_t pos_ = 0;
};

// The boundary of a content type that must be the prefix and 60 lower-case hex characters.
std::string BoundaryOf(const MultipartUploadBody& body) {
  const std::string& type = body.content_type;
  EXPECT_TRUE(type.starts_with(kTypePrefix)) << type;
  // min keeps substr from throwing on a type shorter than the prefix, so a bad type is still
  // reported through the checks below.
  std::string b = type.substr(std::min(type.size(), kTypePrefix.size()));
  EXPECT_EQ(b.size(), 60u) << type;
  EXPECT_EQ(b.find_first_not_of("0123456789abcdef"), std::string::npos) << type;
  return b;
}

// Result of a drain: the bytes gathered before the stream ended or failed, and the error when it
// failed.
struct Drained {
  std::string bytes;
  std::optional<base::Error> error;
};

// Reads until end of stream or the first error, buf_size bytes at a time.
Drained Drain(base::Reader& r, std::size_t buf_size) {
  Drained out;
  std::vector<char> buf(buf_size);
  for (;;) {
    auto n = r.Read(buf.data(), buf.size());
    // A failed read ends the drain but keeps the bytes gathered so far, so tests can inspect what
    // went out before the error.
    if (!n) {
      out.error = n.error();
      return out;
    }
    // A read of zero bytes is end of stream.
    if (*n == 0) return out;
    out.bytes.append(buf.data(), *n);
  }
}

std::string ExpectedForm(const std::string& b, const std::string& name_field,
                         const std::string& type_field, const std::string& filename_param,
                         const std::string& content) {
  // Each part opens with -- and the boundary, then headers, a blank line and the value; the CRLF
  // after the file content belongs to the framing before the closing --boundary--, so an empty
  // file still leaves that line break.
  return "--" + b + "\r\n" +
         "Content-Disposition: form-data; name=\"file_name\"\r\n"
         "\r\n" +
         name_field + "\r\n--" + b + "\r\n" +
         "Content-Disposition: form-data; name=\"file_type\"\r\n"
         "\r\n" +
         type_field + "\r\n--" + b + "\r\n" +
         "Content-Disposition: form-data; name=\"file\"; filename=\"" + filename_param +
         "\"\r\n"
         "Content-Type: application/octet-stream\r\n"
         "\r\n" +
         content + "\r\n--" + b + "--\r\n";
}

// Two bodies built from the same input must differ in boundary, and BoundaryOf checks the format
// of both.
TEST(UploadBodyTest, ContentTypeCarriesAFreshHexBoundary) {
  RecordingReader file("");
  auto first = multipartUploadBody({"a.txt", "txt", &file});
  auto second = multipartUploadBody({"a.txt", "txt", &file});
  EXPECT_NE(BoundaryOf(first), BoundaryOf(second));
}

TEST(UploadBodyTest, WireBytes) {
  struct Case {
    std::string label;
    std::string name;
    std::string content;
    std::string filename_param;
  };
  // filename_param is the filename as it must appear inside the quoted header parameter, where a
  // quote and a backslash each gain a backslash and non-ASCII bytes pass unchanged; the file_name
  // field carries the name raw.
  const std::vector<Case> cases = {
      {"small file", "report.pdf", "%PDF-1.7\r\nbody\x00\xff"s, "report.pdf"},
      {"empty file", "empty.txt", "", "empty.txt"},
      {"quote and backslash", R"(a"b\c.pdf)", "x", R"(a\"b\\c.pdf)"},
      {"non-ascii name", "合同.pdf", "y", "合同.pdf"},
  };
  for (const auto& c : cases) {
    // Odd buffer sizes cut through the preamble, the content and the closing boundary.
    for (std::size_t buf_size : {1, 7, 64 * 1024}) {
      SCOPED_TRACE(c.label + " / buffer " + std::to_string(buf_size));
      RecordingReader file(c.content);
      // The type is always "pdf" here, so only the name and content vary between cases.
      auto body = multipartUploadBody({c.name, "pdf", &file});
      std::string b = BoundaryOf(body);
      Drained got = Drain(*body.body, buf_size);
      ASSERT_FALSE(got.error) << got.error->text();
      EXPECT_EQ(got.bytes, ExpectedForm(b, c.name, "pdf", c.filename_param, c.content));
      // End of stream stays end of stream.
      char buf[8];
      auto again = body.body->Read(buf, sizeof buf);
      ASSERT_TRUE(again);
      EXPECT_EQ(*again, 0u);
    }
  }
}

TEST(UploadBodyTest, EmptyFileFollowsPartHeaderDirectlyWithClosingBoundary) {
  RecordingReader file("");
  auto body = multipartUploadBody({"e", "t", &file});
  std::string b = BoundaryOf(body);
  Drained got = Drain(*body.body, 4096);
  EXPECT_TRUE(
      got.bytes.ends_with("Content-Type: application/octet-stream\r\n\r\n\r\n--" + b + "--\r\n"));
}

TEST(UploadBodyTest, ReadsTheFileLazilyInBoundedChunks) {
  // 200 KiB plus 17 bytes, so the content does not end on a chunk edge; the i*31%251 pattern makes
  // a lost, repeated or misplaced chunk show as a mismatch.
  std::string content(200 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 % 251);
  RecordingReader file(content);
  auto body = multipartUploadBody({"big.bin", "bin", &file});
  EXPECT_TRUE(file.requests.empty()) << "the file was read before the body was";

  // The first read hands out the preamble alone, still without touching the file.
  std::vector<char> buf(1024 * 1024);
  // The buffer is larger than the whole body, yet this read may hand out only the preamble, so the
  // file is still untouched after it.
  auto first = body.body->Read(buf.data(), buf.size());
  ASSERT_TRUE(first);
  EXPECT_TRUE(file.requests.empty());

  std::string b = BoundaryOf(body);
  Drained rest = Drain(*body.body, buf.size());
  ASSERT_FALSE(rest.error);
  // The first read's bytes are joined with the rest to compare the whole body.
  std::string all = std::string(buf.data(), *first) + rest.bytes;
  EXPECT_EQ(all, ExpectedForm(b, "big.bin", "bin", "big.bin", content));
  // Every request to the file stays within kChunkSize, whatever buffer size the caller of the body
  // gave.
  for (std::size_t len : file.requests) EXPECT_LE(len, lazyMultipartUploadReader::kChunkSize);
}

TEST(UploadBodyTest, FailingFileEndsTheBodyWithItsErrorAndNoClosingBoundary) {
  // With fail_after 3 the file yields abc and then fails, and the 2-byte buffer spreads the
  // content over several body reads.
  RecordingReader file("abcdef", 3);
  auto body = multipartUploadBody({"f.txt", "txt", &file});
  std::string b = BoundaryOf(body);
  Drained got = Drain(*body.body, 2);
  ASSERT_TRUE(got.error);
  // The body's error adds a prefix to the file's error and keeps the file's error as its cause.
  EXPECT_EQ(got.error->text(), "copy upload file content: disk on fire");
  ASSERT_NE(got.error->cause(), nullptr);
  EXPECT_EQ(got.error->cause()->text(), "disk on fire");
  // The three bytes read before the failure still reach the caller, directly after the blank line
  // of the part header.
  EXPECT_TRUE(got.bytes.ends_with("\r\n\r\nabc")) << got.bytes;
  EXPECT_EQ(got.bytes.find("--" + b + "--"), std::string::npos);

  // The failure sticks: no later read produces the closing boundary either.
  std::size_t reads = file.requests.size();
  char buf[64];
  auto again = body.body->Read(buf, sizeof buf);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "copy upload file content: disk on fire");
  // The stored error is returned again without another request reaching the file.
  EXPECT_EQ(file.requests.size(), reads);
}

TEST(UploadBodyTest, ExactlyTheSizeGivenIsSent) {
  const std::string content = "abcdefgh";
  struct Case {
    std::uint64_t size;
    bool ok;
  };
  // The file holds 8 bytes; a size of 5 means it grew after it was measured, 11 that it shrank.
  for (Case c : {Case{8, true}, Case{5, false}, Case{11, false}, Case{0, false}}) {
    for (std::size_t buf_size : {1, 3, 64 * 1024}) {
      SCOPED_TRACE("size " + std::to_string(c.size) + " / buffer " + std::to_string(buf_size));
      RecordingReader file(content);
      // The fourth member is the size the body expects; with 8 bytes in the file, a size of 0
      // fails too.
      auto body = multipartUploadBody({"f.bin", "bin", &file, c.size});
      std::string b = BoundaryOf(body);
      Drained got = Drain(*body.body, buf_size);
      if (c.ok) {
        ASSERT_FALSE(got.error) << got.error->text();
        EXPECT_EQ(got.bytes, ExpectedForm(b, "f.bin", "bin", "f.bin", content));
        continue;
      }
      ASSERT_TRUE(got.error);
      EXPECT_EQ(got.error->text(),
                "copy upload file content: upload file changed while it was read");
      // Never more than the size given, and never the closing boundary.
      const std::string head = "Content-Type: application/octet-stream\r\n\r\n";
      // The file bytes sent are whatever follows the file part's header; since they form a prefix
      // of content no longer than the size given, no byte past that size went out.
      std::string sent = got.bytes.substr(got.bytes.find(head) + head.size());
      EXPECT_LE(sent.size(), c.size);
      EXPECT_EQ(sent, content.substr(0, sent.size()));
      EXPECT_EQ(got.bytes.find("--" + b + "--"), std::string::npos);
    }
  }
}

TEST(UploadBodyTest, CloseBeforeReadLeavesTheFileUntouched) {
  RecordingReader file("data");
  auto body = multipartUploadBody({"f", "t", &file});
  // A second Close also succeeds; a read after it fails without reaching the file.
  EXPECT_TRUE(body.body->Close());
  EXPECT_TRUE(body.body->Close());
  char buf[64];
  auto n = body.body->Read(buf, sizeof buf);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text(), "read of an upload body that was closed");
  EXPECT_TRUE(file.requests.empty());
}

TEST(UploadBodyTest, CloseWhileStreamingStopsReadingTheFile) {
  RecordingReader file(std::string(100 * 1024, 'z'));
  auto body = multipartUploadBody({"f", "t", &file});
  std::vector<char> buf(1024);
  ASSERT_TRUE(body.body->Read(buf.data(), buf.size()));  // preamble
  ASSERT_TRUE(body.body->Read(buf.data(), buf.size()));  // first bytes of the file
  std::size_t reads = file.requests.size();
  EXPECT_TRUE(body.body->Close());
  auto n = body.body->Read(buf.data(), buf.size());
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text(), "read of an upload body that was closed");
  // Close midway through the content stops all further file reads.
  EXPECT_EQ(file.requests.size(), reads);
}

}  // namespace
}  // namespace tolvane::contract
