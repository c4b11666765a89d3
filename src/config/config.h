#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace tolvane::config {

// The identity a request is made as: "user" or "bot" (any text may be stored).
using IdentityKind = std::string;
inline constexpr const char* kIdentityUser = "user";
inline constexpr const char* kIdentityBot = "bot";

// A stored access token. A zero expiry never expires; otherwise the token is expired once the
// current time is strictly after the expiry.
struct Token {
  std::string AccessToken;
  std::string TokenType;
  std::string Scope;
  std::string RefreshToken;
  base::Time Expiry;

  bool Expired(const base::Time& now) const;
};

struct UserIdentity {
  std::string ClientID;
  std::string AuthorizationEndpoint;
  std::string TokenEndpoint;
  std::string RegistrationEndpoint;
  std::string RedirectURL;
  std::optional<config::Token> Token;
};

struct BotIdentity {
  std::string AuthMode;
  std::string AppID;
  std::string SecretRef;
  base::Time ConfiguredAt;
  std::optional<config::Token> Token;
};

struct Identities {
  UserIdentity User;
  BotIdentity Bot;
};

struct Profile {
  std::string Name;
  std::string Environment;
  std::string OpenPlatformBaseURL;
  std::string BotTokenEndpoint;
  std::string ProtectedResourceMetadataURL;
  std::string AuthorizationServerMetadataURL;
  std::string Resource;
  std::optional<std::vector<std::string>> Scopes;  // absent is written as null
  std::string BusinessType;
  std::string ClientName;
  IdentityKind DefaultIdentity;
  config::Identities Identities;

  // An empty default identity becomes "user"; an empty client name or "movrik" becomes
  // "tolvane".
  void ensureDefaults();
  // The default identity as stored (unchecked), or "user" when there is none.
  IdentityKind DefaultIdentityOrUser() const {
    return DefaultIdentity.empty() ? IdentityKind(kIdentityUser) : DefaultIdentity;
  }
};

// The document of config.json.
struct File {
  std::string CurrentProfile;
  std::map<std::string, Profile> Profiles;
};

// The configuration directory: TOLVANE_CONFIG_DIR, MOVRIK_CONFIG_DIR, else ~/.tolvane when it
// exists, else ~/.movrik when it exists, else ~/.tolvane. Creates nothing.
base::Result<std::string> DefaultDir();
// Trims and lower-cases; empty means "user"; "user" or "bot", else "unsupported identity %q".
base::Result<IdentityKind> ParseIdentityKind(const std::string& text);
// "%s.bot.app_secret".
std::string BotSecretKey(const std::string& profile_name);

// Encoding of single records, shared with tests.
std::string EncodeFile(File file);
base::Result<File> DecodeFile(std::string_view text);

// The profile file config.json in a directory. Each operation reads the file anew and
// rewrites it whole.
class Store {
 public:
  explicit Store(std::string dir) : dir_(std::move(dir)) {}
  std::string Path() const;
  base::Result<File> Load() const;
  base::Status Save(File& file) const;
  base::Status UpsertProfile(Profile profile, bool make_current) const;
  base::Status SaveProfile(Profile profile) const {
    return UpsertProfile(std::move(profile), false);
  }
  // An empty name means the current profile. Not found: found is false and no error. The
  // profile's Name is the key it is stored under, whatever "name" the file holds inside it.
  base::Result<std::pair<Profile, bool>> LookupProfile(const std::string& name) const;
  // "profile %q not found" when missing.
  base::Result<Profile> GetProfile(const std::string& name) const;
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// The secrets file secrets.json in a directory: values by key.
class SecretsStore {
 public:
  explicit SecretsStore(std::string dir) : dir_(std::move(dir)) {}
  std::string Path() const;
  // Found is false when the key is absent.
  base::Result<std::pair<std::string, bool>> Get(const std::string& key) const;
  base::Status Set(const std::string& key, const std::string& value) const;
  const std::string& dir() const { return dir_; }

 private:
  base::Result<std::map<std::string, std::string>> load() const;
  base::Status save(const std::map<std::string, std::string>& secrets) const;
  std::string dir_;
};

}  // namespace tolvane::config
