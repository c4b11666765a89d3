/*
 * Reads and writes the profile file and the secrets file of one config directory. DecodeFile turns
 * the JSON document into a File of named Profiles, folding older flat user keys into the nested
 * user identity; EncodeFile writes it back with defaults applied. Store and SecretsStore each load
 * their own file, and each change takes a lock through SaveLock, reads the file again under it,
 * applies the change and replaces the file atomically with mode 0600. LookupProfile and GetProfile
 * hand profiles out under the key they are stored by.
 */
#include "config/config.h"

#include "base/env.h"
#include "base/files.h"
#include "base/json.h"
#include "base/secret.h"
#include "base/text.h"

namespace tolvane::config {

namespace json = base::json;

namespace {

constexpr const char* kConfigFileName = "config.json";
constexpr const char* kSecretsFileName = "secrets.json";
constexpr const char* kLockSuffix = ".lock";

// ---- reading typed records: unknown keys are ignored and null reads as empty ----

base::Status readToken(const json::Object& parent, std::string_view key,
                       std::optional<Token>& out) {
  const json::Object* o = nullptr;
  // A missing or null token object leaves out as it was; st is returned whether or not it holds an
  // error.
  if (auto st = json::ReadField(parent, key, o); !st || o == nullptr) return st;
  Token t;
  for (auto [name, field] :
       {std::pair{"access_token", &t.AccessToken}, std::pair{"token_type", &t.TokenType},
        std::pair{"scope", &t.Scope}, std::pair{"refresh_token", &t.RefreshToken}}) {
    // The first field whose read fails ends the decode with that error.
    if (auto st = json::ReadField(*o, name, *field); !st) return st;
  }
  if (auto st = json::ReadField(*o, "expiry", t.Expiry); !st) return st;
  // out is assigned only after every field has been read, so a partly read token is never stored.
  out = std::move(t);
  return {};
}

base::Status decodeUser(const json::Object& o, UserIdentity& u) {
  for (auto [key, field] : {std::pair{"client_id", &u.ClientID},
                            std::pair{"authorization_endpoint", &u.AuthorizationEndpoint},
                            std::pair{"token_endpoint", &u.TokenEndpoint},
                            std::pair{"registration_endpoint", &u.RegistrationEndpoint},
                            std::pair{"redirect_url", &u.RedirectURL}}) {
    if (auto st = json::ReadField(o, key, *field); !st) return st;
  }
  return readToken(o, "token", u.Token);
}

base::Status decodeBot(const json::Object& o, BotIdentity& b) {
  for (auto [key, field] : {std::pair{"auth_mode", &b.AuthMode}, std::pair{"app_id", &b.AppID},
                            std::pair{"secret_ref", &b.SecretRef}}) {
    if (auto st = json::ReadField(o, key, *field); !st) return st;
  }
  if (auto st = json::ReadField(o, "configured_at", b.ConfiguredAt); !st) return st;
  return readToken(o, "token", b.Token);
}

// One profile, with the flat user-identity keys of the older layout moved into the nested user
// identity where that is empty.
base::Result<Profile> decodeProfile(const json::Value& value) {
  Profile p;
  auto record = json::RecordObject(value);
  if (!record) return base::Fail(record.error());
  if (*record == nullptr) {
    // A null record yields a profile holding only the defaults.
    p.ensureDefaults();
    return p;
  }
  const json::Object& o = **record;
  for (auto [key, field] :
       {std::pair{"name", &p.Name}, std::pair{"environment", &p.Environment},
        std::pair{"open_platform_base_url", &p.OpenPlatformBaseURL},
        std::pair{"bot_token_endpoint", &p.BotTokenEndpoint},
        std::pair{"protected_resource_metadata_url", &p.ProtectedResourceMetadataURL},
        std::pair{"authorization_server_metadata_url", &p.AuthorizationServerMetadataURL},
        std::pair{"resource", &p.Resource}, std::pair{"business_type", &p.BusinessType},
        std::pair{"client_name", &p.ClientName},
        std::pair{"default_identity", &p.DefaultIdentity}}) {
    if (auto st = json::ReadField(o, key, *field); !st) return base::Fail(st.error());
  }
  if (auto st = json::ReadField(o, "scopes", p.Scopes, json::NullItem::kEmpty); !st) {
    return base::Fail(st.error());
  }
  // The nested identities object is optional, and so is each of its user and bot entries.
  const json::Object* identities = nullptr;
  if (auto st = json::ReadField(o, "identities", identities); !st) return base::Fail(st.error());
  if (identities != nullptr) {
    const json::Object* user = nullptr;
    if (auto st = json::ReadField(*identities, "user", user); !st) return base::Fail(st.error());
    if (user != nullptr) {
      if (auto st = decodeUser(*user, p.Identities.User); !st) return base::Fail(st.error());
    }
    const json::Object* bot = nullptr;
    if (auto st = json::ReadField(*identities, "bot", bot); !st) return base::Fail(st.error());
    if (bot != nullptr) {
      if (auto st = decodeBot(*bot, p.Identities.Bot); !st) return base::Fail(st.error());
    }
  }

  // The older layout kept the user identity's settings at the top level of the profile.
  UserIdentity flat;
  // The flat keys go through the same reader as the nested user, so a flat key that fails to read
  // fails the whole profile even when the nested identity is complete.
  if (auto st = decodeUser(o, flat); !st) return base::Fail(st.error());
  UserIdentity& user = p.Identities.User;
  // Each field falls back on its own; e.g. a nested client_id plus only a flat token_endpoint
  // keeps the nested id and takes the flat endpoint.
  if (user.AuthorizationEndpoint.empty()) user.AuthorizationEndpoint = flat.AuthorizationEndpoint;
  if (user.TokenEndpoint.empty()) user.TokenEndpoint = flat.TokenEndpoint;
  if (user.RegistrationEndpoint.empty()) user.RegistrationEndpoint = flat.RegistrationEndpoint;
  if (user.RedirectURL.empty()) user.RedirectURL = flat.RedirectURL;
  if (user.ClientID.empty()) user.ClientID = flat.ClientID;
  // A nested token wins over a flat one whenever it is present.
  if (!user.Token && flat.Token) user.Token = flat.Token;

  // Defaults are applied only after both layouts are merged.
  p.ensureDefaults();
  return p;
}

// ---- writing, in declared key order ----

void setIfNotEmpty(json::Object& o, const char* key, const std::string& value) {
  if (!value.empty()) o.Set(key, value);
}

json::Value encodeToken(const Token& t) {
  json::Object o;
  o.Set("access_token", t.AccessToken);
  o.Set("token_type", t.TokenType);
  setIfNotEmpty(o, "scope", t.Scope);
  setIfNotEmpty(o, "refresh_token", t.RefreshToken);
  // Expiry is always written, even a zero time, in RFC 3339 with nanoseconds.
  o.Set("expiry", t.Expiry.FormatRFC3339Nano());
  return o;
}

json::Value encodeProfile(const Profile& p) {
  json::Object o;
  o.Set("name", p.Name);
  o.Set("environment", p.Environment);
  setIfNotEmpty(o, "open_platform_base_url", p.OpenPlatformBaseURL);
  setIfNotEmpty(o, "bot_token_endpoint", p.BotTokenEndpoint);
  // These fields are written even when empty, unlike the setIfNotEmpty ones.
  o.Set("protected_resource_metadata_url", p.ProtectedResourceMetadataURL);
  o.Set("authorization_server_metadata_url", p.AuthorizationServerMetadataURL);
  o.Set("resource", p.Resource);
  if (p.Scopes) {
    json::Array scopes;
    for (const std::string& s : *p.Scopes) scopes.emplace_back(s);
    o.Set("scopes", std::move(scopes));
  } else {
    // An unset scopes list is written as null, kept apart from an empty array.
    o.Set("scopes", nullptr);
  }
  o.Set("business_type", p.BusinessType);
  o.Set("client_name", p.ClientName);
  setIfNotEmpty(o, "default_identity", p.DefaultIdentity);

  const UserIdentity& u = p.Identities.User;
  json::Object user;
  setIfNotEmpty(user, "client_id", u.ClientID);
  setIfNotEmpty(user, "authorization_endpoint", u.AuthorizationEndpoint);
  setIfNotEmpty(user, "token_endpoint", u.TokenEndpoint);
  setIfNotEmpty(user, "registration_endpoint", u.RegistrationEndpoint);
  setIfNotEmpty(user, "redirect_url", u.RedirectURL);
  if (u.Token) user.Set("token", encodeToken(*u.Token));

  const BotIdentity& b = p.Identities.Bot;
  json::Object bot;
  setIfNotEmpty(bot, "auth_mode", b.AuthMode);
  setIfNotEmpty(bot, "app_id", b.AppID);
  setIfNotEmpty(bot, "secret_ref", b.SecretRef);
  // configured_at is always written, even as a zero time.
  bot.Set("configured_at", b.ConfiguredAt.FormatRFC3339Nano());
  if (b.Token) bot.Set("token", encodeToken(*b.Token));

  json::Object identities;
  // Both identity objects are always written, even when they hold no keys.
  identities.Set("user", std::move(user));
  identities.Set("bot", std::move(bot));
  o.Set("identities", std::move(identities));
  return o;
}

// Indented by two blanks, map entries in ascending key order, one final newline.
std::string encodeDocument(const json::Value& doc) {
  return json::Write(doc, json::WriteOptions{.indent = true, .sort_keys = false}) + "\n";
}

}  // namespace

bool Token::Expired(const base::Time& now) const {
  // A zero expiry never expires; otherwise the token counts as expired only strictly after Expiry,
  // so at that exact instant it is still valid.
  if (Expiry.IsZero()) return false;
  return now.After(Expiry);
}

void Profile::ensureDefaults() {
  if (DefaultIdentity.empty()) DefaultIdentity = kIdentityUser;
  // A blank ClientName, or one equal to the other literal checked here, is replaced by the
  // program's own name.
  if (ClientName.empty() || ClientName == "movrik") ClientName = "tolvane";
}

base::Result<std::string> DefaultDir() {
  // The two environment variables win in that order; after them an existing ~/.tolvane, then the
  // existing older directory; when neither exists the newer path is returned.
  if (std::string dir = base::Getenv("TOLVANE_CONFIG_DIR"); !dir.empty()) return dir;
  if (std::string dir = base::Getenv("MOVRIK_CONFIG_DIR"); !dir.empty()) return dir;
  auto home = base::UserHomeDir();
  // The home directory only matters, and can only fail, when neither variable is set.
  if (!home) return base::Fail(base::Error::Wrap("resolve user home", home.error()));
  std::string current = base::JoinPath(*home, ".tolvane");
  if (base::Exists(current)) return current;
  std::string older = base::JoinPath(*home, ".movrik");
  if (base::Exists(older)) return older;
  return current;
}

base::Result<IdentityKind> ParseIdentityKind(const std::string& text) {
  std::string kind = base::AsciiLower(base::TrimSpace(text));
  // Blank text means user, so empty input never fails.
  if (kind.empty()) return IdentityKind(kIdentityUser);
  if (kind == kIdentityUser || kind == kIdentityBot) return kind;
  // The error quotes the text as given, untrimmed and in its original case.
  return base::Fail(base::Errorf("unsupported identity {}", base::Quote(text)));
}

std::string BotSecretKey(const std::string& profile_name) {
  // e.g. profile "work" stores its bot secret under "work.bot.app_secret".
  return profile_name + ".bot.app_secret";
}

base::Status CheckStoredTokens(const Profile& profile, const IdentityKind& identity) {
  const std::optional<Token>* token = nullptr;
  if (identity == kIdentityUser) token = &profile.Identities.User.Token;
  if (identity == kIdentityBot) token = &profile.Identities.Bot.Token;
  // An identity other than user or bot, or one with no stored token, passes unchecked.
  if (token == nullptr || !token->has_value()) return {};
  for (auto [what, value] : {std::pair{"access token", &(*token)->AccessToken},
                             std::pair{"refresh token", &(*token)->RefreshToken}}) {
    // Both the access and refresh tokens are length-checked; the first failure gains a hint to log
    // in again for this profile and identity.
    auto st = base::CheckSecretLength(
        fmt::format("{} {} stored in profile {}", identity, what, base::Quote(profile.Name)),
        *value);
    if (!st) {
      return base::Fail(base::Errorf("{}; run `tolvane auth login --profile {} --as {}` again",
                                     st.error().text(), profile.Name, identity));
    }
  }
  return {};
}

// Taken by value because ensureDefaults changes each profile before encoding.
std::string EncodeFile(File file) {
  json::Object doc;
  // current_profile is left out when empty.
  if (!file.CurrentProfile.empty()) doc.Set("current_profile", file.CurrentProfile);
  json::Object profiles;
  for (auto& [name, profile] : file.Profiles) {  // std::map: ascending key order
    profile.ensureDefaults();
    profiles.Set(name, encodeProfile(profile));
  }
  doc.Set("profiles", std::move(profiles));
  return encodeDocument(doc);
}

base::Result<File> DecodeFile(std::string_view text) {
  auto fail = [](base::Error cause) {
    return base::Fail(base::Error::Wrap("decode config", std::move(cause)));
  };
  auto doc = json::Parse(text);
  if (!doc) return fail(doc.error());
  File file;
  auto record = json::RecordObject(*doc);
  if (!record) return fail(record.error());
  // A null document decodes as an empty File.
  if (*record == nullptr) return file;
  if (auto st = json::ReadField(**record, "current_profile", file.CurrentProfile); !st) {
    return fail(st.error());
  }
  const json::Object* profiles = nullptr;
  if (auto st = json::ReadField(**record, "profiles", profiles); !st) return fail(st.error());
  // A missing or null profiles object leaves the File with no profiles.
  if (profiles == nullptr) return file;
  // Each profile is stored under its JSON key whatever name it holds; the first one that fails to
  // decode fails the whole file, named in the error.
  for (const auto& [name, value] : profiles->members()) {
    auto profile = decodeProfile(value);
    if (!profile) {
      return base::Fail(
          base::Error::Wrap(fmt::format("decode profile {}", base::Quote(name)), profile.error()));
    }
    file.Profiles[name] = std::move(*profile);
  }
  return file;
}

// ---- the lock of a save ----

base::Result<base::FileLock> SaveLock::Take(const std::string& dir, const std::string& lock_path,
                                            std::string_view what) const {
  // The directory is created before locking because the lock file lives in it.
  if (auto st = base::MkdirAll(dir, 0755); !st) {
    return base::Fail(base::Error::Wrap(fmt::format("create {} dir", what), st.error()));
  }
  auto lock = base::FileLock::Acquire(lock_path, wait, call);
  if (!lock) return base::Fail(base::Error::Wrap(fmt::format("lock {}", what), lock.error()));
  // A lock that could not be held is not an error; the save goes on, with a warning only when a
  // logger is set.
  if (!lock->held() && logger != nullptr) {
    logger->Warn("file locking not supported; saving without lock", {{"lock_file", lock_path}});
  }
  return lock;
}

// ---- profile store ----

std::string Store::Path() const { return base::JoinPath(dir_, kConfigFileName); }

base::Result<File> Store::Load() const {
  auto data = base::ReadRegularFile(Path());
  if (!data) {
    // A missing file is an empty configuration; any other read error fails.
    if (data.error().IsNotExist()) return File{};
    return base::Fail(base::Error::Wrap("read config", data.error()));
  }
  return DecodeFile(*data);
}

std::string Store::LockPath() const { return Path() + kLockSuffix; }

base::Status Store::Save(File& file) const {
  auto lock = lock_.Take(dir_, LockPath(), "config");
  if (!lock) return base::Fail(lock.error());
  // Save does not read the file again; the given File replaces the stored one whole.
  return write(file);
}

base::Status Store::write(File& file) const {
  // Defaults are applied in place, so the caller's File changes too.
  for (auto& [name, profile] : file.Profiles) profile.ensureDefaults();
  std::string data = EncodeFile(file);
  // Written through a temporary file and renamed, always 0600: a crash or a full disk must never
  // truncate the file and lose every profile.
  auto st = write_call_ ? write_call_(Path(), data) : base::WriteFileAtomic(Path(), data, 0600);
  if (!st) {
    return base::Fail(base::Error::Wrap("write config", st.error()));
  }
  return {};
}

base::Status Store::UpdateProfile(const std::string& name, bool make_current,
                                  const ProfileChange& change,
                                  const std::function<base::Status()>& undo) const {
  auto lock = lock_.Take(dir_, LockPath(), "config");
  if (!lock) return base::Fail(lock.error());
  // Read again under the lock: what another command saved since this one read the file stays.
  auto file = Load();
  if (!file) return base::Fail(file.error());
  auto it = file->Profiles.find(name);
  const bool found = it != file->Profiles.end();
  // A profile not yet stored starts empty, and found tells the change which case it got.
  Profile profile = found ? it->second : Profile{};
  profile.Name = name;  // the key it is stored under, as LookupProfile hands it out
  profile.ensureDefaults();
  // A failing change returns before anything is written, and undo is not run.
  if (auto st = change(profile, found); !st) return st;
  file->Profiles[name] = std::move(profile);
  // The first profile saved becomes current even without make_current.
  if (make_current || file->CurrentProfile.empty()) file->CurrentProfile = name;
  auto written = write(*file);
  // Success, or a failure with no undo, returns write's result; otherwise undo runs, and if it
  // fails both texts are joined as "<write error>, and <undo error>".
  if (written || !undo) return written;
  if (auto undone = undo(); !undone) {
    return base::Fail(base::Errorf("{}, and {}", written.error().text(), undone.error().text()));
  }
  // When undo succeeds, the write error is still returned.
  return written;
}

base::Status Store::UpsertProfile(Profile profile, bool make_current) const {
  const std::string name = profile.Name;
  // The stored profile, found or not, is replaced whole under the profile's own Name.
  return UpdateProfile(name, make_current, [&](Profile& stored, bool) -> base::Status {
    stored = std::move(profile);
    return {};
  });
}

base::Result<std::pair<Profile, bool>> Store::LookupProfile(const std::string& name) const {
  auto file = Load();
  if (!file) return base::Fail(file.error());
  // An empty name looks up the current profile's key.
  std::string key = name.empty() ? file->CurrentProfile : name;
  auto it = file->Profiles.find(key);
  // A missing profile is not an error here: an empty Profile with false.
  if (it == file->Profiles.end()) return std::pair<Profile, bool>(Profile{}, false);
  Profile p = it->second;
  // The profile is handed out under the key it was found by, so that saving it back replaces
  // that entry instead of adding one under a "name" written inside it.
  p.Name = key;
  p.ensureDefaults();
  return std::pair<Profile, bool>(std::move(p), true);
}

base::Result<Profile> Store::GetProfile(const std::string& name) const {
  auto found = LookupProfile(name);
  if (!found) return base::Fail(found.error());
  // The error quotes the name as given, which is empty when the current profile was asked for.
  if (!found->second) return base::Fail(base::Errorf("profile {} not found", base::Quote(name)));
  return std::move(found->first);
}

// ---- secrets store ----

std::string SecretsStore::Path() const { return base::JoinPath(dir_, kSecretsFileName); }

std::string SecretsStore::LockPath() const { return Path() + kLockSuffix; }

base::Result<std::map<std::string, std::string>> SecretsStore::load() const {
  std::map<std::string, std::string> secrets;
  auto data = base::ReadRegularFile(Path());
  if (!data) {
    // A missing secrets file holds no secrets.
    if (data.error().IsNotExist()) return secrets;
    return base::Fail(base::Error::Wrap("read secrets", data.error()));
  }
  auto fail = [](base::Error cause) {
    return base::Fail(base::Error::Wrap("decode secrets", std::move(cause)));
  };
  auto doc = json::Parse(*data);
  if (!doc) return fail(doc.error());
  auto record = json::RecordObject(*doc);
  if (!record) return fail(record.error());
  if (*record == nullptr) return secrets;
  // Secrets live under the top-level "secrets" key as a string map.
  if (auto st = json::ReadField(**record, "secrets", secrets); !st) return fail(st.error());
  return secrets;
}

// Called under Replace's lock and writes atomically with mode 0600.
base::Status SecretsStore::save(const std::map<std::string, std::string>& secrets) const {
  json::Object map;
  for (const auto& [key, value] : secrets) map.Set(key, value);
  json::Object doc;
  doc.Set("secrets", std::move(map));
  if (auto st = base::WriteFileAtomic(Path(), encodeDocument(doc), 0600); !st) {
    return base::Fail(base::Error::Wrap("write secrets", st.error()));
  }
  return {};
}

base::Result<std::pair<std::string, bool>> SecretsStore::Get(const std::string& key) const {
  auto secrets = load();
  if (!secrets) return base::Fail(secrets.error());
  auto it = secrets->find(key);
  // A missing key gives an empty string with false, not an error.
  if (it == secrets->end()) return std::pair<std::string, bool>("", false);
  return std::pair<std::string, bool>(it->second, true);
}

base::Status SecretsStore::Set(const std::string& key, const std::string& value) const {
  // Set drops the previous value that Replace returns.
  auto replaced = Replace(key, value);
  if (!replaced) return base::Fail(replaced.error());
  return {};
}

base::Result<std::optional<std::string>> SecretsStore::Replace(
    const std::string& key, std::optional<std::string> value) const {
  auto lock = lock_.Take(dir_, LockPath(), "secrets");
  if (!lock) return base::Fail(lock.error());
  // Read again under the lock, so that a secret another command set meanwhile stays.
  auto secrets = load();
  if (!secrets) return base::Fail(secrets.error());
  std::optional<std::string> before;
  // The old value is taken out first, so an empty optional value deletes the key and the previous
  // value, if any, is returned.
  if (auto it = secrets->find(key); it != secrets->end()) {
    before = std::move(it->second);
    secrets->erase(it);
  }
  if (value) (*secrets)[key] = std::move(*value);
  // A failed write returns its error, and the previous value is lost to the caller.
  if (auto st = save(*secrets); !st) return base::Fail(st.error());
  return before;
}

}  // namespace tolvane::config
