#pragma once

// The login provider of the bot identity: an app id and app secret exchanged for a tenant access
// token.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/http.h"
#include "base/log.h"
#include "cli/login/provider.h"
#include "config/config.h"

namespace tolvane::cli {

// The bot credentials as resolved for one operation, and where they came from: "flag", "env",
// "secrets", "missing", or "mixed" for a pair from two places.
struct botCredentials {
  std::string AppID;
  std::string AppSecret;
  std::string Source;
};

// An app secret is sent exactly as given or not at all: one longer than base::kMaxSecretBytes
// ("<origin> is too long (...)"), or one that is not valid UTF-8, whose bad bytes a JSON body
// would replace ("<origin> is not valid UTF-8"), is refused. origin names where it was found;
// the error never shows the secret.
base::Status checkAppSecret(std::string_view origin, std::string_view secret);

class botAuthProvider : public authProvider {
 public:
  using lookupEnvFunc = std::function<std::optional<std::string>(const std::string& name)>;

  // The collaborators must outlive the provider.
  botAuthProvider(base::http::Client* http_client, base::Logger* logger,
                  const config::SecretsStore* secrets, lookupEnvFunc lookup_env)
      : http_client_(http_client),
        logger_(logger),
        secrets_(secrets),
        lookup_env_(std::move(lookup_env)) {}

  base::Result<std::string> Login(config::Profile& profile, const authCommandOptions& options,
                                  authLoginOutcome& outcome) override;
  base::Result<std::string> Logout(config::Profile& profile,
                                   const authCommandOptions& options) override;
  base::Result<authStatusView> Status(config::Profile profile,
                                      const authCommandOptions& options) override;

  // With require set, a missing app id or app secret fails with "bot app credentials are
  // incomplete; ...", and an app secret that checkAppSecret refuses with its error; so does a
  // stored one that holds U+FFFD, which is what reading secrets.json leaves of bytes that were
  // not valid UTF-8 (a stored one's error adds the login that replaces it). Fails also when the
  // secrets store cannot be read.
  base::Result<botCredentials> resolveCredentials(const config::Profile& profile,
                                                  const authCommandOptions& options,
                                                  bool require) const;

 private:
  // One credential and where it came from: "flag", "env", "secrets" or "missing"; Origin is what
  // an error calls it ("--app-secret", the variable's name, ...).
  struct resolvedCredential {
    std::string Value;
    std::string Source;
    std::string Origin;
  };
  // The option, else the environment, else the profile's bot identity.
  resolvedCredential resolveBotAppID(const config::Profile& profile,
                                     const authCommandOptions& options) const;
  // The option, else the environment, else the secrets store under the bot identity's secret
  // reference; a store that cannot be read is an error, not a missing secret.
  base::Result<resolvedCredential> resolveBotAppSecret(const config::Profile& profile,
                                                       const authCommandOptions& options) const;
  // The first of the variables set to a non-empty value; its name goes to found when given.
  std::optional<std::string> lookupFirst(std::initializer_list<const char*> names,
                                         const char** found = nullptr) const;

  base::http::Client* http_client_;
  base::Logger* logger_;
  const config::SecretsStore* secrets_;
  lookupEnvFunc lookup_env_;
};

}  // namespace tolvane::cli
