/*
 * Checks the text records a Logger writes: one line per record, made of time, level, msg and
 * key=value attrs, with each value quoted only when it needs to be and secrets masked before
 * quoting. Tests fix the time through set_clock. They capture output with StringWriter, or with a
 * RecordingWriter that keeps each Write call apart. They also cover level filtering, a null or
 * failing writer, LoggerOrQuiet's fallback logger for each call, and records written from several
 * threads at once.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tolvane::base {
namespace {

// Keeps each Write call apart, to check that a record is written in one piece.
class RecordingWriter : public Writer {
 public:
  // Locked because ConcurrentRecordsStayWhole calls Write from four threads at once; storing each
  // call as its own string means a record split over two writes would show up as an extra entry.
  Status Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    writes_.emplace_back(data);
    return {};
  }
  // Returns a copy taken under the lock, so the caller can check it while other threads may still
  // write.
  std::vector<std::string> writes() {
    std::lock_guard lock(mu_);
    return writes_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> writes_;
};

// Every write fails, so the test can show the logger carries on when its writer returns an error
// status.
class FailingWriter : public Writer {
 public:
  Status Write(std::string_view) override { return Fail("broken pipe"); }
};

// An offset of 3600 seconds shows as +01:00 in the records, and the 123456789 nanoseconds appear
// only as the milliseconds .123.
const Time kWhen = Time::FromCivil(2026, 12, 14, 6, 42, 2, 123456789, 3600);

// The one record a logger whose clock stands at when writes, without its final newline.
std::string Record(const Time& when, LogLevel level, std::string_view msg,
                   const std::vector<LogAttr>& attrs) {
  StringWriter out;
  // kDebug as the threshold lets a record of any named level through to the writer.
  Logger logger(&out, LogLevel::kDebug);
  logger.set_clock([when] { return when; });
  logger.Log(level, msg, attrs);
  std::string line = out.str();
  // The newline is checked and then stripped so expected strings can leave it out; the find after
  // it catches a line break inside the record, such as one from an unescaped value.
  EXPECT_TRUE(line.ends_with('\n')) << line;
  if (line.ends_with('\n')) line.pop_back();
  EXPECT_EQ(line.find('\n'), std::string::npos) << "one line per record: " << line;
  return line;
}

TEST(LogTest, RecordLine) {
  EXPECT_EQ(
      Record(kWhen, LogLevel::kInfo, "run command", {{"args", "contract get 1"}}),
      R"(time=2026-12-14T06:42:02.123+01:00 level=INFO msg="run command" args="contract get 1")");
  // Utc() keeps the instant but shows it as 05:42Z, one hour behind the +01:00 form; quotes inside
  // the error value come out backslash-escaped, while the integer and bool attrs stay bare.
  EXPECT_EQ(Record(kWhen.Utc(), LogLevel::kError, "command failed",
                   {{"error", R"(unknown command "x")"}, {"status_code", 404}, {"retry", false}}),
            "time=2026-12-14T05:42:02.123Z level=ERROR msg=\"command failed\" "
            R"(error="unknown command \"x\"" status_code=404 retry=false)");
  // The offset is -12600 seconds, so 05:42 UTC becomes 02:12 at -03:30, which covers a negative,
  // half-hour offset.
  EXPECT_EQ(Record(kWhen.In(-(3 * 3600 + 30 * 60)), LogLevel::kWarn, "ok", {}),
            "time=2026-12-14T02:12:02.123-03:30 level=WARN msg=ok");
}

TEST(LogTest, ValueQuoting) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"/open-apis/contract/v1/contracts/7", "/open-apis/contract/v1/contracts/7"},
      {"中文合同", "中文合同"},
      {R"(C:\dir)", R"(C:\dir)"},
      {"", R"("")"},
      {"a b", R"("a b")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a"b)", R"("a\"b")"},
      {"k=v", R"("k=v")"},
      {"tab\there", R"("tab\there")"},
      {"line\nbreak", R"("line\nbreak")"},
      {"bell\a", R"("bell\a")"},
      {"del\x7f", R"("del\x7f")"},
      {"bad\xff", R"("bad\xff")"},
      // A real replacement character is printable text, unlike the invalid byte above.
      {"ok\uFFFD", "ok\uFFFD"},
      {"\xe4\xb8", R"("\xe4\xb8")"},
      {"wide\u3000space", R"("wide\u3000space")"},
      {"nb\u00a0sp", R"("nb\u00a0sp")"},
      {"zw\u200bsp", R"("zw\u200bsp")"},
      {"中 文", R"("中 文")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LogValueText(c.in), c.want) << c.in;
    // msg follows the same rule as any other value.
    EXPECT_EQ(Record(kWhen, LogLevel::kInfo, c.in, {{"v", c.in}}),
              "time=2026-12-14T06:42:02.123+01:00 level=INFO msg=" + c.want + " v=" + c.want);
  }
}

// The int64 lies beyond 2^53, where a double would lose the last digit, so the exact output shows
// integers are printed from the integer itself.
TEST(LogTest, IntegerAndBooleanValues) {
  std::size_t size = 42;
  std::int64_t big = -9007199254740993;
  EXPECT_EQ(
      Record(kWhen, LogLevel::kInfo, "m", {{"n", 0}, {"size", size}, {"big", big}, {"yes", true}}),
      "time=2026-12-14T06:42:02.123+01:00 level=INFO msg=m n=0 size=42 "
      "big=-9007199254740993 yes=true");
}

TEST(LogTest, LevelNames) {
  EXPECT_EQ(LogLevelName(LogLevel::kDebug), "DEBUG");
  EXPECT_EQ(LogLevelName(LogLevel::kInfo), "INFO");
  EXPECT_EQ(LogLevelName(LogLevel::kWarn), "WARN");
  EXPECT_EQ(LogLevelName(LogLevel::kError), "ERROR");
  // Unnamed levels print relative to a named one: 2 is INFO+2, -5 is DEBUG-1 and 12 is ERROR+4, so
  // DEBUG sits at -4, INFO at 0 and ERROR at 8.
  EXPECT_EQ(LogLevelName(static_cast<LogLevel>(2)), "INFO+2");
  EXPECT_EQ(LogLevelName(static_cast<LogLevel>(-5)), "DEBUG-1");
  EXPECT_EQ(LogLevelName(static_cast<LogLevel>(12)), "ERROR+4");
}

TEST(LogTest, WritesEachRecordInOneWriteAndFiltersByLevel) {
  RecordingWriter out;
  // Built without a level, this logger drops the Debug record, so four calls give three writes.
  Logger logger(&out);
  logger.set_clock([] { return kWhen; });
  logger.Debug("hidden", {{"k", "v"}});
  logger.Info("visible", {{"profile", "prod"}});
  logger.Warn("open browser failed", {{"error", "exec: not found"}});
  // Log also takes the attrs as an explicit std::vector, not only as a braced list.
  logger.Log(LogLevel::kError, "failed", std::vector<LogAttr>{{"error", "x"}});
  auto writes = out.writes();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0], "time=2026-12-14T06:42:02.123+01:00 level=INFO msg=visible profile=prod\n");
  EXPECT_EQ(writes[1],
            "time=2026-12-14T06:42:02.123+01:00 level=WARN msg=\"open browser failed\" "
            "error=\"exec: not found\"\n");
  EXPECT_EQ(writes[2], "time=2026-12-14T06:42:02.123+01:00 level=ERROR msg=failed error=x\n");

  RecordingWriter debug_out;
  // Passing kDebug lowers the threshold; a record with no attrs ends right after msg.
  Logger debug_logger(&debug_out, LogLevel::kDebug);
  debug_logger.set_clock([] { return kWhen; });
  debug_logger.Debug("update check failed");
  ASSERT_EQ(debug_out.writes().size(), 1u);
  EXPECT_EQ(debug_out.writes()[0],
            "time=2026-12-14T06:42:02.123+01:00 level=DEBUG msg=\"update check failed\"\n");
}

TEST(LogTest, DefaultClockIsLocalTimeWithMillis) {
  RecordingWriter out;
  // No set_clock here, so the real clock is used and the line is checked by position and by
  // parsing, not by exact text.
  Logger logger(&out);
  logger.Info("tick");
  auto writes = out.writes();
  ASSERT_EQ(writes.size(), 1u);
  const std::string& line = writes[0];
  // time=YYYY-MM-DDTHH:MM:SS.mmm then "Z" or an offset.
  ASSERT_GT(line.size(), 29u);
  EXPECT_EQ(line.substr(0, 5), "time=");
  // Positions: the date fills 5..14, 'T' sits at 15, HH:MM:SS at 16..23, '.' at 24 and the millis
  // at 25..27, so the zone starts at 28 and is either 'Z' or six characters such as +01:00.
  EXPECT_EQ(line[15], 'T');
  EXPECT_EQ(line[24], '.');
  std::string_view rest = std::string_view(line).substr(28);
  EXPECT_TRUE(rest.starts_with("Z level=INFO") || rest.substr(6).starts_with(" level=INFO"))
      << line;
  // The timestamp runs from index 5 to the first space; comparing it with NowUtc allows 10 seconds
  // for a slow run, and a wrongly written offset would put it hours away.
  auto parsed = Time::ParseRFC3339(line.substr(5, line.find(' ') - 5));
  ASSERT_TRUE(parsed.has_value()) << line;
  EXPECT_LT(Time::NowUtc().Sub(*parsed), std::chrono::seconds(10));
}

TEST(LogTest, NullWriterWritesNothing) {
  // With a null writer the clock lambda never runs and Enabled is false even for kError, so the
  // flag shows nothing about the record was built.
  Logger null_logger(nullptr, LogLevel::kDebug);
  bool called = false;
  null_logger.set_clock([&] {
    called = true;
    return kWhen;
  });
  null_logger.Error("nothing", {{"k", "v"}});
  EXPECT_FALSE(called);
  EXPECT_FALSE(null_logger.Enabled(LogLevel::kError));

  FailingWriter failing;
  Logger failing_logger(&failing);
  failing_logger.Info("lost");  // a failed write is not fatal
}

// Without a logger of the caller's, each call gets one of its own: it writes nothing, yet masks
// what the call learnt, and what one call learnt never reaches another.
TEST(LogTest, LoggerOrQuietKeepsItsOwnSecrets) {
  RecordingWriter out;
  Logger caller(&out);
  LoggerOrQuiet given(&caller);
  // A given logger is passed through as is: dereferencing yields the caller's own object.
  EXPECT_EQ(&*given, &caller);
  given->Info("through");
  ASSERT_EQ(out.writes().size(), 1u);

  // Given null, each LoggerOrQuiet holds its own logger at a distinct address, disabled for kError
  // but still keeping secrets, so a secret added through first masks nothing in second.
  LoggerOrQuiet first(nullptr);
  LoggerOrQuiet second(nullptr);
  EXPECT_NE(&*first, &*second);
  EXPECT_FALSE(first->Enabled(LogLevel::kError));
  first->AddSecret("first-call-secret");
  EXPECT_EQ(first->secrets().Mask()->Apply("x first-call-secret"), "x [REDACTED]");
  EXPECT_TRUE(second->secrets().Mask()->empty());
  // Moved with what it holds, as a client that keeps one is.
  LoggerOrQuiet moved(std::move(first));
  EXPECT_EQ(moved->secrets().Mask()->Apply("first-call-secret"), "[REDACTED]");
}

TEST(LogTest, ConcurrentRecordsStayWhole) {
  RecordingWriter out;
  Logger logger(&out);
  logger.set_clock([] { return kWhen; });
  // 4 threads of 200 records make 800 writes; each must begin with the full prefix and hold
  // exactly one newline, at its end, so no two records mix inside one write.
  constexpr int kThreads = 4;
  constexpr int kRecords = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < kRecords; ++i) logger.Info("step", {{"thread", t}, {"i", i}});
    });
  }
  for (auto& th : threads) th.join();
  auto writes = out.writes();
  ASSERT_EQ(writes.size(), static_cast<std::size_t>(kThreads * kRecords));
  for (const auto& w : writes) {
    ASSERT_TRUE(w.starts_with("time=2026-12-14T06:42:02.123+01:00 level=INFO msg=step thread="));
    ASSERT_EQ(w.find('\n'), w.size() - 1);
  }
}

}  // namespace
}  // namespace tolvane::base

namespace tolvane::base {
namespace {

TEST(LoggerSecretTest, MasksSecretsInMessageAndTextValuesBeforeQuoting) {
  StringWriter out;
  Logger log(&out);
  log.set_clock([] { return Time::FromCivil(2026, 1, 2, 3, 4, 5, 0, 0); });
  // An empty secret masks nothing: the first record still shows S3cr3t-9 in full, since the real
  // secret is added only after it.
  log.AddSecret("");
  log.Info("plain S3cr3t-9", {{"a", "S3cr3t-9"}});
  // This secret ends in a quote; the error value shows it masked both as written and in its
  // JSON-escaped form with a backslash before the quote, and because masking comes before quoting,
  // no escaped piece of the secret remains. Integer and bool attrs pass untouched.
  log.AddSecret(R"(S3cr3t-9")");
  log.Error(R"(bad S3cr3t-9" here)",
            {{"error", R"(flag "--x=S3cr3t-9"" {"k":"S3cr3t-9\""})"}, {"n", 3}, {"ok", true}});
  EXPECT_EQ(out.str(),
            "time=2026-01-02T03:04:05.000Z level=INFO msg=\"plain S3cr3t-9\" a=S3cr3t-9\n"
            "time=2026-01-02T03:04:05.000Z level=ERROR msg=\"bad [REDACTED] here\" "
            "error=\"flag \\\"--x=[REDACTED]\\\" {\\\"k\\\":\\\"[REDACTED]\\\"}\" n=3 "
            "ok=true\n");
}

// Each secret added joins the ones before: none replaces another.
TEST(LoggerSecretTest, ASecondSecretKeepsTheFirst) {
  StringWriter out;
  Logger log(&out);
  log.set_clock([] { return Time::FromCivil(2026, 1, 2, 3, 4, 5, 0, 0); });
  log.AddSecret("first-secret-1");
  log.AddSecret("second-secret-2");
  // secrets().Add adds to the same set that AddSecret fills.
  log.secrets().Add("third-secret-3");
  log.Info("echo", {{"body", "first-secret-1 second-secret-2 third-secret-3"}});
  EXPECT_EQ(out.str(),
            "time=2026-01-02T03:04:05.000Z level=INFO msg=echo "
            "body=\"[REDACTED] [REDACTED] [REDACTED]\"\n");
}

// A one-letter secret leaves the letter in other words alone.
TEST(LoggerSecretTest, ShortSecretsOnlyAsValues) {
  StringWriter out;
  Logger log(&out);
  log.set_clock([] { return Time::FromCivil(2026, 1, 2, 3, 4, 5, 0, 0); });
  log.AddSecret("s");
  // A value equal to the secret and a JSON string holding only it are masked; the s inside msg and
  // inside the key appSecret stay.
  log.Info("bot token exchange started", {{"profile", "s"}, {"error", R"({"appSecret":"s"})"}});
  EXPECT_EQ(out.str(),
            "time=2026-01-02T03:04:05.000Z level=INFO msg=\"bot token exchange started\" "
            "profile=[REDACTED] error=\"{\\\"appSecret\\\":\\\"[REDACTED]\\\"}\"\n");
}

}  // namespace
}  // namespace tolvane::base
