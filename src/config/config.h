#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/log.h"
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

// Fails when a token the profile stores for the identity (its access or its refresh token) is
// longer than base::kMaxSecretBytes: "<identity> access token stored in profile %q is too long
// (<n> bytes; at most 16384); run `tolvane auth login --profile <name> --as <identity>` again".
// Such a value is refused before anything learns it or sends it. An identity other than "user"
// and "bot" stores no tokens.
base::Status CheckStoredTokens(const Profile& profile, const IdentityKind& identity);

// Encoding of single records, shared with tests.
std::string EncodeFile(File file);
base::Result<File> DecodeFile(std::string_view text);

// How long a save waits for another command's save of the same file before it gives up.
inline constexpr base::Duration kDefaultLockWait = std::chrono::seconds(10);

// How a store's saves take the lock beside its file.
struct SaveLock {
  base::Duration wait = kDefaultLockWait;
  // Where a save says that it goes on without the lock, on a file system that has none (one WARN
  // record naming the lock file); null: nowhere.
  base::Logger* logger = nullptr;
  // flock(2) when empty (see base::FileLock::Acquire).
  base::FileLock::LockCall call;

  // Makes the directory (0755) and takes the lock at lock_path; `what` names the file in errors
  // ("lock config: ...").
  base::Result<base::FileLock> Take(const std::string& dir, const std::string& lock_path,
                                    std::string_view what) const;
};

// What a command changes in one profile: it gets the profile as the file holds it now (found
// false: a new one that has nothing but its name) and changes it in place. An error leaves the
// file as it was.
using ProfileChange = std::function<base::Status(Profile& profile, bool found)>;

// The profile file config.json in a directory. Reads take the file as it is (writes replace it
// whole by a rename, so a read never sees half of one). Every write holds an exclusive lock on
// config.json.lock beside it and re-reads the file under it, so that commands running side by
// side keep each other's changes; a lock still held by another command after lock_wait fails the
// save and changes nothing. Where the file system has no locks, a save goes on without one (the
// last writer wins) and says so through the logger.
class Store {
 public:
  explicit Store(std::string dir, base::Duration lock_wait = kDefaultLockWait)
      : dir_(std::move(dir)), lock_{.wait = lock_wait} {}
  // The logger a save without the lock warns through.
  void set_logger(base::Logger* logger) { lock_.logger = logger; }
  // Replaces flock(2) for the lock (tests).
  void set_lock_call(base::FileLock::LockCall call) { lock_.call = std::move(call); }
  // Writes config.json whole: base::WriteFileAtomic with mode 0600 unless a test puts in another
  // (a full disk, a rename that fails).
  using WriteCall = std::function<base::Status(const std::string& path, std::string_view data)>;
  void set_write_call(WriteCall call) { write_call_ = std::move(call); }
  base::Duration lock_wait() const { return lock_.wait; }
  std::string Path() const;
  std::string LockPath() const;
  base::Result<File> Load() const;
  // Writes the whole document.
  base::Status Save(File& file) const;
  // Applies change to the profile stored under name, read anew under the lock, and writes the
  // file back with that profile alone changed. The profile becomes current with make_current or
  // when no profile is current. The lock is held only for that read and that write: change must
  // not wait on anything (no network) but the secrets store's lock, which is only ever taken
  // after this one. When the file cannot be written after change succeeded, undo (when given)
  // takes back, still under the lock, what change did outside the file; an undo that fails too
  // adds its error to the write's ("<write error>, and <undo error>").
  base::Status UpdateProfile(const std::string& name, bool make_current,
                             const ProfileChange& change,
                             const std::function<base::Status()>& undo = nullptr) const;
  // Replaces the profile stored under profile.Name as a whole.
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
  base::Status write(File& file) const;
  std::string dir_;
  SaveLock lock_;
  WriteCall write_call_;
};

// The secrets file secrets.json in a directory: values by key. Set and Replace read, modify and
// write it under an exclusive lock on secrets.json.lock beside it, as the profile store's saves
// are. It may be taken while the profile store's lock is held (a login stores its profile and its
// secret together, and puts the secret back there when the profile cannot be written), never the
// other way round.
class SecretsStore {
 public:
  explicit SecretsStore(std::string dir, base::Duration lock_wait = kDefaultLockWait)
      : dir_(std::move(dir)), lock_{.wait = lock_wait} {}
  void set_logger(base::Logger* logger) { lock_.logger = logger; }
  void set_lock_call(base::FileLock::LockCall call) { lock_.call = std::move(call); }
  base::Duration lock_wait() const { return lock_.wait; }
  std::string Path() const;
  std::string LockPath() const;
  // Found is false when the key is absent.
  base::Result<std::pair<std::string, bool>> Get(const std::string& key) const;
  base::Status Set(const std::string& key, const std::string& value) const;
  // Stores value under key, or removes the key when there is no value, and answers what the key
  // held before (no value: it was absent), so that a caller can put it back the same way. Only
  // this key changes: the others stay as the file holds them under the lock.
  base::Result<std::optional<std::string>> Replace(const std::string& key,
                                                   std::optional<std::string> value) const;
  const std::string& dir() const { return dir_; }

 private:
  base::Result<std::map<std::string, std::string>> load() const;
  base::Status save(const std::map<std::string, std::string>& secrets) const;
  std::string dir_;
  SaveLock lock_;
};

}  // namespace tolvane::config
