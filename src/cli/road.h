#pragma once

// The road every API command walks: its own checks, profile and identity, request context, the
// service call, rendering. A leaf command is described as data (leafSpec) and run by runLeaf,
// which fixes the order of the steps once.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/url.h"
#include "cli/args.h"
#include "cli/body.h"
#include "config/config.h"
#include "openplatform/client.h"

namespace tolvane::cli {

class App;

// An unknown output format is refused during the option checks, before any profile is read or
// any request sent (unless --raw makes the format irrelevant): refusing it only after a create or
// delete has taken effect would report a success as a failure.
base::Status checkOutputFormat(const commandOptions& options);

base::Result<config::IdentityKind> resolveIdentity(const std::string& identity,
                                                   const std::string& path,
                                                   openplatform::IdentityPolicy policy,
                                                   const config::Profile& profile);

// How an option that was not given shows in the log records: "<current>" for the profile and
// "<default>" for the identity (only the empty text; a blank one shows as it is).
std::string shownProfile(const std::string& profile);
std::string shownIdentity(const std::string& identity);

// user_id_type (trimmed --user-id-type, else "user_id") and user_id (trimmed, when not blank).
base::Query commandCommonQuery(const commandOptions& options);

// The client and request context of one API command.
struct openPlatformTarget {
  std::shared_ptr<openplatform::Client> client;
  openplatform::RequestContext context;
};

// Logs "resolve open platform request context", loads the profile, resolves the identity
// against the declared policy and asks the client for the request context; each failure is
// logged once at ERROR and returned unchanged.
base::Result<openPlatformTarget> openPlatformClientAndContext(App& app, const std::string& profile,
                                                              const std::string& identity,
                                                              const std::string& path,
                                                              openplatform::IdentityPolicy policy);
// The same for the command's options, with the common query attached.
base::Result<openPlatformTarget> openPlatformClientAndContextForOptions(
    App& app, const commandOptions& options, const std::string& path,
    openplatform::IdentityPolicy policy);
// The body in the --output format, or unchanged with --raw; an empty body prints nothing.
base::Status renderOpenPlatformResponse(App& app, const commandOptions& options,
                                        const openplatform::Response& response);

// What a leaf's checks found, handed on to its identity path and its call.
struct leafInput {
  parsedArgs parsed;
  commandOptions options;
  std::string positional;                     // as typed; empty for a leaf without one
  std::string body;                           // what the leaf's body rule produced
  std::map<std::string, std::string> values;  // required options, trimmed
  std::map<std::string, std::int64_t> ints;   // integer options

  const std::string& Value(const std::string& name) const;
  std::int64_t Int(const std::string& name) const;
};

// One of a leaf's own checks, run in order after the common options and before the profile.
using leafCheck = std::function<base::Status(leafInput&)>;
// The body refused: "<command> does not accept --input-file or --data".
leafCheck refuseBody(std::string command);
// A raw body, required or optional.
leafCheck rawBody(bool required);
// A JSON object body, re-encoded with sorted keys; merge may add keys first.
leafCheck jsonObjectBody(
    bool required, std::function<void(base::json::Object&, const leafInput&)> merge = nullptr);
// A value option that must not be blank: "%s is required"; its trimmed value in values.
leafCheck requiredOption(std::string name);
// An integer option ("invalid value for %s: %w"); its value in ints.
leafCheck intOption(std::string name);

// The identity path of the records and identity errors; never sent.
using identityPathFunc = std::function<std::string(const leafInput&)>;
identityPathFunc fixedPath(std::string path);
// The prefix, the positional exactly as typed, the suffix.
identityPathFunc pathWithPositional(std::string prefix, std::string suffix = "");

// The service call of a leaf.
using leafCall =
    std::function<openplatform::CallResult(const openPlatformTarget&, const leafInput&)>;

// One API leaf command.
struct leafSpec {
  std::vector<std::string> valueFlags;  // its own value options
  std::vector<std::string> boolFlags;   // its own boolean options
  int positionals = 0;                  // exactly this many: 0 or 1
  std::string usage;  // "tolvane contract get <contract-id> [flags]"; shown after "usage: "
  openplatform::IdentityPolicy policy = openplatform::kPolicyAny;
  std::vector<leafCheck> checks;
  identityPathFunc identityPath;
  leafCall call;
};

// Parse, positional count, common options, own checks, output format, context, call, render.
base::Status runLeaf(App& app, const std::vector<std::string>& args, const leafSpec& spec);

}  // namespace tolvane::cli
