// Answers that break off or whose framing misleads, met by the commands a user runs: a request
// may succeed only with the whole, true body, and a failed download leaves the earlier file as
// it was.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fakes/raw_conn.h"
#include "support/app_fixture.h"

namespace tolvane::cli {
namespace {

const std::string kEarlierFile = "%PDF-1.4 the earlier, good copy of the contract\n";

class AnswerFramingTest : public support::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    target_ = files_.Join("contract.pdf");
  }

  // The next command talks to base_url as a bot.
  void UseBaseURL(const std::string& base_url) {
    config::Profile p = TestProfile("bot");
    p.OpenPlatformBaseURL = base_url;
    SaveProfile(p);
  }

  base::Status Get() { return Run({"contract", "get", "7001", "--as", "bot"}); }

  // A download over an earlier file.
  base::Status Download() {
    files_.WriteFile("contract.pdf", kEarlierFile);
    return Run(
        {"contract", "download-file", "f1", "--output-file", target_, "--force", "--as", "bot"});
  }

  support::TempDir files_;
  std::string target_;
};

std::string WithLength(std::string_view head, std::string_view body) {
  return fmt::format("HTTP/1.1 200 OK\r\n{}Content-Length: {}\r\n\r\n{}", head, body.size(), body);
}

// Without the blank line that ends it: the body is whole where this ends.
std::string ChunkedToItsLastChunk(std::string_view head, std::string_view body) {
  const std::size_t half = body.size() / 2;
  return fmt::format(
      "HTTP/1.1 200 OK\r\n{}Transfer-Encoding: chunked\r\n\r\n{:x}\r\n{}\r\n{:x}\r\n{}\r\n0\r\n",
      head, half, body.substr(0, half), body.size() - half, body.substr(half));
}

// The whole answer chunked, one chunk for each piece: the client meets each piece on its own.
std::string InChunks(std::string_view head, const std::vector<std::string>& pieces) {
  std::string answer = fmt::format("HTTP/1.1 200 OK\r\n{}Transfer-Encoding: chunked\r\n\r\n", head);
  for (const std::string& piece : pieces) {
    answer += fmt::format("{:x}\r\n{}\r\n", piece.size(), piece);
  }
  return answer + "0\r\n\r\n";
}

// A business error of exactly size bytes, its message made long enough.
std::string BusinessErrorOfSize(int code, std::size_t size) {
  const std::string head = fmt::format(R"({{"code": {}, "msg": ")", code);
  const std::string tail = R"("})";
  return head + std::string(size - head.size() - tail.size(), 'm') + tail;
}

TEST_F(AnswerFramingTest, AnswersCutAtEveryOffset) {
  const std::string json = R"({"code":0,"data":{"title":"Lease"}})";
  const std::string file = "%PDF-1.7 a new copy\n\x01\x02\x03 of the signed contract\n%%EOF";
  const std::string json_type = "Content-Type: application/json\r\n";
  const std::string pdf_type = "Content-Type: application/pdf\r\n";
  const std::string chunked_json = ChunkedToItsLastChunk(json_type, json);
  const std::string chunked_file = ChunkedToItsLastChunk(pdf_type, file);
  struct Case {
    std::string name;
    std::string answer;
    std::size_t body_whole_at;  // the answer's length up to the end of its body's framing
    bool download;
  } cases[] = {
      {"request, with a length", WithLength(json_type, json), WithLength(json_type, json).size(),
       false},
      {"request, chunked", chunked_json + "\r\n", chunked_json.size(), false},
      {"download, with a length", WithLength(pdf_type, file), WithLength(pdf_type, file).size(),
       true},
      {"download, chunked", chunked_file + "\r\n", chunked_file.size(), true},
  };
  for (const Case& c : cases) {
    for (std::size_t cut = 0; cut <= c.answer.size(); ++cut) {
      SCOPED_TRACE(fmt::format("{}, cut at {} of {}", c.name, cut, c.answer.size()));
      fakes::CannedServer server(c.answer.substr(0, cut));
      UseBaseURL(server.URL(""));
      Clear();
      base::Status st = c.download ? Download() : Get();
      // Only a whole body may succeed; the whole answer must.
      if (cut < c.body_whole_at) {
        ASSERT_FALSE(st.has_value()) << out_.str();
      }
      if (cut == c.answer.size()) {
        ASSERT_TRUE(st.has_value()) << st.error().text();
      }
      if (c.download) {
        EXPECT_EQ(support::ReadFileText(target_), st ? file : kEarlierFile);
        EXPECT_EQ(support::DirEntries(files_.path()), std::vector<std::string>{"contract.pdf"});
      } else if (st) {
        EXPECT_NE(out_.str().find("Lease"), std::string::npos) << out_.str();
      } else {
        EXPECT_EQ(out_.str(), "");
      }
    }
  }
}

// Heads that would make a wrong body look right, and a business error sent in place of a file.
// A request prints only a true body; a download keeps the earlier file unless the answer is the
// file.
TEST_F(AnswerFramingTest, AnswersWhoseFramingMisleads) {
  const std::string file = "%PDF-1.7 the whole contract, seven hundred bytes of it\n%%EOF";
  const std::string refusal_error = R"({"code": 91, "msg": "no permission to file"})";
  struct Case {
    std::string name;
    std::string answer;
    std::string get_error;       // empty: contract get succeeds
    std::string download_error;  // empty: the download saves the body
  } cases[] = {
      {"a length that is not a number", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n" + file,
       R"(the answer's Content-Length "12abc" is not a decimal number)",
       R"(the answer's Content-Length "12abc" is not a decimal number)"},
      {"two different lengths",
       fmt::format("HTTP/1.1 200 OK\r\nContent-Length: 12\r\nContent-Length: {}\r\n\r\n{}",
                   file.size(), file),
       "the answer declares two lengths", "the answer declares two lengths"},
      {"compression nobody asked for",
       WithLength("Content-Encoding: gzip\r\n", std::string("\x1f\x8b\x08\x00\x00\x00", 6) + file),
       R"(the answer is encoded as "gzip", which was not asked for)",
       R"(the answer is encoded as "gzip", which was not asked for)"},
      {"a part of the file",
       fmt::format("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-19/{}\r\n"
                   "Content-Length: 20\r\n\r\n{}",
                   file.size(), file.substr(0, 20)),
       "(status 206)", "(status 206)"},
      {"no HTTP at all", "HELLO WORLD\r\n\r\n" + file, "the server's answer is not HTTP",
       "the server's answer is not HTTP"},
      {"a business error sent as the file",
       WithLength("Content-Type: application/json; charset=utf-8\r\n", refusal_error), "",
       "download contract file failed with code 91: no permission to file"},
      {"a business error without its message",
       WithLength("Content-Type: application/json\r\n", R"({"code": -3})"), "",
       "download contract file failed with code -3: unknown error"},
      {"a business error as long as any may be",
       WithLength("Content-Type: application/json\r\n", BusinessErrorOfSize(91, 64 << 10)), "",
       "download contract file failed with code 91: mmm"},
      {"a business error of some kilobytes",
       WithLength("Content-Type: application/json\r\n", BusinessErrorOfSize(91, 5 << 10)), "",
       "download contract file failed with code 91: mmm"},
      {"a business error after a line end",
       WithLength("Content-Type: application/json\r\n", "\n" + refusal_error), "",
       "download contract file failed with code 91: no permission to file"},
      {"a business error after a CRLF and a tab",
       WithLength("Content-Type: application/json\r\n", "\r\n\t" + refusal_error), "",
       "download contract file failed with code 91: no permission to file"},
      {"a business error whose first piece is a line end alone",
       InChunks("Content-Type: application/json\r\n", {"\n", " ", refusal_error}), "",
       "download contract file failed with code 91: no permission to file"},
      {"a business error typed as a JSON problem",
       WithLength("Content-Type: application/problem+json\r\n", refusal_error), "",
       "download contract file failed with code 91: no permission to file"},
      {"a business error typed in capitals",
       WithLength("Content-Type: Application/JSON\r\n", refusal_error), "",
       "download contract file failed with code 91: no permission to file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      fakes::CannedServer server(c.answer);
      UseBaseURL(server.URL(""));
      Clear();
      base::Status st = Get();
      if (c.get_error.empty()) {
        EXPECT_TRUE(st.has_value()) << st.error().text();
      } else {
        ASSERT_FALSE(st.has_value()) << out_.str();
        EXPECT_NE(st.error().text().find(c.get_error), std::string::npos) << st.error().text();
        EXPECT_EQ(out_.str(), "");
      }
    }
    {
      fakes::CannedServer server(c.answer);
      UseBaseURL(server.URL(""));
      Clear();
      base::Status st = Download();
      ASSERT_FALSE(st.has_value()) << out_.str();
      EXPECT_NE(st.error().text().find(c.download_error), std::string::npos) << st.error().text();
      EXPECT_EQ(support::ReadFileText(target_), kEarlierFile);
      EXPECT_EQ(support::DirEntries(files_.path()), std::vector<std::string>{"contract.pdf"});
      EXPECT_EQ(out_.str(), "");
    }
  }
}

// A JSON file is a file like any other: only an object with a non-zero integer code is an error.
TEST_F(AnswerFramingTest, JsonFilesAreSavedAsTheyAre) {
  const std::string big_code_object =
      R"({"code": 7, "msg": ")" + std::string(70 << 10, 'm') + R"("})";
  // Each body in the pieces it arrives in: one piece is sent with its length, more chunked.
  const std::vector<std::string> bodies[] = {
      {R"({"code": 0, "msg": "ok", "data": {"rows": [1, 2]}})"},
      {R"({"code": "91", "msg": "a code that is text"})"},
      {R"({"code": 9.5})"},
      {R"([{"code": 91}])"},
      {R"({"code": 91, "msg": "a business error")"},  // not JSON: it does not end
      {big_code_object},                              // longer than any business error
      {BusinessErrorOfSize(7, (64 << 10) + 1)},       // the same, by one byte
      // Once a body has begun as no business error does, what comes later cannot make it one.
      {"[1, 2]\n", R"({"code": 91, "msg": "a record, not an error"})"},
  };
  for (const std::vector<std::string>& pieces : bodies) {
    std::string body;
    for (const std::string& piece : pieces) body += piece;
    SCOPED_TRACE(body.substr(0, 60));
    const std::string head = "Content-Type: application/json\r\n";
    fakes::CannedServer server(pieces.size() == 1 ? WithLength(head, body)
                                                  : InChunks(head, pieces));
    UseBaseURL(server.URL(""));
    Clear();
    base::Status st = Download();
    ASSERT_TRUE(st.has_value()) << st.error().text();
    EXPECT_TRUE(support::ReadFileText(target_) == body);
  }

  // The same business error as the body of another type is the file.
  const std::string refusal = R"({"code": 91, "msg": "no permission to file"})";
  fakes::CannedServer server(WithLength("Content-Type: application/octet-stream\r\n", refusal));
  UseBaseURL(server.URL(""));
  Clear();
  base::Status st = Download();
  ASSERT_TRUE(st.has_value()) << st.error().text();
  EXPECT_EQ(support::ReadFileText(target_), refusal);
}

// A streamed upload cannot be sent twice: a redirect that asks for it again is said to be so,
// naming where to without a password the address may hold.
TEST_F(AnswerFramingTest, UploadRedirectedWithItsBody) {
  const std::string upload = files_.WriteFile("draft.pdf", "%PDF-1.7 draft");
  struct Case {
    std::string location;
    std::string shown;
  } cases[] = {
      {"http://127.0.0.1:1/elsewhere/upload", "http://127.0.0.1:1/elsewhere/upload"},
      {"http://uploader:s3cret-pw@127.0.0.1:1/elsewhere/upload",
       "http://xxxxx@127.0.0.1:1/elsewhere/upload"},
  };
  for (const Case& c : cases) {
    for (int status : {307, 308}) {
      SCOPED_TRACE(fmt::format("{} {}", status, c.location));
      platform_.Route("POST", "/open-apis/contract/v1/files/upload",
                      {.status = status,
                       .body = "",
                       .content_type = "",
                       .headers = {{"Location", c.location}}});
      SaveProfile(TestProfile("bot"));
      Clear();
      base::Status st = Run(
          {"contract", "upload-file", "--file", upload, "--file-type", "contract", "--as", "bot"});
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().text(),
                fmt::format("open platform request failed with status {}: the server asked to "
                            "send the upload again to \"{}\", which a streamed upload does not do",
                            status, c.shown));
      EXPECT_EQ(st.error().text().find("s3cret-pw"), std::string::npos);
      EXPECT_EQ(log_.str().find("s3cret-pw"), std::string::npos) << log_.str();
    }
  }
}

// A failed answer with no text says its status and stops there.
TEST_F(AnswerFramingTest, FailedAnswerWithoutText) {
  platform_.SetDefault({.status = 302, .body = "", .content_type = ""});
  Clear();
  base::Status st = Get();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "open platform request failed with status 302");
}

}  // namespace
}  // namespace tolvane::cli
