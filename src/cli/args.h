#pragma once

// The option parser of the API commands and `update check`, and the common options it yields.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"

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

// The last value of a value option, trimmed; absent or blank fails with "%s is required".
base::Result<std::string> requiredParsedValue(const parsedArgs& parsed, const std::string& name);

}  // namespace tolvane::cli
