// Saves of the profile and secrets stores while other commands save too: each re-reads its file
// under the lock beside it and changes only what it was asked to.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/fd.h"
#include "base/io.h"
#include "base/log.h"
#include "config/config.h"
#include "support/log_records.h"
#include "support/temp_dir.h"

namespace tolvane::config {
namespace {

namespace fs = std::filesystem;

using support::TempDir;

constexpr std::chrono::milliseconds kShortWait(50);

Token TokenOf(const std::string& access) { return Token{access, "Bearer", "", "", {}}; }

// A profile as `config add` leaves it, with neither identity logged in.
Profile Configured(const std::string& name) {
  Profile p;
  p.Name = name;
  p.Environment = "dev";
  p.OpenPlatformBaseURL = "https://open.example.test";
  p.BotTokenEndpoint = "https://open.example.test/token";
  p.Identities.User.RegistrationEndpoint = "https://auth.example.test/register";
  p.Identities.User.RedirectURL = "http://127.0.0.1:8000/callback";
  return p;
}

// Holds the lock on a lock file as another command would, until it goes away.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600)) {
    EXPECT_TRUE(fd_.valid()) << path;
    EXPECT_EQ(::flock(fd_.get(), LOCK_EX | LOCK_NB), 0) << path;
  }

 private:
  base::UniqueFd fd_;
};

// A user login and a bot login of one profile, each started from a copy read before the other
// saved: the second save sees the first one's identity on disk and keeps it.
TEST(StoreLockTest, IdentityChangesFromStaleCopiesAreBothKept) {
  TempDir dir;
  ASSERT_TRUE(Store(dir.path()).UpsertProfile(Configured("p"), true).has_value());
  ASSERT_TRUE(Store(dir.path()).SaveProfile(Configured("q")).has_value());
  Store user_side(dir.path());
  Store bot_side(dir.path());
  auto user_copy = user_side.GetProfile("p");
  auto bot_copy = bot_side.GetProfile("p");
  ASSERT_TRUE(user_copy.has_value() && bot_copy.has_value());

  user_copy->Identities.User.ClientID = "client-1";
  user_copy->Identities.User.Token = TokenOf("user-token");
  bot_copy->Identities.Bot.AppID = "app-1";
  bot_copy->Identities.Bot.SecretRef = BotSecretKey("p");
  bot_copy->Identities.Bot.Token = TokenOf("bot-token");

  auto user_login = [&](Profile& stored, bool found) -> base::Status {
    EXPECT_TRUE(found);
    stored.Identities.User = user_copy->Identities.User;
    stored.DefaultIdentity = kIdentityUser;
    return {};
  };
  auto bot_login = [&](Profile& stored, bool found) -> base::Status {
    EXPECT_TRUE(found);
    EXPECT_TRUE(stored.Identities.User.Token.has_value()) << "the change gets the file as it is";
    stored.Identities.Bot = bot_copy->Identities.Bot;
    stored.DefaultIdentity = kIdentityBot;
    return {};
  };
  ASSERT_TRUE(user_side.UpdateProfile("p", false, user_login).has_value());
  ASSERT_TRUE(bot_side.UpdateProfile("p", false, bot_login).has_value());

  auto file = Store(dir.path()).Load();
  ASSERT_TRUE(file.has_value()) << file.error().text();
  EXPECT_EQ(file->CurrentProfile, "p");
  ASSERT_EQ(file->Profiles.size(), 2u);
  const Profile& p = file->Profiles.at("p");
  EXPECT_EQ(p.Environment, "dev");
  EXPECT_EQ(p.DefaultIdentity, "bot");
  EXPECT_EQ(p.Identities.User.ClientID, "client-1");
  EXPECT_EQ(p.Identities.User.RedirectURL, "http://127.0.0.1:8000/callback");
  ASSERT_TRUE(p.Identities.User.Token.has_value());
  EXPECT_EQ(p.Identities.User.Token->AccessToken, "user-token");
  EXPECT_EQ(p.Identities.Bot.AppID, "app-1");
  ASSERT_TRUE(p.Identities.Bot.Token.has_value());
  EXPECT_EQ(p.Identities.Bot.Token->AccessToken, "bot-token");
  EXPECT_FALSE(file->Profiles.at("q").Identities.Bot.Token.has_value());
}

TEST(StoreLockTest, UpdateOfAMissingProfileAndAChangeThatFails) {
  TempDir dir;
  Store store(dir.path());
  ASSERT_TRUE(store.SaveProfile(Configured("p")).has_value());
  const std::string before = support::ReadFileText(store.Path());

  auto failed = store.UpdateProfile("p", true, [](Profile& stored, bool) -> base::Status {
    stored.Environment = "changed";
    return base::Fail("no change today");
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "no change today");
  EXPECT_EQ(support::ReadFileText(store.Path()), before);

  auto add_new = [](Profile& stored, bool found) -> base::Status {
    EXPECT_FALSE(found);
    EXPECT_EQ(stored.Name, "new");
    EXPECT_EQ(stored.DefaultIdentity, "user");
    stored.Environment = "dev";
    return {};
  };
  ASSERT_TRUE(store.UpdateProfile("new", false, add_new).has_value());
  auto file = store.Load();
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->CurrentProfile, "p") << "another profile stays current";
  EXPECT_EQ(file->Profiles.at("new").Environment, "dev");
  EXPECT_EQ(file->Profiles.at("p").Environment, "dev");
}

// A write of the file that fails after the change succeeded runs the undo, while the lock is still
// held; an undo that fails too is named after the write's error. Neither a change that fails nor
// a write that succeeds runs it.
TEST(StoreLockTest, AWriteThatFailsRunsTheUndoUnderTheLock) {
  TempDir dir;
  Store store(dir.path());
  ASSERT_TRUE(store.UpsertProfile(Configured("p"), true).has_value());
  const std::string before = support::ReadFileText(store.Path());
  const std::string write_error = "write config: rename " + store.Path() + ": input/output error";
  struct Case {
    std::string name;
    bool change_fails;
    bool write_fails;
    std::optional<std::string> undo_error;
    std::string error;  // empty: saved
    bool undone;
  };
  const std::vector<Case> cases = {
      {"write fails", false, true, std::nullopt, write_error, true},
      {"write and undo fail", false, true, "undo failed", write_error + ", and undo failed", true},
      {"change fails", true, true, std::nullopt, "no change today", false},
      {"saved", false, false, std::nullopt, "", false},
  };
  const Store::WriteCall failing_rename = [](const std::string& path, std::string_view) {
    return base::Status(base::Fail(base::Error::System("rename", path, EIO)));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store.set_write_call(c.write_fails ? failing_rename : nullptr);
    bool undone = false;
    auto st = store.UpdateProfile(
        "p", false,
        [&](Profile& stored, bool) -> base::Status {
          if (c.change_fails) return base::Fail("no change today");
          stored.Environment = "prod";
          return {};
        },
        [&]() -> base::Status {
          undone = true;
          auto other = base::FileLock::Acquire(store.LockPath(), base::Duration::zero());
          EXPECT_FALSE(other.has_value()) << "the lock is still held";
          if (c.undo_error) return base::Fail(*c.undo_error);
          return {};
        });
    EXPECT_EQ(undone, c.undone);
    if (c.error.empty()) {
      EXPECT_TRUE(st.has_value()) << st.error().text();
      EXPECT_EQ(store.GetProfile("p")->Environment, "prod");
      continue;
    }
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text(), c.error);
    EXPECT_EQ(support::ReadFileText(store.Path()), before);
  }
}

// While another command holds a lock, every save of that file gives up after the wait with an
// error that says so, and neither file changes by a byte. Reads go on.
TEST(StoreLockTest, AHeldLockFailsTheSaveAndChangesNothing) {
  TempDir dir;
  ASSERT_TRUE(Store(dir.path()).UpsertProfile(Configured("p"), true).has_value());
  ASSERT_TRUE(SecretsStore(dir.path()).Set("p.bot.app_secret", "s1").has_value());
  Store store(dir.path(), kShortWait);
  SecretsStore secrets(dir.path(), kShortWait);
  const std::string config_before = support::ReadFileText(store.Path());
  const std::string secrets_before = support::ReadFileText(secrets.Path());
  const std::string held = " is still held by another tolvane command after 50ms; try again";

  struct Case {
    std::string name;
    std::function<base::Status()> save;
    std::string error;
  };
  bool changed = false;
  const std::vector<Case> cases = {
      {"upsert", [&] { return store.UpsertProfile(Configured("q"), true); },
       "lock config: " + store.LockPath() + held},
      {"update",
       [&] {
         return store.UpdateProfile("p", false, [&](Profile&, bool) -> base::Status {
           changed = true;
           return {};
         });
       },
       "lock config: " + store.LockPath() + held},
      {"save",
       [&] {
         File file;
         return store.Save(file);
       },
       "lock config: " + store.LockPath() + held},
      {"secret", [&] { return secrets.Set("q.bot.app_secret", "s2"); },
       "lock secrets: " + secrets.LockPath() + held},
  };
  {
    HeldLock config_lock(store.LockPath());
    HeldLock secrets_lock(secrets.LockPath());
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      auto st = c.save();
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().text(), c.error);
    }
    EXPECT_FALSE(changed) << "nothing is read or changed without the lock";
    EXPECT_EQ(support::ReadFileText(store.Path()), config_before);
    EXPECT_EQ(support::ReadFileText(secrets.Path()), secrets_before);
    EXPECT_TRUE(store.GetProfile("p").has_value());
    EXPECT_EQ(secrets.Get("p.bot.app_secret")->first, "s1");
  }
  // Let go, the same saves go through.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.save().has_value());
  }
  EXPECT_TRUE(changed);
  EXPECT_EQ(secrets.Get("q.bot.app_secret")->first, "s2");
}

TEST(StoreLockTest, LockFilesAre0600AndRegular) {
  TempDir dir;
  const std::string cfg = dir.Join("new/cfg");
  Store store(cfg);
  SecretsStore secrets(cfg);
  ASSERT_TRUE(store.SaveProfile(Configured("p")).has_value());
  ASSERT_TRUE(secrets.Set("p.bot.app_secret", "s").has_value());
  EXPECT_EQ(store.LockPath(), cfg + "/config.json.lock");
  EXPECT_EQ(secrets.LockPath(), cfg + "/secrets.json.lock");
  EXPECT_EQ(support::FileMode(store.LockPath()), 0600u);
  EXPECT_EQ(support::FileMode(secrets.LockPath()), 0600u);
  EXPECT_EQ(support::FileMode(cfg), 0755u);
  EXPECT_EQ(support::FileKind(store.LockPath()), static_cast<mode_t>(S_IFREG));

  // A link is not followed, also to a regular file, and a pipe is not opened.
  struct Case {
    std::string name;
    bool secrets;
    bool fifo;
  };
  const std::vector<Case> cases = {
      {"config link", false, false},
      {"config fifo", false, true},
      {"secrets link", true, false},
      {"secrets fifo", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir other;
    Store s(other.path(), kShortWait);
    SecretsStore x(other.path(), kShortWait);
    const std::string lock = c.secrets ? x.LockPath() : s.LockPath();
    const std::string target = other.WriteFile("target", "kept");
    if (c.fifo) {
      ASSERT_TRUE(support::MakeFifo(lock));
    } else {
      fs::create_symlink("target", lock);
    }
    auto st = c.secrets ? x.Set("p.bot.app_secret", "s") : s.SaveProfile(Configured("p"));
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text(), std::string(c.secrets ? "lock secrets: " : "lock config: ") +
                                     lock + " is " + (c.fifo ? "a named pipe" : "a symbolic link") +
                                     ", not a regular file");
    EXPECT_EQ(support::FileKind(lock), static_cast<mode_t>(c.fifo ? S_IFIFO : S_IFLNK));
    EXPECT_EQ(support::ReadFileText(target), "kept");
    EXPECT_FALSE(fs::exists(c.secrets ? x.Path() : s.Path())) << "nothing was written";
  }
}

// A file system without locks (an NFS mount without a lock service) does not stop a save: it goes
// on as the last writer wins, with one WARN record naming the lock file, for either store and
// either answer the file system gives.
TEST(StoreLockTest, ASaveWhereTheFileSystemHasNoLocksGoesOnWithAWarning) {
  struct Case {
    std::string name;
    int err;
    bool secrets;
  };
  const std::vector<Case> cases = {
      {"config, no locks", ENOLCK, false},
      {"config, not supported", EOPNOTSUPP, false},
      {"secrets, no locks", ENOLCK, true},
      {"secrets, not supported", EOPNOTSUPP, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    base::StringWriter log;
    base::Logger logger(&log);
    Store store(dir.path());
    SecretsStore secrets(dir.path());
    auto no_locks = [&](int, int) {
      errno = c.err;
      return -1;
    };
    store.set_logger(&logger);
    secrets.set_logger(&logger);
    store.set_lock_call(no_locks);
    secrets.set_lock_call(no_locks);

    if (c.secrets) {
      ASSERT_TRUE(secrets.Set("p.bot.app_secret", "s1").has_value());
      EXPECT_EQ(SecretsStore(dir.path()).Get("p.bot.app_secret")->first, "s1");
    } else {
      ASSERT_TRUE(store.UpsertProfile(Configured("p"), true).has_value());
      EXPECT_EQ(Store(dir.path()).GetProfile("p")->Environment, "dev");
    }
    const auto records = support::ParseLogRecords(log.str());
    ASSERT_EQ(records.size(), 1u) << log.str();
    EXPECT_EQ(records[0].level, "WARN");
    EXPECT_EQ(records[0].msg, "file locking not supported; saving without lock");
    EXPECT_EQ(records[0].attrs,
              (std::vector<std::pair<std::string, std::string>>{
                  {"lock_file", c.secrets ? secrets.LockPath() : store.LockPath()}}));
  }
  // Without a logger the save goes on all the same.
  TempDir dir;
  Store store(dir.path());
  store.set_lock_call([](int, int) {
    errno = ENOLCK;
    return -1;
  });
  EXPECT_TRUE(store.UpsertProfile(Configured("p"), true).has_value());
}

// A save waits as long as the documentation says before it gives up.
TEST(StoreLockTest, TheDefaultWaitIsTenSeconds) {
  TempDir dir;
  EXPECT_EQ(Store(dir.path()).lock_wait(), std::chrono::seconds(10));
  EXPECT_EQ(SecretsStore(dir.path()).lock_wait(), std::chrono::seconds(10));
}

}  // namespace
}  // namespace tolvane::config
