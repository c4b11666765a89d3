/*
 * Tests the config layer: resolution of the config directory from the environment, parsing of
 * identity kinds, the `Store` that reads and writes `config.json` (including migration of flat
 * legacy keys and strict decode errors), the `SecretsStore` that reads and writes `secrets.json`,
 * and how both stores handle file modes, symlinks and special files. Each test builds its own
 * `TempDir`, and each store is constructed on a directory whose file it reports through `Path()`.
 * Environment variables are process-wide, so tests that change them do so through `ScopedEnv`,
 * which puts them back when it goes out of scope. Expected JSON is compared byte for byte, so the
 * tests pin indentation, key order and escaping as well as content.
 */
#include "config/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace tolvane::config {
namespace {

namespace fs = std::filesystem;

using support::TempDir;

// Creates any missing parent directories first, so a test can write under a directory that does
// not exist yet. The temporary stream truncates any existing file and is closed at the end of the
// statement, so the text is on disk before the caller reads it back.
void WriteText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
}

// Keeps only the permission bits, so a regular file reads as `0600` rather than as its full mode.
// The result of `stat` is ignored: if it fails, `st` stays zeroed and the function returns 0,
// which fails the mode checks instead of crashing. Because `stat` follows symlinks, a link reports
// its target's mode.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// Sets or unsets environment variables for one test and restores them afterwards.
class ScopedEnv {
 public:
  // Records the old value before changing anything, with `nullopt` meaning the variable was unset.
  // A `nullptr` value unsets the variable. Calling `Set` twice for one name records two entries,
  // and the second one holds the value set by the first call.
  void Set(const std::string& name, const char* value) {
    const char* old = ::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value == nullptr) {
      ::unsetenv(name.c_str());
    } else {
      ::setenv(name.c_str(), value, 1);
    }
  }
  // Restores in reverse order, so for a name set twice the original value is applied last and
  // wins. For example, HOME=/h, then `Set("HOME", "a")`, then `Set("HOME", "b")` ends with
  // HOME=/h.
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  // Pairs of variable name and prior value, in the order `Set` was called.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(ConfigDirTest, Resolution) {
  TempDir home;
  struct Case {
    const char* tolvane;
    const char* movrik;
    std::vector<std::string> existing;  // entries made in home
    // For example, with home at /tmp/x, "~/.movrik" becomes "/tmp/x/.movrik" in the loop below.
    std::string want;                   // "~" stands for home
  };
  // Covers each resolution step in turn. The `TOLVANE` value is used verbatim, trailing space and
  // relative path included. An empty `TOLVANE` falls through to `MOVRIK`. `TOLVANE` beats
  // `MOVRIK`. With neither variable set, an existing `.movrik` is chosen only when `.tolvane` does
  // not also exist, and `.tolvane` is the answer when neither exists.
  std::vector<Case> cases = {
      {"rel/dir ", nullptr, {}, "rel/dir "},
      {"", "/m", {}, "/m"},
      {"/t", "/m", {}, "/t"},
      {nullptr, nullptr, {}, "~/.tolvane"},
      {nullptr, nullptr, {".movrik"}, "~/.movrik"},
      {nullptr, nullptr, {".movrik", ".tolvane"}, "~/.tolvane"},
  };
  for (const Case& c : cases) {
    // Both directories are cleared on every pass, because the expected answer depends on exactly
    // which of them exist.
    fs::remove_all(home.Join(".tolvane"));
    fs::remove_all(home.Join(".movrik"));
    for (const auto& e : c.existing) fs::create_directory(home.Join(e));
    // Declared inside the loop so that each case's variables are restored before the next case
    // sets its own.
    ScopedEnv env;
    env.Set("TOLVANE_CONFIG_DIR", c.tolvane);
    env.Set("MOVRIK_CONFIG_DIR", c.movrik);
    env.Set("HOME", home.path().c_str());
    auto dir = DefaultDir();
    ASSERT_TRUE(dir.has_value()) << dir.error().text();
    std::string want = c.want;
    if (want.starts_with("~")) want = home.path() + want.substr(1);
    EXPECT_EQ(*dir, want);
  }
  // With no override and no directory present, resolution must still succeed and must not create
  // `.tolvane` as a side effect.
  fs::remove_all(home.Join(".tolvane"));
  fs::remove_all(home.Join(".movrik"));
  ScopedEnv env;
  env.Set("TOLVANE_CONFIG_DIR", nullptr);
  env.Set("MOVRIK_CONFIG_DIR", nullptr);
  env.Set("HOME", home.path().c_str());
  ASSERT_TRUE(DefaultDir().has_value());
  EXPECT_FALSE(fs::exists(home.Join(".tolvane"))) << "resolution must create nothing";
}

TEST(ConfigDirTest, NoHomeFails) {
  ScopedEnv env;
  env.Set("TOLVANE_CONFIG_DIR", nullptr);
  env.Set("MOVRIK_CONFIG_DIR", nullptr);
  // With no override and no HOME, there is nothing to resolve from, so the call must fail with an
  // error prefixed by its context.
  env.Set("HOME", nullptr);
  auto dir = DefaultDir();
  ASSERT_FALSE(dir.has_value());
  EXPECT_TRUE(dir.error().text().starts_with("resolve user home: ")) << dir.error().text();
}

TEST(ParseIdentityKindTest, Table) {
  struct Case {
    std::string in;
    std::string want;
    std::string err;
  };
  // Input is trimmed and lowercased before matching, and empty means `user`. The error quotes the
  // input exactly as given, spaces and case kept, as the " Robot " case shows.
  std::vector<Case> cases = {
      {"", "user", ""},
      {"  BOT ", "bot", ""},
      {"user", "user", ""},
      {"robot", "", "unsupported identity \"robot\""},
      {" Robot ", "", "unsupported identity \" Robot \""},
  };
  for (const Case& c : cases) {
    auto got = ParseIdentityKind(c.in);
    if (c.err.empty()) {
      ASSERT_TRUE(got.has_value()) << c.in;
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value()) << c.in;
      EXPECT_EQ(got.error().text(), c.err);
    }
  }
  // A bot secret key is the profile name followed by ".bot.app_secret".
  EXPECT_EQ(BotSecretKey("prod"), "prod.bot.app_secret");
}

TEST(StoreTest, MissingFileMeansNoProfiles) {
  TempDir dir;
  Store store(dir.Join("cfg"));
  auto file = store.Load();
  ASSERT_TRUE(file.has_value());
  // A missing file is not an error; it loads as an empty document.
  EXPECT_TRUE(file->Profiles.empty());
  EXPECT_EQ(file->CurrentProfile, "");
  auto p = store.GetProfile("");
  ASSERT_FALSE(p.has_value());
  // With no current profile, `GetProfile("")` looks up the empty name and reports it as not found.
  EXPECT_EQ(p.error().text(), "profile \"\" not found");
  EXPECT_EQ(store.GetProfile("x").error().text(), "profile \"x\" not found");
}

TEST(StoreTest, WritesTheDocumentByteForByte) {
  TempDir dir;
  Store store(dir.Join("cfg"));
  Profile p;
  p.Name = "dev";
  p.Environment = "dev";
  p.OpenPlatformBaseURL = "https://open.example.test";
  p.AuthorizationServerMetadataURL =
      "https://auth.example.test/.well-known/oauth-authorization-server";
  p.Scopes = std::vector<std::string>{"contract:read", "a<b"};
  p.BusinessType = "contract";
  p.Identities.User.ClientID = "cid";
  p.Identities.User.RedirectURL = "http://127.0.0.1:8000/callback";
  // The expected text shows how this time is written: 500000000 appears as ".5" and 3600 as
  // "+01:00". The third token field is empty and is left out of the output.
  p.Identities.User.Token =
      Token{"at", "Bearer", "", "rt", base::Time::FromCivil(2026, 1, 2, 3, 4, 5, 500000000, 3600)};
  p.Identities.Bot.ConfiguredAt = base::Time::FromCivil(2026, 1, 2, 3, 4, 5);
  // Passing true makes the upserted profile the current one, as `UpsertProfile` is also shown
  // doing below.
  ASSERT_TRUE(store.UpsertProfile(p, true).has_value());
  const std::string want = R"({
  "current_profile": "dev",
  "profiles": {
    "dev": {
      "name": "dev",
      "environment": "dev",
      "open_platform_base_url": "https://open.example.test",
      "protected_resource_metadata_url": "",
      "authorization_server_metadata_url": "https://auth.example.test/.well-known/oauth-authorization-server",
      "resource": "",
      "scopes": [
        "contract:read",
        "a\u003cb"
      ],
      "business_type": "contract",
      "client_name": "tolvane",
      "default_identity": "user",
      "identities": {
        "user": {
          "client_id": "cid",
          "redirect_url": "http://127.0.0.1:8000/callback",
          "token": {
            "access_token": "at",
            "token_type": "Bearer",
            "refresh_token": "rt",
            "expiry": "2026-01-02T03:04:05.5+01:00"
          }
        },
        "bot": {
          "configured_at": "2026-01-02T03:04:05Z"
        }
      }
    }
  }
}
)";
  EXPECT_EQ(support::ReadFileText(store.Path()), want);
  // Written with owner-only permissions, since the file carries tokens.
  EXPECT_EQ(ModeOf(store.Path()), 0600u);

  // Reading and saving again changes nothing.
  auto file = store.Load();
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(store.Save(*file).has_value());
  EXPECT_EQ(support::ReadFileText(store.Path()), want);
}

TEST(StoreTest, EmptyProfileWritesNullScopesAndZeroTimes) {
  TempDir dir;
  Store store(dir.path());
  Profile p;
  p.Name = "p";
  // The token has a zero expiry, and the profile leaves scopes unset, so the file must show null
  // for scopes and the zero time for every unset time.
  p.Identities.Bot.Token = Token{"t", "", "", "", {}};
  ASSERT_TRUE(store.SaveProfile(p).has_value());
  std::string text = support::ReadFileText(store.Path());
  EXPECT_NE(text.find("\"scopes\": null"), std::string::npos) << text;
  EXPECT_NE(text.find("\"configured_at\": \"0001-01-01T00:00:00Z\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"expiry\": \"0001-01-01T00:00:00Z\""), std::string::npos) << text;
  // A user identity with nothing set is still written, as an empty object.
  EXPECT_NE(text.find("\"user\": {}"), std::string::npos) << text;
  auto got = store.GetProfile("p");
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(got->Identities.Bot.Token.has_value());
  EXPECT_FALSE(got->Identities.Bot.Token->Expired(base::Time::Now()))
      << "zero expiry never expires";
  // Unset scopes come back unset, not as an empty list, after a round trip.
  EXPECT_FALSE(got->Scopes.has_value());
}

TEST(StoreTest, MigratesFlatUserKeys) {
  TempDir dir;
  Store store(dir.path());
  // Legacy layout: the user identity fields sit flat on the profile, while one nested
  // `token_endpoint` is also present. The "other" profile carries an unknown key and an
  // unsupported identity to show that neither stops the load.
  WriteText(store.Path(), R"({"current_profile":"old","profiles":{
    "old":{"name":"old","client_name":"movrik","client_id":"flat-id",
      "authorization_endpoint":"https://a","token_endpoint":"https://t",
      "registration_endpoint":"https://r","redirect_url":"http://127.0.0.1:8000/callback",
      "token":{"access_token":"flat-token","token_type":"Bearer","expiry":"2030-01-01T00:00:00Z"},
      "identities":{"user":{"token_endpoint":"https://nested"}}},
    "other":{"name":"other","client_name":"Movrik","default_identity":"robot","unknown":[1,2]}}})");
  auto p = store.GetProfile("");
  ASSERT_TRUE(p.has_value()) << p.error().text();
  const UserIdentity& u = p->Identities.User;
  EXPECT_EQ(u.ClientID, "flat-id");
  EXPECT_EQ(u.AuthorizationEndpoint, "https://a");
  // When a nested value and a flat value are both present, the nested one wins.
  EXPECT_EQ(u.TokenEndpoint, "https://nested");
  EXPECT_EQ(u.RegistrationEndpoint, "https://r");
  ASSERT_TRUE(u.Token.has_value());
  EXPECT_EQ(u.Token->AccessToken, "flat-token");
  // The lowercase legacy client name is rewritten to the default, but the capitalised "Movrik" in
  // the next profile is kept, so the match is exact and case-sensitive.
  EXPECT_EQ(p->ClientName, "tolvane");
  EXPECT_EQ(p->DefaultIdentity, "user");

  auto other = store.GetProfile("other");
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->ClientName, "Movrik");
  // Decoding keeps an unsupported `default_identity` as written; only an absent one becomes
  // "user".
  EXPECT_EQ(other->DefaultIdentity, "robot");

  // Any save rewrites every profile without the flat keys.
  Profile fresh;
  fresh.Name = "fresh";
  ASSERT_TRUE(store.SaveProfile(fresh).has_value());
  std::string text = support::ReadFileText(store.Path());
  // The flat layout would put `authorization_endpoint` directly after `client_id` at profile depth
  // (six spaces). Its absence shows the keys moved into the nested user identity.
  EXPECT_EQ(text.find("\"client_id\": \"flat-id\",\n      \"authorization_endpoint\""),
            std::string::npos);
  // The search is case-sensitive, so the kept "Movrik" does not trip it.
  EXPECT_EQ(text.find("movrik"), std::string::npos);
  auto reread = store.GetProfile("old");
  ASSERT_TRUE(reread.has_value());
  EXPECT_EQ(reread->Identities.User.ClientID, "flat-id");
  EXPECT_EQ(reread->Identities.User.TokenEndpoint, "https://nested");
  auto file = store.Load();
  // Saving another profile while one is already current leaves the current profile as it was.
  EXPECT_EQ(file->CurrentProfile, "old");
}

// `SaveProfile` sets the current profile only when none is set. `UpsertProfile` with true always
// switches to the profile it writes.
TEST(StoreTest, UpsertCurrentProfileRules) {
  TempDir dir;
  Store store(dir.path());
  Profile a;
  a.Name = "a";
  Profile b;
  b.Name = "b";
  ASSERT_TRUE(store.SaveProfile(a).has_value());
  EXPECT_EQ(store.Load()->CurrentProfile, "a")
      << "no current profile: the saved one becomes current";
  ASSERT_TRUE(store.SaveProfile(b).has_value());
  EXPECT_EQ(store.Load()->CurrentProfile, "a");
  ASSERT_TRUE(store.UpsertProfile(b, true).has_value());
  EXPECT_EQ(store.Load()->CurrentProfile, "b");
}

TEST(StoreTest, ProfileIsSavedBackUnderItsKey) {
  TempDir dir;
  Store store(dir.path());
  // The map key and the profile's inner name disagree on purpose.
  WriteText(store.Path(),
            R"({"current_profile":"key","profiles":{"key":{"name":"inner","environment":"dev"}}})");
  EXPECT_EQ(store.Load()->Profiles.at("key").Name, "inner") << "the file is read as it is";
  // Both the lookup by key and the lookup by current profile ("") must report the key as the name,
  // and saving the result must overwrite the same entry.
  for (const char* asked : {"key", ""}) {
    auto p = store.GetProfile(asked);
    ASSERT_TRUE(p.has_value()) << asked;
    EXPECT_EQ(p->Name, "key");
    EXPECT_EQ(p->Environment, "dev");
    ASSERT_TRUE(store.SaveProfile(*p).has_value());
    auto file = store.Load();
    ASSERT_EQ(file->Profiles.size(), 1u) << "no second entry under the inner name";
    EXPECT_EQ(file->Profiles.at("key").Name, "key");
  }
  // After the saves, no entry answers to the old inner name; `second` is the found flag.
  EXPECT_FALSE(store.LookupProfile("inner")->second);
}

TEST(StoreTest, DecodeErrors) {
  TempDir dir;
  Store store(dir.path());
  struct Case {
    std::string text;
    std::string prefix;
  };
  // Unlike a missing file, empty text is a decode error. A profile that fails to decode is named
  // by its key.
  std::vector<Case> cases = {
      {"", "decode config: "},
      {"[1]", "decode config: "},
      {R"({"profiles":{"bad":{"name":3}}})", "decode profile \"bad\": "},
      {R"({"profiles":{"bad":{"identities":{"bot":{"configured_at":"yesterday"}}}}})",
       "decode profile \"bad\": "},
  };
  for (const Case& c : cases) {
    WriteText(store.Path(), c.text);
    auto file = store.Load();
    ASSERT_FALSE(file.has_value()) << c.text;
    EXPECT_TRUE(file.error().text().starts_with(c.prefix)) << file.error().text();
    // A failed load changes nothing on disk, also through an upsert.
    Profile p;
    p.Name = "x";
    // `SaveProfile` loads before writing, so a document it cannot decode blocks the save. The file
    // must keep its exact bytes rather than be overwritten with a fresh document.
    EXPECT_FALSE(store.SaveProfile(p).has_value());
    EXPECT_EQ(support::ReadFileText(store.Path()), c.text);
  }
}

// Each field names itself in an error, under the file's or the profile's context, whatever
// depth it sits at.
TEST(DecodeFileTest, FieldErrorsNameTheField) {
  // Taken from the time parser itself, so this test does not hardcode the parser's own message.
  const std::string bad_time = base::Time::ParseRFC3339("yesterday").error().text();
  struct Case {
    std::string text;
    std::string error;
  };
  // Only the innermost field is named, not its path, under either the file context or the profile
  // context. The last case shows that a flat legacy `token` at profile level is checked as
  // strictly as a nested one.
  const Case cases[] = {
      {"[1]", "decode config: expected a JSON object"},
      {R"({"current_profile":1})", R"(decode config: field "current_profile": expected string)"},
      {R"({"profiles":[]})", R"(decode config: field "profiles": expected object)"},
      {R"({"profiles":{"p":true}})", R"(decode profile "p": expected a JSON object)"},
      {R"({"profiles":{"p":{"scopes":"a"}}})",
       R"(decode profile "p": field "scopes": expected array of strings)"},
      {R"({"profiles":{"p":{"scopes":["a",2]}}})",
       R"(decode profile "p": field "scopes": expected array of strings)"},
      {R"({"profiles":{"p":{"identities":{"bot":[]}}}})",
       R"(decode profile "p": field "bot": expected object)"},
      {R"({"profiles":{"p":{"identities":{"user":{"token":{"expiry":1}}}}}})",
       R"(decode profile "p": field "expiry": expected string)"},
      {R"({"profiles":{"p":{"identities":{"bot":{"configured_at":"yesterday"}}}}})",
       R"(decode profile "p": field "configured_at": )" + bad_time},
      {R"({"profiles":{"p":{"token":{"access_token":false}}}})",
       R"(decode profile "p": field "access_token": expected string)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto file = DecodeFile(c.text);
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().text(), c.error);
  }

  // Null reads as empty, a null scope too; an empty list of scopes stays apart from none.
  auto file = DecodeFile(R"({"current_profile":null,"profiles":{
      "holes":{"scopes":["a",null],"identities":{"user":null,"bot":{"token":{}}}},
      "none":{"scopes":[]},"nulls":null}})");
  ASSERT_TRUE(file.has_value()) << file.error().text();
  EXPECT_EQ(file->CurrentProfile, "");
  const Profile& holes = file->Profiles.at("holes");
  EXPECT_EQ(holes.Scopes, (std::vector<std::string>{"a", ""}));
  EXPECT_FALSE(holes.Identities.User.Token.has_value());
  ASSERT_TRUE(holes.Identities.Bot.Token.has_value());
  EXPECT_TRUE(holes.Identities.Bot.Token->Expiry.IsZero());
  EXPECT_EQ(file->Profiles.at("none").Scopes, std::vector<std::string>{});
  EXPECT_FALSE(file->Profiles.at("nulls").Scopes.has_value());
  EXPECT_EQ(file->Profiles.at("nulls").DefaultIdentity, "user");
}

TEST(SecretsStoreTest, DecodeErrorsNameTheField) {
  TempDir dir;
  SecretsStore secrets(dir.path());
  struct Case {
    std::string text;
    std::string error;
  };
  // Unlike the config decoder, secrets errors nest the context, naming both the "secrets" field
  // and the key inside it.
  const Case cases[] = {
      {"[]", "decode secrets: expected a JSON object"},
      {R"({"secrets":"s"})", R"(decode secrets: field "secrets": expected object)"},
      {R"({"secrets":{"a":"1","p.bot.app_secret":7}})",
       R"(decode secrets: field "secrets": field "p.bot.app_secret": expected string)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WriteText(secrets.Path(), c.text);
    auto got = secrets.Get("a");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(), c.error);
  }
  // A null secret reads as present with an empty value, giving the pair ("", true), not as
  // missing.
  WriteText(secrets.Path(), R"({"secrets":{"a":null}})");
  auto got = secrets.Get("a");
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(*got, (std::pair<std::string, bool>("", true)));
}

TEST(StoreTest, RewriteKeepsMode0600) {
  TempDir dir;
  Store store(dir.path());
  WriteText(store.Path(), R"({"profiles":{}})");
  ::chmod(store.Path().c_str(), 0644);
  Profile p;
  p.Name = "x";
  ASSERT_TRUE(store.SaveProfile(p).has_value());
  EXPECT_EQ(ModeOf(store.Path()), 0600u);
  // Nothing but config.json and its lock file is left in the directory.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  // The lock file remains after the save, and no temporary file is left behind.
  EXPECT_EQ(names, (std::vector<std::string>{"config.json", "config.json.lock"}));
}

// A token expires only once the given time is strictly past its expiry: equal is still valid, one
// second later is expired. A default token has a zero expiry and never expires.
TEST(TokenTest, ExpiryIsStrict) {
  base::Time now = base::Time::Now();
  Token t{"a", "b", "", "", now};
  EXPECT_FALSE(t.Expired(now));
  EXPECT_TRUE(t.Expired(now.AddSeconds(1)));
  EXPECT_FALSE(Token{}.Expired(now));
}

TEST(SecretsStoreTest, GetAndSet) {
  TempDir dir;
  // Neither the directory nor its parent exists yet.
  SecretsStore secrets(dir.Join("new/cfg"));
  auto missing = secrets.Get("a");
  ASSERT_TRUE(missing.has_value());
  // A missing file reads as "not found", not as an error.
  EXPECT_FALSE(missing->second);
  ASSERT_TRUE(secrets.Set("p.bot.app_secret", "s3cret").has_value());
  ASSERT_TRUE(secrets.Set("a", "1").has_value());
  EXPECT_EQ(ModeOf(secrets.Path()), 0600u);
  // Keys are written in sorted order, not insertion order: "a" precedes "p.bot.app_secret"
  // although it was set second.
  EXPECT_EQ(
      support::ReadFileText(secrets.Path()),
      "{\n  \"secrets\": {\n    \"a\": \"1\",\n    \"p.bot.app_secret\": \"s3cret\"\n  }\n}\n");
  auto got = secrets.Get("p.bot.app_secret");
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->second);
  EXPECT_EQ(got->first, "s3cret");

  WriteText(secrets.Path(), "{}");
  // A document without a `secrets` object holds no keys, while empty text is a decode error.
  EXPECT_FALSE(secrets.Get("a")->second);
  WriteText(secrets.Path(), "");
  auto bad = secrets.Get("a");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().text().starts_with("decode secrets: "));
}

// Replace answers what the key held, so that it can be put back: a value, or none, which removes
// the key again. The other keys stay as the file holds them.
TEST(SecretsStoreTest, ReplaceAnswersWhatItReplaced) {
  TempDir dir;
  SecretsStore secrets(dir.path());
  ASSERT_TRUE(secrets.Set("a", "1").has_value());
  auto added = secrets.Replace("p.bot.app_secret", "new-1");
  ASSERT_TRUE(added.has_value()) << added.error().text();
  // `nullopt` means the key did not exist before, so undoing this call means removing the key.
  EXPECT_EQ(*added, std::nullopt);
  auto replaced = secrets.Replace("p.bot.app_secret", "new-2");
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(*replaced, "new-1");
  // A second instance adds "b" behind `secrets`' back. The later output still holds "b", which
  // shows that `Replace` rereads the file on each call instead of keeping a copy in memory.
  ASSERT_TRUE(SecretsStore(dir.path()).Set("b", "2").has_value());
  auto removed = secrets.Replace("p.bot.app_secret", std::nullopt);
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(*removed, "new-2");
  EXPECT_EQ(support::ReadFileText(secrets.Path()),
            "{\n  \"secrets\": {\n    \"a\": \"1\",\n    \"b\": \"2\"\n  }\n}\n");
  // Removing a key that is already gone succeeds and reports `nullopt`.
  auto absent = secrets.Replace("p.bot.app_secret", std::nullopt);
  ASSERT_TRUE(absent.has_value());
  EXPECT_EQ(*absent, std::nullopt);
  EXPECT_FALSE(secrets.Get("p.bot.app_secret")->second);
}

// Dotfile managers keep both files in a repository and link them into the directory.
TEST(StoresTest, LinkedFilesAreSavedThroughTheLink) {
  TempDir dir;
  const std::string cfg = dir.Join("cfg");
  WriteText(dir.Join("dotfiles/config.json"), R"({"profiles":{}})");
  WriteText(dir.Join("dotfiles/secrets.json"), R"({"secrets":{}})");
  fs::create_directories(cfg);
  // One link is relative and the other absolute, so both forms are resolved when saving.
  fs::create_symlink("../dotfiles/config.json", cfg + "/config.json");
  fs::create_symlink(dir.Join("dotfiles/secrets.json"), cfg + "/secrets.json");

  Store store(cfg);
  Profile p;
  p.Name = "linked";
  ASSERT_TRUE(store.UpsertProfile(p, true).has_value());
  SecretsStore secrets(cfg);
  ASSERT_TRUE(secrets.Set("linked.bot.app_secret", "s").has_value());

  for (const char* name : {"config.json", "secrets.json"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(fs::is_symlink(cfg + "/" + name));
    // The link itself must survive, and the mode change lands on the target, since `ModeOf`
    // follows the link.
    EXPECT_EQ(ModeOf(dir.Join(std::string("dotfiles/") + name)), 0600u);
  }
  EXPECT_EQ(store.GetProfile("linked")->Name, "linked");
  EXPECT_NE(support::ReadFileText(dir.Join("dotfiles/config.json"))
                .find("\"current_profile\": \"linked\""),
            std::string::npos);
  EXPECT_EQ(secrets.Get("linked.bot.app_secret")->first, "s");
}

TEST(StoresTest, FilesThatAreNotRegularAreRefused) {
  TempDir dir;
  Store store(dir.path());
  SecretsStore secrets(dir.path());
  // The config path is a pipe itself, while the secrets path is a symlink to a socket. In both
  // cases the error names the path the store was given and the kind of the final target.
  ASSERT_TRUE(support::MakeFifo(store.Path()));
  ASSERT_TRUE(support::MakeUnixSocket(dir.Join("sock")));
  fs::create_symlink("sock", secrets.Path());
  auto load = store.Load();
  ASSERT_FALSE(load.has_value());
  EXPECT_EQ(load.error().text(),
            "read config: " + store.Path() + " is a named pipe, not a regular file");
  auto get = secrets.Get("a");
  ASSERT_FALSE(get.has_value());
  EXPECT_EQ(get.error().text(),
            "read secrets: " + secrets.Path() + " is a socket, not a regular file");
}

// Neither store puts a file in the place of a pipe or a socket that its file links to: the save
// is refused and what stood there stays.
TEST(StoresTest, SavesNeverReplaceWhatIsNotARegularFile) {
  struct Kind {
    std::string name;
    // Creates the special file at the given path and returns whether that succeeded.
    bool (*make)(const std::string&);
    // File type bits that the special file must still have at the end.
    mode_t kind;
    std::string what;
  };
  const std::vector<Kind> kinds = {
      {"fifo", support::MakeFifo, S_IFIFO, "a named pipe"},
      {"socket", support::MakeUnixSocket, S_IFSOCK, "a socket"},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    TempDir dir;
    const std::string special = dir.Join("special");
    ASSERT_TRUE(k.make(special));
    Store store(dir.path());
    SecretsStore secrets(dir.path());
    fs::create_symlink("special", store.Path());
    fs::create_symlink(special, secrets.Path());
    const std::string refused = " is " + k.what + ", not a regular file";

    // `Save` takes a whole document, so it does not read first; its refusal carries the "write
    // config" context.
    File file;
    Profile p;
    p.Name = "p";
    file.Profiles["p"] = p;
    auto saved = store.Save(file);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().text(), "write config: " + store.Path() + refused);
    // Set reads the file first, and that read is refused the same way.
    auto set = secrets.Set("p.bot.app_secret", "s");
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error().text(), "read secrets: " + secrets.Path() + refused);

    // The special file is untouched and keeps its type.
    EXPECT_EQ(support::FileKind(special), k.kind);
    EXPECT_TRUE(fs::is_symlink(store.Path()));
    EXPECT_TRUE(fs::is_symlink(secrets.Path()));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    // Lock files are created even for refused saves, and nothing else is left behind.
    EXPECT_EQ(names, (std::vector<std::string>{"config.json", "config.json.lock", "secrets.json",
                                               "secrets.json.lock", "special"}));
  }
}

}  // namespace
}  // namespace tolvane::config
