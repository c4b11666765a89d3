#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/time.h"

namespace tolvane::base {

// The conventional per-command flag parser. An option is written with one or two dashes; its
// value follows "=" or is the next argument; a boolean option never takes the next argument
// and takes true/false words only after "="; no abbreviations, no clustering; parsing stops at
// the first argument that is not an option, and a lone "--" ends it and is consumed.
// On an error it writes the message and the usage ("Usage of <name>:" and the options in name
// order) to the error stream and returns the message as the error. An error repeats the
// option's name but never a value given after "=", which may be a secret. Defining a name twice
// is a programming error and aborts.
class FlagSet {
 public:
  FlagSet(std::string name, Writer* err_out);

  // Each returns a pointer to the value, owned by the set, holding the default until parsed.
  std::string* String(const std::string& name, std::string default_value, std::string usage);
  bool* Bool(const std::string& name, bool default_value, std::string usage);
  Duration* DurationFlag(const std::string& name, Duration default_value, std::string usage);

  Status Parse(const std::vector<std::string>& args);
  // The arguments left after parsing.
  const std::vector<std::string>& Args() const { return args_; }
  // Whether the option was given on the command line.
  bool IsSet(const std::string& name) const;
  // The usage text, as written on an error.
  std::string Usage() const;

 private:
  enum class Kind { kString, kBool, kDuration };
  struct Flag {
    Kind kind;
    std::string usage;
    std::string default_text;
    std::unique_ptr<std::string> s;
    std::unique_ptr<bool> b;
    std::unique_ptr<Duration> d;
  };
  Flag& Define(const std::string& name, Kind kind, std::string usage, std::string default_text);
  // Writes the message and the usage to the error stream; returns the message as the error.
  Error Failf(std::string message);

  std::string name_;
  Writer* err_out_;
  std::map<std::string, Flag> flags_;
  std::map<std::string, bool> set_;
  std::vector<std::string> args_;
};

}  // namespace tolvane::base
