#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/http.h"
#include "base/io.h"
#include "base/log.h"
#include "base/url.h"
#include "config/config.h"

namespace tolvane::openplatform {

// Which identities a path or request admits.
enum class IdentityPolicy { kAny, kUserOnly, kBotOnly };
inline constexpr IdentityPolicy kPolicyAny = IdentityPolicy::kAny;
inline constexpr IdentityPolicy kPolicyUserOnly = IdentityPolicy::kUserOnly;
inline constexpr IdentityPolicy kPolicyBotOnly = IdentityPolicy::kBotOnly;

// "any", "user_only" or "bot_only", as records show it.
std::string PolicyName(IdentityPolicy policy);

// The one identity rule of commands and requests: a "user_only" path admits exactly "user", a
// "bot_only" path exactly "bot" ("open platform path %q only supports --as user|bot"), "any"
// admits every identity.
base::Status validateIdentityPolicy(IdentityPolicy policy, std::string_view identity,
                                    std::string_view path);

// What one command's calls need: resolved once, used for every request of the command.
struct RequestContext {
  config::Profile Profile;
  config::IdentityKind Identity;
  std::string BaseURL;  // trailing "/" removed
  std::string AccessToken;
  base::Query CommonQuery;  // merged into every request; filled by the command layer
};

// One request as an API service builds it.
struct Request {
  std::string Method;
  std::string Path;  // begins with "/open-apis/"
  base::Query Query;
  base::http::Headers Headers;         // its entries win over the client's defaults
  std::string Body;                    // sent when BodyReader is null and not empty
  base::Reader* BodyReader = nullptr;  // streamed body; closed by the client when a ReadCloser
  // Absent: derived from Path (IdentityPolicyForPath).
  std::optional<openplatform::IdentityPolicy> IdentityPolicy;
};

struct Response {
  int StatusCode = 0;
  std::optional<base::http::Headers> Header;
  std::string Body;
};

// A response together with the error of the call, if any: a failed status comes with its
// filled response; most other errors with an empty one.
struct CallResult {
  Response response;
  std::optional<base::Error> error;

  bool ok() const { return !error.has_value(); }
};

// Turns a profile and an identity into a request context.
class AuthProvider {
 public:
  virtual ~AuthProvider() = default;
  virtual base::Result<openplatform::RequestContext> Resolve(
      const config::Profile& profile, const config::IdentityKind& identity) = 0;
};

// Takes the base URL and the tokens from the profile itself.
class ProfileAuthProvider : public AuthProvider {
 public:
  base::Result<openplatform::RequestContext> Resolve(const config::Profile& profile,
                                                     const config::IdentityKind& identity) override;
};

// The authenticated open platform HTTP client.
class Client {
 public:
  // Null arguments take the defaults: the shared HTTP client, a logger that writes nothing, the
  // profile provider.
  Client(base::http::Client* http_client, base::Logger* logger,
         std::shared_ptr<AuthProvider> auth_provider);

  base::Result<openplatform::RequestContext> RequestContext(
      const config::Profile& profile, const config::IdentityKind& identity) const;
  // Sends one request and reads the whole answer.
  CallResult Do(const openplatform::RequestContext& rc, const Request& req) const;
  // Sends one request and copies a successful answer into w as it arrives.
  CallResult DoStream(const openplatform::RequestContext& rc, const Request& req,
                      base::Writer* w) const;

 private:
  base::http::Client* http_client_;
  base::LoggerOrQuiet logger_;
  std::shared_ptr<AuthProvider> auth_provider_;
};

std::shared_ptr<Client> New(base::http::Client* http_client, base::Logger* logger,
                            std::shared_ptr<AuthProvider> auth_provider = nullptr);

// One id as a path segment: trimmed; blank fails with "<name> is required" (name such as
// "contract id"); "." or ".." would be resolved away as a dot segment, so they fail with
// "<name> %q is not valid" quoting the id as given; otherwise escaped as one path segment.
base::Result<std::string> PathSegment(std::string_view name, std::string_view id);

}  // namespace tolvane::openplatform
