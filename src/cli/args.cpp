/*
 * Splits a command's arguments into value options, boolean options and positionals, and reads them
 * back through parsedArgs. parseArgs is the only writer of a parsedArgs here; the flag-set
 * builders decide which option names it accepts, and parseCommandOptions and requiredParsedValue
 * read its result, each taking an option's last value.
 */
#include "cli/args.h"

#include "base/numbers.h"
#include "base/text.h"

namespace tolvane::cli {

// The last value wins: "--as a --as b" gives "b"; an absent option gives "".
std::string parsedArgs::String(const std::string& name) const {
  auto it = values.find(name);
  if (it == values.end() || it->second.empty()) return "";
  return it->second.back();
}

std::vector<std::string> parsedArgs::Strings(const std::string& name) const {
  auto it = values.find(name);
  return it == values.end() ? std::vector<std::string>{} : it->second;
}

bool parsedArgs::Bool(const std::string& name) const {
  auto it = bools.find(name);
  return it != bools.end() && it->second;
}

bool parsedArgs::HasBool(const std::string& name) const { return bools.contains(name); }

bool parsedArgs::HasValue(const std::string& name) const { return values.contains(name); }

base::Result<std::int64_t> parsedArgs::Int(const std::string& name) const {
  std::string value = String(name);
  // Only a blank value reads as 0; a value with content goes to ParseInt untrimmed, blanks
  // included.
  if (base::TrimSpace(value).empty()) return 0;
  auto n = base::ParseInt(value);
  if (!n) return base::Fail(base::Error::Wrap("invalid value for " + name, n.error()));
  return *n;
}

base::Result<parsedArgs> parseArgs(const std::vector<std::string>& args,
                                   const optionSet& valueFlags, const optionSet& boolFlags) {
  parsedArgs parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Single-dash words such as "-v" are positional; a bare "--" gets through here and fails below
    // as an unknown flag.
    if (arg.size() < 2 || !arg.starts_with("--")) {
      parsed.positionals.push_back(arg);
      continue;
    }
    std::size_t eq = arg.find('=');
    // Only the first "=" splits: "--data=a=b" gives the name "--data" and the value "a=b".
    std::string name = arg.substr(0, eq);
    bool has_inline = eq != std::string::npos;
    std::string inline_value = has_inline ? arg.substr(eq + 1) : "";
    // A boolean option never takes the next argument: "--raw false" sets --raw to true and leaves
    // "false" as a positional.
    if (boolFlags.contains(name)) {
      bool value = true;
      if (has_inline) {
        auto b = base::ParseBool(inline_value);
        if (!b)
          return base::Fail(base::Error::Wrap("invalid boolean value for " + name, b.error()));
        value = *b;
      }
      parsed.bools[name] = value;
      continue;
    }
    if (valueFlags.contains(name)) {
      if (has_inline) {
        parsed.values[name].push_back(inline_value);
        continue;
      }
      // Without "=", the next argument is taken whatever it holds, even one starting with "--".
      if (i + 1 >= args.size()) return base::Fail("missing value for " + arg);
      parsed.values[name].push_back(args[++i]);
      continue;
    }
    return base::Fail(base::Errorf("unknown flag {}", base::Quote(name)));
  }
  return parsed;
}

optionSet commonValueFlags(const std::vector<std::string>& extra) {
  optionSet set{"--profile", "--as", "--output", "--input-file", "--data"};
  set.insert(extra.begin(), extra.end());
  return set;
}

optionSet structuredValueFlags(const std::vector<std::string>& extra) {
  optionSet set = commonValueFlags(extra);
  set.insert({"--user-id-type", "--user-id"});
  return set;
}

optionSet commonBoolFlags(const std::vector<std::string>& extra) {
  optionSet set{"--raw"};
  set.insert(extra.begin(), extra.end());
  return set;
}

// Options missing from the accepted sets read as "" or false, so any parse result can be read
// here.
commandOptions parseCommandOptions(const parsedArgs& parsed) {
  return commandOptions{
      .Profile = parsed.String("--profile"),
      .Identity = parsed.String("--as"),
      .Output = parsed.String("--output"),
      .Raw = parsed.Bool("--raw"),
      .InputFile = parsed.String("--input-file"),
      .Data = parsed.String("--data"),
      .UserIDType = parsed.String("--user-id-type"),
      .UserID = parsed.String("--user-id"),
  };
}

base::Result<std::string> requiredParsedValue(const parsedArgs& parsed, const std::string& name) {
  std::string value(base::TrimSpace(parsed.String(name)));
  if (value.empty()) return base::Fail(name + " is required");
  return value;
}

}  // namespace tolvane::cli
