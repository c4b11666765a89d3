#pragma once

// The option parser of the API commands and the road every API command walks: common options,
// body rules, profile and identity, request context, rendering.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/url.h"
#include "config/config.h"
#include "openplatform/client.h"

namespace tolvane::cli {

using optionSet = std::set<std::string>;

// What the parser found: value options (all values in order), boolean options, positionals.
struct parsedArgs {
  std::map<std::string, std::vector<std::string>> values;
  std::map<std::string, bool> bools;
  std::vector<std::string> positionals;

  std::string String(const std::string& name) const;
  std::vector<std::string> Strings(const std::string& name) const;
  bool Bool(const std::string& name) const;
  bool HasBool(const std::string& name) const;
  bool HasValue(const std::string& name) const;
  // Absent or blank: 0. Otherwise a decimal integer with an optional sign, untrimmed;
  // "invalid value for %s: %w".
  base::Result<std::int64_t> Int(const std::string& name) const;
};

// An argument beginning with "--" is an option (value after "=" or the next argument); every
// other argument is positional. "unknown flag %q", "missing value for %s",
// "invalid boolean value for %s: %w".
base::Result<parsedArgs> parseArgs(const std::vector<std::string>& args,
                                   const optionSet& valueFlags, const optionSet& boolFlags);

// --profile --as --output --input-file --data plus extra.
optionSet commonValueFlags(const std::vector<std::string>& extra = {});
// The common value options plus extra, then --user-id-type and --user-id.
optionSet structuredValueFlags(const std::vector<std::string>& extra = {});
// --raw plus extra.
optionSet commonBoolFlags(const std::vector<std::string>& extra = {});

// The eight common options of an API command, each its last value, untrimmed.
struct commandOptions {
  std::string Profile;
  std::string Identity;
  std::string Output;
  bool Raw = false;
  std::string InputFile;
  std::string Data;
  std::string UserIDType;
  std::string UserID;
};

commandOptions parseCommandOptions(const parsedArgs& parsed);

// An unknown output format is refused during the option checks, before any profile is read or
// any request sent (unless --raw makes the format irrelevant): refusing it only after a create or
// delete has taken effect would report a success as a failure.
base::Status checkOutputFormat(const commandOptions& options);

// Body rules.
base::Result<std::string> resolveRawBody(const commandOptions& options);
base::Result<std::string> resolveRequiredRawBody(const commandOptions& options);
base::Result<base::json::Object> resolveJSONObjectBody(const commandOptions& options,
                                                       bool required);
base::Result<std::string> marshalJSONObject(const base::json::Object& object);
// "%s does not accept --input-file or --data".
base::Status rejectRawBody(const std::string& command, const commandOptions& options);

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

// The shape every contract, payment and master-data leaf command follows.
struct leafSpec {
  std::vector<std::string> valueFlags;  // the command's own value options
  std::vector<std::string> boolFlags;   // the command's own boolean options
  int positionals = 0;                  // exactly this many: 0 or 1
  std::string usage;                    // the whole error of a wrong count
  openplatform::IdentityPolicy policy;  // declared policy, checked before any request
  // The identity path for the log records and identity errors, from the positional as typed.
  std::function<std::string(const std::string& positional)> identityPath;
};

// The command's own checks after the common options: integer options, then the body.
using leafPrepare = std::function<base::Status(const parsedArgs&, const commandOptions&)>;
// The service call, given the request context and the positional as typed (empty when none).
using leafCall = std::function<openplatform::CallResult(
    const openPlatformTarget&, const parsedArgs&, const std::string& positional)>;

}  // namespace tolvane::cli
