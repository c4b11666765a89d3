#include "config/config.h"

#include "base/env.h"
#include "base/files.h"
#include "base/json.h"
#include "base/text.h"

namespace tolvane::config {

namespace json = base::json;

namespace {

constexpr const char* kConfigFileName = "config.json";
constexpr const char* kSecretsFileName = "secrets.json";

// ---- reading typed records: unknown keys are ignored and null reads as empty ----

base::Error typeError(std::string_view key, std::string_view want) {
  return base::Errorf("field {}: expected {}", base::Quote(key), want);
}

base::Status readString(const json::Object& obj, std::string_view key, std::string& out) {
  const json::Value* v = obj.Find(key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string()) return base::Fail(typeError(key, "string"));
  out = v->as_string();
  return {};
}

base::Status readTime(const json::Object& obj, std::string_view key, base::Time& out) {
  std::string text;
  if (auto st = readString(obj, key, text); !st) return st;
  if (obj.Find(key) == nullptr || obj.Find(key)->is_null()) return {};
  auto t = base::Time::ParseRFC3339(text);
  if (!t)
    return base::Fail(base::Error::Wrap(fmt::format("field {}", base::Quote(key)), t.error()));
  out = *t;
  return {};
}

// Returns the object under key, or null when the key is absent or null.
base::Result<const json::Object*> readObject(const json::Object& obj, std::string_view key) {
  const json::Value* v = obj.Find(key);
  if (v == nullptr || v->is_null()) return nullptr;
  if (!v->is_object()) return base::Fail(typeError(key, "object"));
  return &v->as_object();
}

base::Result<std::optional<Token>> decodeToken(const json::Object& parent, std::string_view key) {
  auto obj = readObject(parent, key);
  if (!obj) return base::Fail(obj.error());
  if (*obj == nullptr) return std::optional<Token>();
  Token t;
  const json::Object& o = **obj;
  if (auto st = readString(o, "access_token", t.AccessToken); !st) return base::Fail(st.error());
  if (auto st = readString(o, "token_type", t.TokenType); !st) return base::Fail(st.error());
  if (auto st = readString(o, "scope", t.Scope); !st) return base::Fail(st.error());
  if (auto st = readString(o, "refresh_token", t.RefreshToken); !st) return base::Fail(st.error());
  if (auto st = readTime(o, "expiry", t.Expiry); !st) return base::Fail(st.error());
  return std::optional<Token>(std::move(t));
}

base::Status decodeUser(const json::Object& o, UserIdentity& u) {
  for (auto [key, field] : {std::pair{"client_id", &u.ClientID},
                            std::pair{"authorization_endpoint", &u.AuthorizationEndpoint},
                            std::pair{"token_endpoint", &u.TokenEndpoint},
                            std::pair{"registration_endpoint", &u.RegistrationEndpoint},
                            std::pair{"redirect_url", &u.RedirectURL}}) {
    if (auto st = readString(o, key, *field); !st) return st;
  }
  auto token = decodeToken(o, "token");
  if (!token) return base::Fail(token.error());
  u.Token = std::move(*token);
  return {};
}

base::Status decodeBot(const json::Object& o, BotIdentity& b) {
  if (auto st = readString(o, "auth_mode", b.AuthMode); !st) return st;
  if (auto st = readString(o, "app_id", b.AppID); !st) return st;
  if (auto st = readString(o, "secret_ref", b.SecretRef); !st) return st;
  if (auto st = readTime(o, "configured_at", b.ConfiguredAt); !st) return st;
  auto token = decodeToken(o, "token");
  if (!token) return base::Fail(token.error());
  b.Token = std::move(*token);
  return {};
}

// One profile, with the flat user-identity keys of the older layout moved into the nested user
// identity where that is empty.
base::Result<Profile> decodeProfile(const json::Value& value) {
  Profile p;
  if (value.is_null()) {
    p.ensureDefaults();
    return p;
  }
  if (!value.is_object()) return base::Fail("expected a JSON object");
  const json::Object& o = value.as_object();
  for (auto [key, field] :
       {std::pair{"name", &p.Name}, std::pair{"environment", &p.Environment},
        std::pair{"open_platform_base_url", &p.OpenPlatformBaseURL},
        std::pair{"bot_token_endpoint", &p.BotTokenEndpoint},
        std::pair{"protected_resource_metadata_url", &p.ProtectedResourceMetadataURL},
        std::pair{"authorization_server_metadata_url", &p.AuthorizationServerMetadataURL},
        std::pair{"resource", &p.Resource}, std::pair{"business_type", &p.BusinessType},
        std::pair{"client_name", &p.ClientName},
        std::pair{"default_identity", &p.DefaultIdentity}}) {
    if (auto st = readString(o, key, *field); !st) return base::Fail(st.error());
  }
  if (const json::Value* scopes = o.Find("scopes"); scopes != nullptr && !scopes->is_null()) {
    if (!scopes->is_array()) return base::Fail(typeError("scopes", "array"));
    std::vector<std::string> list;
    for (const json::Value& s : scopes->as_array()) {
      if (s.is_null()) {
        list.emplace_back();
        continue;
      }
      if (!s.is_string()) return base::Fail(typeError("scopes", "array of strings"));
      list.push_back(s.as_string());
    }
    p.Scopes = std::move(list);
  }
  auto identities = readObject(o, "identities");
  if (!identities) return base::Fail(identities.error());
  if (*identities != nullptr) {
    auto user = readObject(**identities, "user");
    if (!user) return base::Fail(user.error());
    if (*user != nullptr) {
      if (auto st = decodeUser(**user, p.Identities.User); !st) return base::Fail(st.error());
    }
    auto bot = readObject(**identities, "bot");
    if (!bot) return base::Fail(bot.error());
    if (*bot != nullptr) {
      if (auto st = decodeBot(**bot, p.Identities.Bot); !st) return base::Fail(st.error());
    }
  }

  // The older layout kept the user identity's settings at the top level of the profile.
  UserIdentity flat;
  if (auto st = decodeUser(o, flat); !st) return base::Fail(st.error());
  UserIdentity& user = p.Identities.User;
  if (user.AuthorizationEndpoint.empty()) user.AuthorizationEndpoint = flat.AuthorizationEndpoint;
  if (user.TokenEndpoint.empty()) user.TokenEndpoint = flat.TokenEndpoint;
  if (user.RegistrationEndpoint.empty()) user.RegistrationEndpoint = flat.RegistrationEndpoint;
  if (user.RedirectURL.empty()) user.RedirectURL = flat.RedirectURL;
  if (user.ClientID.empty()) user.ClientID = flat.ClientID;
  if (!user.Token && flat.Token) user.Token = flat.Token;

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
  o.Set("expiry", t.Expiry.FormatRFC3339Nano());
  return o;
}

json::Value encodeProfile(const Profile& p) {
  json::Object o;
  o.Set("name", p.Name);
  o.Set("environment", p.Environment);
  setIfNotEmpty(o, "open_platform_base_url", p.OpenPlatformBaseURL);
  setIfNotEmpty(o, "bot_token_endpoint", p.BotTokenEndpoint);
  o.Set("protected_resource_metadata_url", p.ProtectedResourceMetadataURL);
  o.Set("authorization_server_metadata_url", p.AuthorizationServerMetadataURL);
  o.Set("resource", p.Resource);
  if (p.Scopes) {
    json::Array scopes;
    for (const std::string& s : *p.Scopes) scopes.emplace_back(s);
    o.Set("scopes", std::move(scopes));
  } else {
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
  bot.Set("configured_at", b.ConfiguredAt.FormatRFC3339Nano());
  if (b.Token) bot.Set("token", encodeToken(*b.Token));

  json::Object identities;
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
  if (Expiry.IsZero()) return false;
  return now.After(Expiry);
}

void Profile::ensureDefaults() {
  if (DefaultIdentity.empty()) DefaultIdentity = kIdentityUser;
  if (ClientName.empty() || ClientName == "movrik") ClientName = "tolvane";
}

base::Result<std::string> DefaultDir() {
  if (std::string dir = base::Getenv("TOLVANE_CONFIG_DIR"); !dir.empty()) return dir;
  if (std::string dir = base::Getenv("MOVRIK_CONFIG_DIR"); !dir.empty()) return dir;
  auto home = base::UserHomeDir();
  if (!home) return base::Fail(base::Error::Wrap("resolve user home", home.error()));
  std::string current = base::JoinPath(*home, ".tolvane");
  if (base::Exists(current)) return current;
  std::string older = base::JoinPath(*home, ".movrik");
  if (base::Exists(older)) return older;
  return current;
}

base::Result<IdentityKind> ParseIdentityKind(const std::string& text) {
  std::string kind = base::AsciiLower(base::TrimSpace(text));
  if (kind.empty()) return IdentityKind(kIdentityUser);
  if (kind == kIdentityUser || kind == kIdentityBot) return kind;
  return base::Fail(base::Errorf("unsupported identity {}", base::Quote(text)));
}

std::string BotSecretKey(const std::string& profile_name) {
  return profile_name + ".bot.app_secret";
}

std::string EncodeFile(File file) {
  json::Object doc;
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
  auto doc = json::Parse(text);
  if (!doc) return base::Fail(base::Error::Wrap("decode config", doc.error()));
  File file;
  if (doc->is_null()) return file;
  if (!doc->is_object()) {
    return base::Fail(base::Error::Wrap("decode config", base::Error("expected a JSON object")));
  }
  const json::Object& o = doc->as_object();
  if (auto st = readString(o, "current_profile", file.CurrentProfile); !st) {
    return base::Fail(base::Error::Wrap("decode config", st.error()));
  }
  auto profiles = readObject(o, "profiles");
  if (!profiles) return base::Fail(base::Error::Wrap("decode config", profiles.error()));
  if (*profiles == nullptr) return file;
  for (const auto& [name, value] : (*profiles)->members()) {
    auto profile = decodeProfile(value);
    if (!profile) {
      return base::Fail(
          base::Error::Wrap(fmt::format("decode profile {}", base::Quote(name)), profile.error()));
    }
    file.Profiles[name] = std::move(*profile);
  }
  return file;
}

// ---- profile store ----

std::string Store::Path() const { return base::JoinPath(dir_, kConfigFileName); }

base::Result<File> Store::Load() const {
  auto data = base::ReadRegularFile(Path());
  if (!data) {
    if (data.error().IsNotExist()) return File{};
    return base::Fail(base::Error::Wrap("read config", data.error()));
  }
  return DecodeFile(*data);
}

base::Status Store::Save(File& file) const {
  if (auto st = base::MkdirAll(dir_, 0755); !st) {
    return base::Fail(base::Error::Wrap("create config dir", st.error()));
  }
  for (auto& [name, profile] : file.Profiles) profile.ensureDefaults();
  std::string data = EncodeFile(file);
  // Written through a temporary file and renamed, always 0600: a crash or a full disk must never
  // truncate the file and lose every profile.
  if (auto st = base::WriteFileAtomic(Path(), data, 0600); !st) {
    return base::Fail(base::Error::Wrap("write config", st.error()));
  }
  return {};
}

base::Status Store::UpsertProfile(Profile profile, bool make_current) const {
  auto file = Load();
  if (!file) return base::Fail(file.error());
  profile.ensureDefaults();
  std::string name = profile.Name;
  file->Profiles[name] = std::move(profile);
  if (make_current || file->CurrentProfile.empty()) file->CurrentProfile = name;
  return Save(*file);
}

base::Result<std::pair<Profile, bool>> Store::LookupProfile(const std::string& name) const {
  auto file = Load();
  if (!file) return base::Fail(file.error());
  std::string key = name.empty() ? file->CurrentProfile : name;
  auto it = file->Profiles.find(key);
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
  if (!found->second) return base::Fail(base::Errorf("profile {} not found", base::Quote(name)));
  return std::move(found->first);
}

// ---- secrets store ----

std::string SecretsStore::Path() const { return base::JoinPath(dir_, kSecretsFileName); }

base::Result<std::map<std::string, std::string>> SecretsStore::load() const {
  std::map<std::string, std::string> secrets;
  auto data = base::ReadRegularFile(Path());
  if (!data) {
    if (data.error().IsNotExist()) return secrets;
    return base::Fail(base::Error::Wrap("read secrets", data.error()));
  }
  auto doc = json::Parse(*data);
  if (!doc) return base::Fail(base::Error::Wrap("decode secrets", doc.error()));
  if (doc->is_null()) return secrets;
  if (!doc->is_object()) {
    return base::Fail(base::Error::Wrap("decode secrets", base::Error("expected a JSON object")));
  }
  auto map = readObject(doc->as_object(), "secrets");
  if (!map) return base::Fail(base::Error::Wrap("decode secrets", map.error()));
  if (*map == nullptr) return secrets;
  for (const auto& [key, value] : (*map)->members()) {
    if (value.is_null()) {
      secrets[key] = "";
      continue;
    }
    if (!value.is_string()) {
      return base::Fail(base::Error::Wrap("decode secrets", typeError(key, "string")));
    }
    secrets[key] = value.as_string();
  }
  return secrets;
}

base::Status SecretsStore::save(const std::map<std::string, std::string>& secrets) const {
  if (auto st = base::MkdirAll(dir_, 0755); !st) {
    return base::Fail(base::Error::Wrap("create secrets dir", st.error()));
  }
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
  if (it == secrets->end()) return std::pair<std::string, bool>("", false);
  return std::pair<std::string, bool>(it->second, true);
}

base::Status SecretsStore::Set(const std::string& key, const std::string& value) const {
  auto secrets = load();
  if (!secrets) return base::Fail(secrets.error());
  (*secrets)[key] = value;
  return save(*secrets);
}

}  // namespace tolvane::config
