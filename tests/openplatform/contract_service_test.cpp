/*
 * Tests the contract Service against a fake platform server, checking for each operation the HTTP
 * method, path, raw query and body it sends under each identity, or the exact error it returns
 * without sending anything. Each check clears the fake's recorded requests, makes one call through
 * the fixture's client, and hands the result to ExpectOutcome, which compares it with an Outcome
 * built by Sends, BotOnly or UserOnly. Bot calls go to the REST prefix. User calls go to the tool
 * prefix, mostly with user_id_type=user_id added, and some operations refuse one identity
 * outright. Further tests cover the order of argument checks, query building for text and template
 * listing, failed statuses, streamed downloads, and multipart uploads, including a reader that
 * fails, a file that grows while it is read and a server that cannot be reached.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/http.h"
#include "base/io.h"
#include "fakes/fake_platform.h"
#include "openplatform/contract/service.h"
#include "support/service_fixture.h"

namespace tolvane::contract {
namespace {

using openplatform::CallResult;
using openplatform::RequestContext;

// Prefix that every bot call in these tables is sent under.
constexpr char kRest[] = "/open-apis/contract/v1";
// Prefix for user calls; ListEnums also names it in its refusal for bot.
constexpr char kTool[] = "/open-apis/contract/v1/mcp";

// What the fake should have received.
struct Sent {
  std::string method;
  std::string path;
  // Compared byte for byte, so parameter order and percent or plus encoding are both part of the
  // expectation.
  std::string raw_query;
  std::string body;
};

// For one identity: the request sent, or the error returned with nothing sent.
struct Outcome {
  // Empty means the call must fail with exactly error and the fake must record no request.
  std::optional<Sent> sent;
  std::string error;
};

// Query and body default to empty because most GET and body-less POST calls expect neither.
Outcome Sends(std::string method, std::string path, std::string raw_query = "",
              std::string body = "") {
  return {Sent{std::move(method), std::move(path), std::move(raw_query), std::move(body)}, ""};
}

// The message names the path the call would have used, e.g. BotOnly(R("/files")) expects "open
// platform path \"/open-apis/contract/v1/files\" only supports --as bot".
Outcome BotOnly(const std::string& path) {
  return {std::nullopt, "open platform path \"" + path + "\" only supports --as bot"};
}

// Used only for ListEnums as bot, whose refusal names the tool path, not the REST one.
Outcome UserOnly(const std::string& path) {
  return {std::nullopt, "open platform path \"" + path + "\" only supports --as user"};
}

// R("/templates") yields "/open-apis/contract/v1/templates"; T does the same with the tool prefix.
std::string R(const std::string& rest) { return kRest + rest; }
std::string T(const std::string& tool) { return kTool + tool; }

class ContractServiceTest : public support::ServiceFixture {
 protected:
  // service_ sends through the fixture's client_, so its requests are the ones fake_ records.
  ContractServiceTest() : service_(client_) {}

  // On success it requires exactly one recorded request with status 200. On failure it requires
  // the exact error text, a status of 0 and an empty request list, which proves the refusal
  // happened before anything was sent.
  void ExpectOutcome(const CallResult& got, const Outcome& want) {
    auto requests = fake_.Requests();
    if (want.sent) {
      // The streamed message is only evaluated when the assertion fails.
      ASSERT_TRUE(got.ok()) << got.error->text();
      EXPECT_EQ(got.response.StatusCode, 200);
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].method, want.sent->method);
      EXPECT_EQ(requests[0].path, want.sent->path);
      EXPECT_EQ(requests[0].raw_query, want.sent->raw_query);
      EXPECT_EQ(requests[0].body, want.sent->body);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error->text(), want.error);
      EXPECT_EQ(got.response.StatusCode, 0);
      EXPECT_TRUE(requests.empty()) << requests.size() << " request(s) sent";
    }
  }

  // A single Service serves every case, so each case must clear fake_ before its call.
  Service service_;
};

using Call = std::function<CallResult(const Service&, const RequestContext&)>;

// Each row lists one operation with its expected bot outcome and user outcome. Ids are trimmed and
// escaped as one path segment: " a/b c " becomes "a%2Fb%20c" and "c;1" becomes "c%3B1".
TEST_F(ContractServiceTest, RoutesEachOperationByIdentity) {
  // Only DownloadFile writes here; its user call is refused, so the final check sees the single
  // bot download.
  base::StringWriter download;
  struct Case {
    std::string name;
    Call call;
    Outcome bot;
    Outcome user;
  };
  // The same JSON body goes to every POST and PATCH and must arrive unchanged.
  const std::string body = R"({"k":"v"})";
  // Appended by the tool route for contract operations only; template, category and enum calls
  // expect no such parameter.
  const std::string uid = "user_id_type=user_id";
  const std::vector<Case> cases = {
      {"Search", [&](auto& s, auto& rc) { return s.Search(rc, body); },
       Sends("POST", R("/contracts/search"), "", body),
       Sends("POST", T("/contracts/search"), uid, body)},
      {"Get", [](auto& s, auto& rc) { return s.Get(rc, " a/b c "); },
       Sends("GET", R("/contracts/a%2Fb%20c")), Sends("GET", T("/contracts/a%2Fb%20c"), uid)},
      {"SyncUserGroups", [](auto& s, auto& rc) { return s.SyncUserGroups(rc); },
       Sends("POST", R("/contracts/user-groups/sync")),
       Sends("POST", T("/contracts/user-groups/sync"), uid)},
      {"GetText",
       [](auto& s, auto& rc) {
         TextOptions o;
         // Setting only a limit flag turns full_text to false, as GetTextQuery also shows.
         o.Limit = 50;
         o.LimitSet = true;
         return s.GetText(rc, "c;1", o);
       },
       Sends("GET", R("/contracts/c%3B1/text"), "full_text=false&limit=50"),
       Sends("GET", T("/contracts/c%3B1/text"), "full_text=false&limit=50&" + uid)},
      {"ListCategories", [](auto& s, auto& rc) { return s.ListCategories(rc, " zh-CN "); },
       Sends("GET", R("/contract_categorys"), "lang=zh-CN"),
       Sends("GET", T("/contract_categorys"), "lang=zh-CN")},
      {"Create", [&](auto& s, auto& rc) { return s.Create(rc, body); },
       Sends("POST", R("/contracts"), "", body), Sends("POST", T("/contracts"), uid, body)},
      {"ListTemplates",
       [](auto& s, auto& rc) {
         // Fields are category number, page size and page token. Values are trimmed and
         // query-escaped, so " next page " arrives as "next+page", unlike the %20 used in paths.
         return s.ListTemplates(rc, {" 7 ", 20, " next page "});
       },
       Sends("GET", R("/templates"), "category_number=7&page_size=20&page_token=next+page"),
       Sends("GET", T("/templates"), "category_number=7&page_size=20&page_token=next+page")},
      {"GetTemplate", [](auto& s, auto& rc) { return s.GetTemplate(rc, "t/1"); },
       Sends("GET", R("/templates/t%2F1")), Sends("GET", T("/templates/t%2F1"))},
      {"InstantiateTemplate", [&](auto& s, auto& rc) { return s.InstantiateTemplate(rc, body); },
       Sends("POST", R("/template_instances"), "", body),
       Sends("POST", T("/template_instances"), "", body)},
      {"ListEnums", [](auto& s, auto& rc) { return s.ListEnums(rc, " contract_status "); },
       UserOnly(T("/enum_values")), Sends("GET", T("/enum_values"), "enum_type=contract_status")},
      {"Submit", [&](auto& s, auto& rc) { return s.Submit(rc, "c1", body); },
       Sends("POST", R("/contracts/c1/submit"), "", body), BotOnly(R("/contracts/c1/submit"))},
      {"Resubmit", [](auto& s, auto& rc) { return s.Resubmit(rc, "c1", ""); },
       Sends("POST", R("/contracts/c1/resubmit")), BotOnly(R("/contracts/c1/resubmit"))},
      {"Patch", [&](auto& s, auto& rc) { return s.Patch(rc, "c1", body); },
       Sends("PATCH", R("/contracts/c1"), "", body), BotOnly(R("/contracts/c1"))},
      {"DownloadFile", [&](auto& s, auto& rc) { return s.DownloadFile(rc, "f 1", &download); },
       Sends("GET", R("/files/f%201")), BotOnly(R("/files/f%201"))},
      {"Delete", [](auto& s, auto& rc) { return s.Delete(rc, "c1"); },
       Sends("DELETE", R("/contracts/c1")), BotOnly(R("/contracts/c1"))},
      {"PrintFile", [&](auto& s, auto& rc) { return s.PrintFile(rc, body); },
       Sends("POST", R("/files"), "", body), BotOnly(R("/files"))},
      {"GetShareRecords", [](auto& s, auto& rc) { return s.GetShareRecords(rc, "c1"); },
       Sends("GET", R("/contracts/c1/share_records")), BotOnly(R("/contracts/c1/share_records"))},
      {"GetCooperationLink", [](auto& s, auto& rc) { return s.GetCooperationLink(rc, "c1"); },
       Sends("GET", R("/contracts/c1/cooperation_link")),
       BotOnly(R("/contracts/c1/cooperation_link"))},
      {"GetCooperationRecordInfo",
       [](auto& s, auto& rc) { return s.GetCooperationRecordInfo(rc, "c1"); },
       Sends("GET", R("/contracts/c1/cooperation_record_info")),
       BotOnly(R("/contracts/c1/cooperation_record_info"))},
      {"StartApproval", [&](auto& s, auto& rc) { return s.StartApproval(rc, "p1", body); },
       Sends("POST", R("/process_instances/p1/task_approval"), "", body),
       BotOnly(R("/process_instances/p1/task_approval"))},
      {"GetProcessInstance",
       [](auto& s, auto& rc) { return s.GetProcessInstance(rc, "p1", " all ", "  "); },
       Sends("GET", R("/process_instances/p1"), "notice_filter=all"),
       BotOnly(R("/process_instances/p1"))},
  };
  // Every row runs once as "bot" and once as "user", in that order.
  for (const auto& c : cases) {
    for (const char* identity : {"bot", "user"}) {
      SCOPED_TRACE(c.name + " as " + identity);
      // Without clearing, requests from the previous call would break ExpectOutcome's count of
      // one.
      fake_.Clear();
      CallResult got = c.call(service_, As(identity));
      // Picks the column that matches the identity just used.
      ExpectOutcome(got, std::string(identity) == "bot" ? c.bot : c.user);
    }
  }
  EXPECT_EQ(download.str(), "{}");
}

// Operations that route both identities still refuse any other identity string, and the error
// names the command words rather than a path.
TEST_F(ContractServiceTest, RoutedOperationsRefuseOtherIdentitiesBeforeSending) {
  const std::vector<std::pair<Call, std::string>> cases = {
      {[](auto& s, auto& rc) { return s.Search(rc, "{}"); }, "contract search"},
      {[](auto& s, auto& rc) { return s.Get(rc, "c1"); }, "contract get"},
      {[](auto& s, auto& rc) { return s.SyncUserGroups(rc); }, "contract sync-user-groups"},
      {[](auto& s, auto& rc) { return s.GetText(rc, "c1", {}); }, "contract text"},
      {[](auto& s, auto& rc) { return s.ListCategories(rc, "en"); }, "contract category list"},
      {[](auto& s, auto& rc) { return s.Create(rc, "{}"); }, "contract create"},
      {[](auto& s, auto& rc) { return s.ListTemplates(rc, {}); }, "contract template list"},
      {[](auto& s, auto& rc) { return s.GetTemplate(rc, "t1"); }, "contract template get"},
      {[](auto& s, auto& rc) { return s.InstantiateTemplate(rc, "{}"); },
       "contract template instantiate"},
  };
  for (const auto& [call, words] : cases) {
    // "BOT" and "User" show the identity match is case-sensitive, and "" shows an empty identity
    // is not defaulted.
    for (const char* identity : {"BOT", "", "User"}) {
      SCOPED_TRACE(words + " as " + identity);
      fake_.Clear();
      ExpectOutcome(
          call(service_, As(identity)),
          {std::nullopt, "unsupported identity \"" + std::string(identity) + "\" for " + words});
    }
  }
}

// Blank or dot-only ids fail with the id's name before any identity check or request, for every
// operation that takes an id.
TEST_F(ContractServiceTest, IdsAreCheckedFirst) {
  struct Case {
    std::string name;  // the id's name in messages
    std::function<CallResult(const Service&, const RequestContext&, std::string_view)> call;
  };
  // Destination needed only so the DownloadFile row gets past its writer check.
  base::StringWriter sink;
  const std::vector<Case> cases = {
      {"contract id", [](auto& s, auto& rc, auto id) { return s.Get(rc, id); }},
      {"contract id", [](auto& s, auto& rc, auto id) { return s.GetText(rc, id, {}); }},
      {"template id", [](auto& s, auto& rc, auto id) { return s.GetTemplate(rc, id); }},
      {"contract id", [](auto& s, auto& rc, auto id) { return s.Submit(rc, id, "{}"); }},
      {"contract id", [](auto& s, auto& rc, auto id) { return s.Resubmit(rc, id, ""); }},
      {"contract id", [](auto& s, auto& rc, auto id) { return s.Patch(rc, id, "{}"); }},
      {"file id", [&](auto& s, auto& rc, auto id) { return s.DownloadFile(rc, id, &sink); }},
      {"contract id", [](auto& s, auto& rc, auto id) { return s.Delete(rc, id); }},
      {"contract id", [](auto& s, auto& rc, auto id) { return s.GetShareRecords(rc, id); }},
      {"contract id", [](auto& s, auto& rc, auto id) { return s.GetCooperationLink(rc, id); }},
      {"contract id",
       [](auto& s, auto& rc, auto id) { return s.GetCooperationRecordInfo(rc, id); }},
      {"process instance id",
       [](auto& s, auto& rc, auto id) { return s.StartApproval(rc, id, "{}"); }},
      {"process instance id",
       [](auto& s, auto& rc, auto id) { return s.GetProcessInstance(rc, id, "", ""); }},
  };
  // Indexed because several rows share a name, so the trace shows the case number instead.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // The id comes before the identity: "BOT" would be refused too.
    for (const char* identity : {"bot", "BOT"}) {
      SCOPED_TRACE("case " + std::to_string(i) + " as " + identity);
      fake_.Clear();
      // Spaces, a tab and U+3000 ideographic space all trim away, so the id counts as empty.
      ExpectOutcome(c.call(service_, As(identity), " \t\u3000"),
                    {std::nullopt, c.name + " is required"});
      // Dot segments would be resolved away and hit another path.
      for (const char* dots : {".", ".."}) {
        fake_.Clear();
        // Unlike the blank case, the message quotes the rejected value, e.g. contract id "." is
        // not valid.
        ExpectOutcome(c.call(service_, As(identity), dots),
                      {std::nullopt, c.name + " \"" + dots + "\" is not valid"});
      }
    }
  }
}

TEST_F(ContractServiceTest, GetTextQuery) {
  struct Case {
    std::string label;
    TextOptions opts;
    std::string raw_query;
  };
  // full_text=true goes out only when no flag is set or FullText is set true. Otherwise any set
  // limit or offset forces full_text=false. Values travel only with their flag, including zero and
  // negatives, and always in the order full_text, limit, offset.
  const std::vector<Case> cases = {
      {"no option", {}, "full_text=true"},
      {"limit only", {.Limit = 50, .LimitSet = true}, "full_text=false&limit=50"},
      {"offset only", {.Offset = 10, .OffsetSet = true}, "full_text=false&offset=10"},
      {"full text and zero offset",
       {.FullText = true, .FullTextSet = true, .Offset = 0, .OffsetSet = true},
       "full_text=true&offset=0"},
      {"full text false", {.FullText = false, .FullTextSet = true}, "full_text=false"},
      {"negative values",
       {.Offset = -5, .OffsetSet = true, .Limit = -1, .LimitSet = true},
       "full_text=false&limit=-1&offset=-5"},
      {"values without their flags",
       {.FullText = false, .Offset = 3, .Limit = 4},
       "full_text=true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fake_.Clear();
    // Bot only, so no user_id_type is mixed into the expected queries.
    ExpectOutcome(service_.GetText(As("bot"), "c1", c.opts),
                  Sends("GET", R("/contracts/c1/text"), c.raw_query));
  }
}

TEST_F(ContractServiceTest, ListTemplatesQuery) {
  struct Case {
    ListTemplatesOptions opts;
    std::string raw_query;
  };
  // Blank strings are dropped after trimming, page_size appears only when above zero (0 and -3 are
  // omitted), and '&' and '=' inside values are percent-encoded.
  const std::vector<Case> cases = {
      {{}, ""},
      {{"  ", 0, "\t"}, ""},
      {{"", -3, ""}, ""},
      {{"", 1, ""}, "page_size=1"},
      {{"c&1", 0, "p=2"}, "category_number=c%261&page_token=p%3D2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw_query);
    fake_.Clear();
    ExpectOutcome(service_.ListTemplates(As("bot"), c.opts),
                  Sends("GET", R("/templates"), c.raw_query));
  }
}

TEST_F(ContractServiceTest, ToolRouteKeepsItsOwnUserIdTypeOverTheCommonQuery) {
  RequestContext rc = As("user");
  // Both keys come from the caller's common query.
  rc.CommonQuery = {{"user_id_type", {"open_id"}}, {"user_id", {"u1"}}};
  // The route's user_id_type=user_id replaces the common open_id, while user_id=u1 is kept and
  // placed before it.
  ExpectOutcome(service_.Get(rc, "c1"),
                Sends("GET", T("/contracts/c1"), "user_id=u1&user_id_type=user_id"));
}

// All run as bot.
TEST_F(ContractServiceTest, ArgumentChecks) {
  // For DownloadFile, a blank file id is reported ahead of the missing writer, and the writer
  // check applies only once the id is valid.
  const std::vector<std::pair<Call, std::string>> cases = {
      {[](auto& s, auto& rc) { return s.ListEnums(rc, " \n "); }, "enum type is required"},
      {[](auto& s, auto& rc) { return s.DownloadFile(rc, " ", nullptr); }, "file id is required"},
      {[](auto& s, auto& rc) { return s.DownloadFile(rc, "f1", nullptr); },
       "download writer is required"},
  };
  for (const auto& [call, message] : cases) {
    SCOPED_TRACE(message);
    fake_.Clear();
    ExpectOutcome(call(service_, As("bot")), {std::nullopt, message});
  }
}

// A non-2xx reply is an error, yet the response is still returned.
TEST_F(ContractServiceTest, FailedStatusComesWithItsResponse) {
  fakes::ScriptedResponse not_found;
  not_found.status = 404;
  not_found.body = " {\"code\":404} \n";
  // Scripts the fake's reply for this method and path only.
  fake_.Route("GET", R("/contracts/c1"), not_found);
  CallResult got = service_.Get(As("bot"), "c1");
  ASSERT_FALSE(got.ok());
  // The error text carries the status and the body with its surrounding whitespace trimmed.
  EXPECT_EQ(got.error->text(), "open platform request failed with status 404: {\"code\":404}");
  EXPECT_EQ(got.response.StatusCode, 404);
  // The response keeps the body exactly as received, whitespace included.
  EXPECT_EQ(got.response.Body, " {\"code\":404} \n");
}

TEST_F(ContractServiceTest, DownloadStreamsIntoTheDestination) {
  fakes::ScriptedResponse file;
  file.body = "";
  // 300 KiB streamed by the fake must all land in dest.
  file.stream_bytes = 300 * 1024;
  fake_.Route("GET", R("/files/f1"), file);
  base::StringWriter dest;
  CallResult got = service_.DownloadFile(As("bot"), "f1", &dest);
  ASSERT_TRUE(got.ok()) << got.error->text();
  EXPECT_EQ(dest.str().size(), 300u * 1024);
  // Downloaded bytes go only to the destination, never into response.Body.
  EXPECT_TRUE(got.response.Body.empty());
}

// ---- Upload ----

// Serves data; fails after fail_after bytes when set; counts reads.
class FileReader : public base::Reader {
 public:
  // fail_after defaults to npos, which never fails.
  explicit FileReader(std::string data, std::size_t fail_after = std::string::npos)
      : data_(std::move(data)), fail_after_(fail_after) {}
  base::Result<std::size_t> Read(char* buf, std::size_t len) override {
    // Counted before anything else, so failed reads count too and tests can prove a file was never
    // touched.
    ++reads;
    // Once pos_ reaches fail_after_, every further read fails.
    if (pos_ >= fail_after_) return base::Fail("disk on fire");
    // Capped at the failure point, e.g. 80 KiB of data with fail_after 40 KiB delivers exactly 40
    // KiB and then fails; at the end of the data it returns 0.
    std::size_t n = std::min({len, data_.size() - pos_, fail_after_ - pos_});
    std::memcpy(buf, data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  int reads = 0;

 private:
  std::string data_;
  std::size_t fail_after_;
  std::size_t pos_ = 0;
};

// Checks run in order: name, type, reader, then line breaks in the name. The third row has a
// newline name yet reports the missing reader.
TEST_F(ContractServiceTest, UploadArgumentChecks) {
  FileReader file("x");
  struct Case {
    UploadFileInput input;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{" ", " ", nullptr}, "file name is required"},
      {{"a.pdf", "\t", nullptr}, "file type is required"},
      {{"a\nb.pdf", "pdf", nullptr}, "file reader is required"},
      {{"a\nb.pdf", "pdf", &file}, "file name must not contain line breaks"},
      {{"a\rb.pdf", "pdf", &file}, "file name must not contain line breaks"},
      {{std::string("a\0b.pdf", 7), "pdf", &file}, "file name must not contain line breaks"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    fake_.Clear();
    ExpectOutcome(service_.UploadFile(As("bot"), c.input), {std::nullopt, c.error});
  }
  // None of these checks may read from the file.
  EXPECT_EQ(file.reads, 0);
}

TEST_F(ContractServiceTest, UploadStreamsTheFormAsUserAndBot) {
  // Just over 100 KiB cycling through bytes 0 to 252, including NUL, CR and LF, so the
  // byte-for-byte body check proves the content is copied unaltered.
  std::string content(100 * 1024 + 3, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 253);
  for (const char* identity : {"bot", "user"}) {
    SCOPED_TRACE(identity);
    fake_.Clear();
    FileReader file(content);
    // Name and type are trimmed before going into the form.
    CallResult got = service_.UploadFile(As(identity), {" report.pdf ", " pdf ", &file});
    ASSERT_TRUE(got.ok()) << got.error->text();
    auto requests = fake_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& req = requests[0];
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.path, R("/files/upload"));
    EXPECT_EQ(req.raw_query, "");
    EXPECT_EQ(req.Header("Authorization"), "Bearer tok");
    std::string type = req.Header("Content-Type");
    const std::string prefix = "multipart/form-data; boundary=";
    ASSERT_TRUE(type.starts_with(prefix)) << type;
    // The boundary must be 60 lowercase hex characters.
    std::string b = type.substr(prefix.size());
    ASSERT_EQ(b.size(), 60u) << type;
    EXPECT_EQ(b.find_first_not_of("0123456789abcdef"), std::string::npos) << type;
    // Parts come in a fixed order: file_name, file_type, then the file with its filename and
    // octet-stream type, closed by the boundary followed by "--".
    EXPECT_EQ(req.body,
              "--" + b + "\r\nContent-Disposition: form-data; name=\"file_name\"\r\n\r\n" +
                  "report.pdf\r\n--" + b +
                  "\r\nContent-Disposition: form-data; name=\"file_type\"\r\n\r\n" + "pdf\r\n--" +
                  b +
                  "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"report.pdf\"\r\n"
                  "Content-Type: application/octet-stream\r\n\r\n" +
                  content + "\r\n--" + b + "--\r\n");
  }
}

TEST_F(ContractServiceTest, UploadFailsWhenTheFileFailsAndNeverCompletesTheForm) {
  // Fails once 40 KiB of the 80 KiB have been served.
  FileReader file(std::string(80 * 1024, 'a'), 40 * 1024);
  CallResult got = service_.UploadFile(As("bot"), {"f.bin", "bin", &file});
  ASSERT_FALSE(got.ok());
  // The copy error is wrapped inside the request error.
  EXPECT_TRUE(got.error->text().starts_with("perform open platform request: "))
      << got.error->text();
  EXPECT_NE(got.error->text().find("copy upload file content: disk on fire"), std::string::npos)
      << got.error->text();
  // Any partial body that reached the fake must lack the closing boundary, so it can never pass
  // for a complete form.
  for (const auto& req : fake_.Requests()) EXPECT_FALSE(req.body.ends_with("--\r\n"));
}

// A file that another program appends to while it is sent: only the size it had when it was
// opened may go out, and then not as a complete form.
TEST_F(ContractServiceTest, UploadOfAFileThatGrowsWhileItIsRead) {
  char tmpl[] = "/tmp/tolvane-upload-XXXXXX";
  // mkstemp fills in the XXXXXX and opens the file.
  int fd = ::mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  const std::string path = tmpl;
  const std::size_t size = 256 * 1024;
  // lseek then rewinds, because the write left the offset at the end.
  ASSERT_EQ(::write(fd, std::string(size, 'a').data(), size), static_cast<ssize_t>(size));
  ::lseek(fd, 0, SEEK_SET);

  // Appends a megabyte through another descriptor after the first read.
  class AppendingReader : public base::Reader {
   public:
    // Reads through fd and, right after the first read, appends 1 MiB of 'b' through a separate
    // stream on the same path.
    AppendingReader(int fd, std::string path) : inner_(fd), path_(std::move(path)) {}
    base::Result<std::size_t> Read(char* buf, std::size_t len) override {
      auto n = inner_.Read(buf, len);
      if (!appended_) {
        appended_ = true;
        std::ofstream(path_, std::ios::app | std::ios::binary) << std::string(1 << 20, 'b');
      }
      return n;
    }

   private:
    base::FdReader inner_;
    std::string path_;
    bool appended_ = false;
  } file(fd, path);

  // The fourth field gives the size the file had when opened; growth beyond it must fail the
  // upload.
  CallResult got = service_.UploadFile(As("bot"), {"f.bin", "bin", &file, size});
  ::close(fd);
  ::unlink(path.c_str());
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error->text().find("upload file changed while it was read"), std::string::npos)
      << got.error->text();
  for (const auto& req : fake_.Requests()) {
    // At most the declared size plus form framing may have gone out.
    EXPECT_LT(req.body_size, size + 1024);
    EXPECT_FALSE(req.body.ends_with("--\r\n"));
  }
}

TEST_F(ContractServiceTest, UploadThatCannotConnectLeavesTheFileUnread) {
  // The port is taken before Stop, so BaseURL names the stopped fake's address.
  int port = fake_.Port();
  fake_.Stop();
  RequestContext rc = As("bot");
  rc.BaseURL = "http://127.0.0.1:" + std::to_string(port);
  FileReader file("data");
  CallResult got = service_.UploadFile(rc, {"f", "t", &file});
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error->text().starts_with("perform open platform request: "))
      << got.error->text();
  // A failed connection must fail before any byte of the file is read.
  EXPECT_EQ(file.reads, 0);
}

}  // namespace
}  // namespace tolvane::contract
