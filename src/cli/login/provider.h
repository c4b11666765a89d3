#pragma once

// What the `auth` commands ask of a login provider. Not to be confused with
// openplatform::AuthProvider, which turns a saved profile into a request's token: a login
// provider is what puts that token into the profile.

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "config/config.h"

namespace tolvane::cli {

// The options an `auth` command hands to a provider.
struct authCommandOptions {
  config::IdentityKind Identity;
  std::string ProfileName;
  base::Duration Timeout{0};   // login only: how long to wait for the authorization
  bool NoOpenBrowser = false;  // login only: print the authorization URL instead
  std::string AppID;           // login only
  std::string AppSecret;       // login only; never shown anywhere
};

struct authStatusField {
  std::string Label;
  std::string Value;
};

// What `auth status` prints of one identity: one word for its state and labelled fields.
struct authStatusView {
  std::string Authorization;
  std::vector<authStatusField> Fields;
};

// What a login tells the command besides its message, also when it fails.
struct authLoginOutcome {
  // The login recorded new credentials in the profile (a bot login does so before it asks for a
  // token): the command saves them also when the login then fails.
  bool RecordedCredentials = false;
  // Stores what the login keeps outside the profile (the bot's app secret). The command calls it
  // at its save, under the profile file's lock, once it found the profile still as the login read
  // it, so that nothing is stored for a login whose profile changed meanwhile. Empty: nothing.
  std::function<base::Status()> SaveSecrets;
  // Puts back what SaveSecrets replaced (the earlier value, or no entry). The command calls it,
  // still under the lock, when the profile cannot be written after SaveSecrets succeeded, so that
  // a new secret never stays beside the old app id. Empty when SaveSecrets is.
  std::function<base::Status()> RestoreSecrets;
};

// A provider changes only the profile it is handed; the command saves it and prints the message
// (which carries no final line break).
class authProvider {
 public:
  virtual ~authProvider() = default;
  virtual base::Result<std::string> Login(config::Profile& profile,
                                          const authCommandOptions& options,
                                          authLoginOutcome& outcome) = 0;
  virtual base::Result<std::string> Logout(config::Profile& profile,
                                           const authCommandOptions& options) = 0;
  virtual base::Result<authStatusView> Status(config::Profile profile,
                                              const authCommandOptions& options) = 0;
};

}  // namespace tolvane::cli
