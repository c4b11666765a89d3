/*
 * Tests the explicit update check and the automatic update notice against a fake npm registry
 * served by the fixture's platform stub. The fixture rebuilds the application with a chosen
 * running version, a clock the test controls and a terminal test that holds only for stderr. The
 * explicit check prints its outcome on stdout and saves it to a cache file. The automatic notice,
 * run around other commands, writes to stderr only when a new check finds an update, and reuses a
 * cache record while it is fresh. Unusable cache files, registry errors and a registry that never
 * answers become warnings or debug records, never a blocked command.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/text.h"
#include "build/info.h"
#include "cli/update_notice.h"
#include "support/app_fixture.h"
#include "support/silent_listener.h"
#include "support/temp_dir.h"
#include "update/update.h"

namespace tolvane::cli {
namespace {

using std::chrono::minutes;
using Attrs = std::vector<std::pair<std::string, std::string>>;

// The registry document path with the scope's slash percent-encoded. Registry requests are counted
// by this exact path.
constexpr const char* kDocPath = "/@varsel%2ftolvane";
// The install command printed and saved for the latest channel. The beta channel's command differs
// only in the tag after @.
const std::string kInstallLatest =
    "npm install -g @varsel/tolvane@latest --registry https://registry.npmjs.org";
// The automatic notice as written to stderr, with a blank line before and after it.
const std::string kNotice =
    "\nA new tolvane version is available: 1.2.3 -> 1.3.0\nRun: " + kInstallLatest + "\n\n";

// Wraps the given members in a registry document's dist-tags object with empty versions. For
// example, DistTags(R"("latest":"1.3.0")") yields a dist-tags object holding only latest.
std::string DistTags(const std::string& members) {
  return R"({"name":"@varsel/tolvane","dist-tags":{)" + members + R"(},"versions":{}})";
}

// By default the registry answers latest 1.3.0 and beta 1.4.0-beta.2, and the application runs
// 1.2.3, so a plain run finds an update.
class UpdateCommandsTest : public support::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    Serve(200, DistTags(R"("latest":"1.3.0","beta":"1.4.0-beta.2")"));
    Use("1.2.3");
  }

  // Rebuilds the application with this running version against the fake registry.
  void Use(const std::string& version, std::function<void(Options&)> more = nullptr) {
    Rebuild([&](Options& o) {
      o.UpdateURL = platform_.BaseURL() + kDocPath;
      o.UpdateVersion = version;
      // o.Now and o.IsTerminal read now_ and terminal_ through this when they are called. Tests
      // therefore move the clock or flip the terminal flag without calling Use again.
      o.Now = [this] { return now_; };
      // Only stderr counts as a terminal, and only while terminal_ is true. The automatic notice
      // depends on this.
      o.IsTerminal = [this](base::Writer& w) { return terminal_ && &w == &err_; };
      if (more) more(o);
    });
  }
  void Serve(int status, std::string body) {
    platform_.Route("GET", kDocPath, {.status = status, .body = std::move(body)});
  }
  // Counts only requests for the registry document, ignoring any other route on the platform stub.
  int RegistryRequests() const {
    int n = 0;
    for (const auto& r : platform_.Requests()) n += r.path == kDocPath;
    return n;
  }
  std::string CachePath() const { return app_->updateCachePath(); }
  // Yields the saved record, or nullopt when LoadCache finds none. A load error also fails the
  // test through EXPECT_TRUE.
  std::optional<update::Cache> Cache() const {
    auto loaded = update::LoadCache(CachePath());
    EXPECT_TRUE(loaded) << loaded.error().text();
    if (!loaded || !loaded->second) return std::nullopt;
    return loaded->first;
  }
  void WriteCache(const update::Cache& cache) {
    ASSERT_TRUE(update::SaveCache(CachePath(), cache));
  }
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const auto& r : Records()) out.push_back(r.level + " " + r.msg);
    return out;
  }

  // True by default, so the automatic notice runs unless a test turns it off.
  bool terminal_ = true;
  // A fixed instant with a quarter-second fraction and a +8 hour offset. The saved checked_at
  // keeps both, as in 08:30:00.25+08:00.
  base::Time now_ = base::Time::FromCivil(2026, 3, 1, 8, 30, 0, 250000000, 8 * 3600);
};

// ---- update check ---------------------------------------------------------------------------

TEST_F(UpdateCommandsTest, CheckPrintsTheOutcomeAndSavesIt) {
  terminal_ = false;  // only the command's own check
  struct Case {
    std::string version;
    std::vector<std::string> options;
    std::string out;
    update::Cache cache;
  };
  // The channel is inferred from the running version: a release compares with latest, and a -beta
  // pre-release with beta. The version is trimmed, so " 1.3.0 " equals latest and is reported up
  // to date.
  const std::vector<Case> cases = {
      {"1.2.3",
       {},
       "A new tolvane version is available: 1.2.3 -> 1.3.0\nRun: " + kInstallLatest + "\n",
       {now_, "latest", "1.2.3", "1.3.0", true, kInstallLatest}},
      {" 1.3.0 ",
       {},
       "tolvane is up to date: 1.3.0 (channel latest)\n",
       {now_, "latest", "1.3.0", "1.3.0", false, kInstallLatest}},
      {"1.4.0-beta.1",
       {},
       "A new tolvane version is available: 1.4.0-beta.1 -> 1.4.0-beta.2\n"
       "Run: npm install -g @varsel/tolvane@beta --registry https://registry.npmjs.org\n",
       {now_, "beta", "1.4.0-beta.1", "1.4.0-beta.2", true,
        "npm install -g @varsel/tolvane@beta --registry https://registry.npmjs.org"}},
      // The last --channel wins; a pre-release compared with "latest" stores that channel.
      {"1.3.0-beta.1",
       {"--channel", "beta", "--channel=latest"},
       "A new tolvane version is available: 1.3.0-beta.1 -> 1.3.0\nRun: " + kInstallLatest + "\n",
       {now_, "latest", "1.3.0-beta.1", "1.3.0", true, kInstallLatest}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    Use(c.version);
    Clear();
    std::vector<std::string> args = {"update", "check"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto st = Run(args);
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_EQ(out_.str(), c.out);
    EXPECT_EQ(err_.str(), "");
    // Exactly one request, asking for JSON.
    ASSERT_EQ(platform_.Requests().size(), 1u);
    EXPECT_EQ(platform_.Last().path, kDocPath);
    EXPECT_EQ(platform_.Last().Header("Accept"), "application/json");
    auto cache = Cache();
    ASSERT_TRUE(cache);
    // Compared with Equal, so the stored time must be the clock's instant.
    EXPECT_TRUE(cache->CheckedAt.Equal(c.cache.CheckedAt));
    EXPECT_EQ(cache->Channel, c.cache.Channel);
    EXPECT_EQ(cache->CurrentVersion, c.cache.CurrentVersion);
    EXPECT_EQ(cache->LatestVersion, c.cache.LatestVersion);
    EXPECT_EQ(cache->UpdateAvailable, c.cache.UpdateAvailable);
    EXPECT_EQ(cache->InstallCommand, c.cache.InstallCommand);
    // The checker's own records are written for a check on request.
    EXPECT_EQ(Messages(), (std::vector<std::string>{"INFO run command", "INFO update check started",
                                                    "INFO update check completed"}));
  }
}

TEST_F(UpdateCommandsTest, CheckSkippedForADevelopmentVersion) {
  struct Case {
    std::string version;
    std::string reason;
  };
  // The version is trimmed and "dev" is matched without regard to case, so " DEV " is skipped as a
  // dev build. "1.2" has no patch part and is not a semantic version.
  std::vector<Case> cases = {
      {" DEV ", "current version is dev/unknown; skip remote update check"},
      {"1.2", "current version is not semantic version; skip remote update check"},
  };
  // No version configured: the build's, "dev" in a build that fixed none.
  if (build::Current().Version == "dev") {
    cases.push_back({"", "current version is dev/unknown; skip remote update check"});
  }
  terminal_ = false;
  for (const Case& c : cases) {
    Use(c.version);
    Clear();
    ASSERT_TRUE(Run({"update", "check"}));
    EXPECT_EQ(out_.str(), "Update check skipped: " + c.reason + "\n");
    // A skipped check makes no request and writes no cache, yet the command succeeds.
    EXPECT_EQ(RegistryRequests(), 0);
    EXPECT_FALSE(base::Exists(CachePath()));
  }
}

TEST_F(UpdateCommandsTest, CheckErrors) {
  terminal_ = false;
  struct Case {
    std::vector<std::string> args;
    std::string error;
    int requests;
  };
  // Only --channel is a flag. A single-dash -channel is taken as plain arguments, while other
  // double-dash words, including a bare --, are unknown flags. All of these fail before any
  // request. The channel value is not trimmed, so " latest" reaches the registry and is not among
  // its dist-tags.
  const std::vector<Case> cases = {
      {{"update"}, "missing update subcommand", 0},
      {{"update", "Check"}, "unknown update subcommand \"Check\"", 0},
      {{"update", "check", "a", "b"}, "unexpected update check arguments: a b", 0},
      {{"update", "check", "-channel", "x"}, "unexpected update check arguments: -channel x", 0},
      {{"update", "check", "--chanel", "x"}, "unknown flag \"--chanel\"", 0},
      {{"update", "check", "--"}, "unknown flag \"--\"", 0},
      {{"update", "check", "--channel"}, "missing value for --channel", 0},
      // Looked up exactly as given.
      {{"update", "check", "--channel", " latest"},
       "npm dist-tag \" latest\" not found for @varsel/tolvane",
       1},
  };
  for (const Case& c : cases) {
    Clear();
    auto st = Run(c.args);
    ASSERT_FALSE(st) << c.error;
    EXPECT_EQ(st.error().text(), c.error);
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(RegistryRequests(), c.requests) << c.error;
    EXPECT_FALSE(base::Exists(CachePath()));
  }

  // A status 500 answer's body is trimmed into the error message.
  Serve(500, "  registry down  ");
  Clear();
  auto st = Run({"update", "check"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "npm registry returned status 500: registry down");
  EXPECT_EQ(out_.str(), "");
  EXPECT_FALSE(base::Exists(CachePath())) << "a failed check on request is not cached";
  EXPECT_EQ(Messages().back(), "ERROR update check registry status failed");
}

TEST_F(UpdateCommandsTest, CheckGoesOnWhenTheCacheCannotBeSaved) {
  terminal_ = false;
  // A directory at the cache path makes the save fail while the check itself succeeds.
  ASSERT_TRUE(base::MkdirAll(CachePath(), 0755));
  ASSERT_TRUE(Run({"update", "check"}));
  EXPECT_TRUE(out_.str().starts_with("A new tolvane version is available: 1.2.3 -> 1.3.0\n"));
  auto records = Records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().level, "WARN");
  EXPECT_EQ(records.back().msg, "save update check cache failed");
  // The warning names the path and the reason the save was refused.
  EXPECT_EQ(records.back().attrs,
            (Attrs{{"path", CachePath()},
                   {"error", CachePath() + " is a directory, not a regular file"}}));
}

// ---- the automatic notice -------------------------------------------------------------------

TEST_F(UpdateCommandsTest, NoticeRunsOnlyWhereItMay) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> env;  // TOLVANE_NO_UPDATE_CHECK
    bool terminal;
    bool checks;
  };
  // The notice runs only for an ordinary command on a terminal. It is skipped for no arguments,
  // help, any -h/-help/--help word even as a flag's value, every version form and the update
  // group. TOLVANE_NO_UPDATE_CHECK turns it off for 1, y, yes, true and on, in any case and with
  // surrounding whitespace. Other values, including t, 0 and empty, leave it on.
  const std::vector<Case> cases = {
      {{"contract"}, std::nullopt, true, true},
      {{"-V"}, std::nullopt, true, true},  // before the unknown word is refused
      {{}, std::nullopt, true, false},
      {{"help"}, std::nullopt, true, false},
      {{"help", "contract"}, std::nullopt, true, false},
      {{"contract", "get", "1", "--help"}, std::nullopt, true, false},
      {{"contract", "-h"}, std::nullopt, true, false},
      {{"contract", "create", "--data", "-help"}, std::nullopt, true, false},
      {{"version"}, std::nullopt, true, false},
      {{"-v"}, std::nullopt, true, false},
      {{"-version"}, std::nullopt, true, false},
      {{"--version"}, std::nullopt, true, false},
      {{"update"}, std::nullopt, true, false},
      {{"contract"}, std::nullopt, false, false},
      {{"contract"}, "1", true, false},
      {{"contract"}, "Yes", true, false},
      {{"contract"}, " true\t", true, false},
      {{"contract"}, "y", true, false},
      {{"contract"}, "ON", true, false},
      {{"contract"}, "0", true, true},
      {{"contract"}, "no", true, true},
      {{"contract"}, "t", true, true},
      {{"contract"}, "", true, true},
  };
  for (const Case& c : cases) {
    std::string label = base::Join(c.args, " ") + " env=" + c.env.value_or("<unset>") +
                        " terminal=" + (c.terminal ? "yes" : "no");
    env_.erase("TOLVANE_NO_UPDATE_CHECK");
    if (c.env) env_["TOLVANE_NO_UPDATE_CHECK"] = *c.env;
    terminal_ = c.terminal;
    ::unlink(CachePath().c_str());
    Clear();
    (void)Run(c.args);
    EXPECT_EQ(RegistryRequests(), c.checks ? 1 : 0) << label;
    EXPECT_EQ(err_.str(), c.checks ? kNotice : "") << label;
    EXPECT_EQ(base::Exists(CachePath()), c.checks) << label;
  }
}

TEST_F(UpdateCommandsTest, NoticeLinesWithoutCheckerRecords) {
  // contract alone fails, yet the notice still prints. The automatic check writes the cache but
  // adds no checker records of its own.
  ASSERT_FALSE(Run({"contract"}));
  EXPECT_EQ(err_.str(), kNotice);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(Messages(), std::vector<std::string>{"INFO run command"});
  auto cache = Cache();
  ASSERT_TRUE(cache);
  EXPECT_TRUE(cache->CheckedAt.Equal(now_));
  EXPECT_EQ(cache->Channel, "latest");
  EXPECT_EQ(cache->CurrentVersion, "1.2.3");
  EXPECT_EQ(cache->LatestVersion, "1.3.0");
  EXPECT_TRUE(cache->UpdateAvailable);
  EXPECT_EQ(cache->InstallCommand, kInstallLatest);

  // Up to date: the check is recorded, nothing is printed.
  Use("1.3.0");
  Clear();
  (void)Run({"contract"});
  EXPECT_EQ(RegistryRequests(), 1);
  EXPECT_EQ(err_.str(), "");
  cache = Cache();
  ASSERT_TRUE(cache);
  // The earlier record was for 1.2.3, so it is not fresh for 1.3.0 and a new request is made.
  EXPECT_EQ(cache->CurrentVersion, "1.3.0");
  EXPECT_FALSE(cache->UpdateAvailable);
}

TEST_F(UpdateCommandsTest, NoticeAsksAgainOnlyWhenTheCacheIsStale) {
  struct Case {
    std::string what;
    update::Cache cache;
    std::string version;
    bool checks;
  };
  const base::Time ten_ago = now_.Add(-minutes(10));
  // A record is fresh only when it is younger than the interval (10 minutes is, 30 is not) and not
  // in the future. It must also match the running version and that version's channel; 1.3.0-beta.1
  // infers beta, so a latest record is not reused. A zero CheckedAt never counts.
  const std::vector<Case> cases = {
      // Fresh, even though it says an update exists: only a new check prints.
      {"fresh", {ten_ago, "latest", "1.2.3", "1.3.0", true, kInstallLatest}, "1.2.3", false},
      {"stale", {now_.Add(-minutes(30)), "latest", "1.2.3", "1.3.0", true, ""}, "1.2.3", true},
      {"another version", {ten_ago, "latest", "1.2.2", "1.3.0", true, ""}, "1.2.3", true},
      {"another channel",
       {ten_ago, "latest", "1.3.0-beta.1", "1.3.0", true, ""},
       "1.3.0-beta.1",
       true},
      {"in the future",
       {now_.Add(minutes(1)), "latest", "1.2.3", "1.3.0", true, ""},
       "1.2.3",
       true},
      {"never checked", {base::Time(), "latest", "1.2.3", "", false, ""}, "1.2.3", true},
  };
  for (const Case& c : cases) {
    Use(c.version);
    WriteCache(c.cache);
    Clear();
    (void)Run({"contract"});
    EXPECT_EQ(RegistryRequests(), c.checks ? 1 : 0) << c.what;
    if (!c.checks) {
      EXPECT_EQ(err_.str(), "") << c.what;
    }
  }

  // A negative interval is never fresh: every run asks.
  Use("1.2.3", [](Options& o) { o.UpdateInterval = -minutes(1); });
  // Two runs at the same clock make two requests, because no record can be fresh.
  Clear();
  (void)Run({"contract"});
  (void)Run({"contract"});
  EXPECT_EQ(RegistryRequests(), 2);
}

TEST_F(UpdateCommandsTest, AFailedCheckIsRememberedForTheInterval) {
  Serve(500, "down");
  base::StringWriter debug_out;
  // The automatic check's failure is only a DEBUG record, so a debug-level logger captures it.
  base::Logger debug_logger(&debug_out, base::LogLevel::kDebug);
  Use("1.2.3", [&](Options& o) { o.Logger = &debug_logger; });

  // The command fails on its own, since contract needs a subcommand. The failed check adds nothing
  // to stderr.
  ASSERT_FALSE(Run({"contract"}));
  EXPECT_EQ(err_.str(), "");
  auto records = support::ParseLogRecords(debug_out.str());
  ASSERT_EQ(records.size(), 2u) << debug_out.str();
  EXPECT_EQ(records[1].level, "DEBUG");
  EXPECT_EQ(records[1].msg, "automatic update check failed");
  EXPECT_EQ(records[1].attrs, (Attrs{{"error", "npm registry returned status 500: down"}}));
  // The failure record: the clock's time, the inferred channel, no answer.
  EXPECT_EQ(base::ReadFile(CachePath()).value(),
            "{\n"
            "  \"checked_at\": \"2026-03-01T08:30:00.25+08:00\",\n"
            "  \"channel\": \"latest\",\n"
            "  \"current_version\": \"1.2.3\",\n"
            "  \"latest_version\": \"\",\n"
            "  \"update_available\": false\n"
            "}\n");

  // 29 minutes after the failure, the failure record is still fresh, so no request is made.
  now_ = now_.Add(minutes(29));
  Clear();
  (void)Run({"contract"});
  EXPECT_EQ(RegistryRequests(), 0) << "not asked again within the interval";

  // 29 plus 2 gives 31 minutes, past the interval. The registry now answers, so the check runs
  // again and the notice prints.
  now_ = now_.Add(minutes(2));
  Serve(200, DistTags(R"("latest":"1.3.0")"));
  Clear();
  (void)Run({"contract"});
  EXPECT_EQ(RegistryRequests(), 1);
  EXPECT_EQ(err_.str(), kNotice);
}

TEST_F(UpdateCommandsTest, ASkippedCheckIsNotCached) {
  std::vector<std::string> versions = {"1.2", "unknown"};
  if (build::Current().Version == "dev") versions.push_back("");
  // A version that skips the check leaves no request, notice, record or cache, so every later run
  // decides again.
  for (const std::string& version : versions) {
    Use(version);
    Clear();
    (void)Run({"contract"});
    EXPECT_EQ(RegistryRequests(), 0) << version;
    EXPECT_EQ(err_.str(), "") << version;
    EXPECT_FALSE(base::Exists(CachePath())) << version;
    EXPECT_EQ(Messages(), std::vector<std::string>{"INFO run command"}) << version;
  }
}

TEST_F(UpdateCommandsTest, CacheProblemsAreWarningsAndNeverBlock) {
  const std::string path = CachePath();
  // Made in the configuration directory, which the fixture's temporary directory holds.
  const std::string special = base::JoinPath(base::DirName(path), "special");
  struct Case {
    std::string what;
    std::function<void()> make;
    std::string load_error;  // empty: loads
    std::string save_error;  // empty: saves
    mode_t stays = 0;        // the kind of what stands at special afterwards
  };
  const std::string dir_refused = path + " is a directory, not a regular file";
  const std::string fifo_refused = path + " is a named pipe, not a regular file";
  const std::string sock_refused = path + " is a socket, not a regular file";
  // The kind is judged after following links, so a link to a FIFO or a socket is refused as that
  // kind. The five-second bound shows the run does not hang on the FIFO, whereas a plain open for
  // reading with no writer would wait.
  const std::vector<Case> cases = {
      {"a directory", [&] { ASSERT_TRUE(base::MkdirAll(path, 0755)); }, dir_refused, dir_refused},
      {"a FIFO", [&] { ASSERT_TRUE(support::MakeFifo(path)); }, fifo_refused, fifo_refused},
      {"a link to a FIFO",
       [&] {
         ASSERT_TRUE(support::MakeFifo(special));
         // A relative link target, resolved against the link's own directory.
         std::filesystem::create_symlink("special", path);
       },
       fifo_refused, fifo_refused, S_IFIFO},
      {"a link to a socket",
       [&] {
         ASSERT_TRUE(support::MakeUnixSocket(special));
         std::filesystem::create_symlink(special, path);
       },
       sock_refused, sock_refused, S_IFSOCK},
      {"not JSON", [&] { ASSERT_TRUE(base::WriteFileAtomic(path, "{", 0600)); },
       "the JSON text ends before its value is complete", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(path);
    std::filesystem::remove_all(special);
    c.make();
    Clear();
    auto start = std::chrono::steady_clock::now();
    (void)Run({"contract"});
    // Load and save failures must not stall the command.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(RegistryRequests(), 1) << "checked anyway";
    EXPECT_EQ(err_.str(), kNotice);
    auto records = Records();
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[1].level, "WARN");
    EXPECT_EQ(records[1].msg, "load update check cache failed");
    EXPECT_EQ(records[1].attrs, (Attrs{{"path", path}, {"error", c.load_error}}));
    if (c.save_error.empty()) {
      EXPECT_EQ(records.size(), 2u);
      EXPECT_TRUE(Cache()) << "replaced by a good record";
    } else {
      ASSERT_EQ(records.size(), 3u);
      EXPECT_EQ(records[2].level, "WARN");
      EXPECT_EQ(records[2].msg, "save update check cache failed");
      EXPECT_EQ(records[2].attrs, (Attrs{{"path", path}, {"error", c.save_error}}));
      // The non-regular entry is left in place rather than removed to make room.
      EXPECT_NE(support::FileKind(path), S_IFREG) << "left as it was";
    }
    if (c.stays != 0) {
      // Whatever a link points at keeps its kind, and the link itself stays.
      EXPECT_EQ(support::FileKind(special), c.stays);
      EXPECT_TRUE(std::filesystem::is_symlink(path));
    }
  }

  // The failure record cannot be saved either.
  std::filesystem::remove_all(path);
  // With the registry down, the failure record's save is refused too, under its own warning
  // message.
  ASSERT_TRUE(base::MkdirAll(path, 0755));
  Serve(500, "down");
  Clear();
  (void)Run({"contract"});
  auto records = Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2].level, "WARN");
  EXPECT_EQ(records[2].msg, "save update check failure cache failed");
  EXPECT_EQ(records[2].attrs, (Attrs{{"path", path}, {"error", dir_refused}}));
}

TEST_F(UpdateCommandsTest, NoticeGivesUpOnASilentRegistry) {
  // The registry URL points at a listener that gives no answer, so the check ends only by its own
  // time limit.
  support::SilentListener silent;
  base::StringWriter debug_out;
  base::Logger debug_logger(&debug_out, base::LogLevel::kDebug);
  Use("1.2.3", [&](Options& o) {
    o.UpdateURL = silent.URL(kDocPath);
    o.Logger = &debug_logger;
  });
  auto start = std::chrono::steady_clock::now();
  auto st = Run({"contract"});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "missing contract subcommand") << "the command itself goes on";
  // Well short of a wait without end, with room for a loaded machine.
  EXPECT_GE(took, std::chrono::milliseconds(1400));
  EXPECT_LT(took, std::chrono::milliseconds(5000));
  EXPECT_EQ(err_.str(), "");
  auto records = support::ParseLogRecords(debug_out.str());
  ASSERT_EQ(records.size(), 2u) << debug_out.str();
  EXPECT_EQ(records[1].msg, "automatic update check failed");
  EXPECT_NE(records[1].Attr("error").value_or("").find("timed out"), std::string::npos)
      << debug_out.str();
  // A timed-out check still stores a failure record with no latest version.
  auto cache = Cache();
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->LatestVersion, "");
  EXPECT_FALSE(cache->UpdateAvailable);
}

TEST(TruthyTest, Words) {
  // truthy trims surrounding whitespace and then accepts 1, y, on, yes and true in any case. It
  // rejects t, yess and "1 1", so the whole trimmed word must match.
  for (const char* yes : {"1", "y", "Y", "on", "On", "yes", "YES", "true", "True", " \ttrue\n"}) {
    EXPECT_TRUE(truthy(yes)) << yes;
  }
  for (const char* no : {"", " ", "0", "t", "T", "false", "no", "off", "yess", "1 1"}) {
    EXPECT_FALSE(truthy(no)) << no;
  }
}

}  // namespace
}  // namespace tolvane::cli
