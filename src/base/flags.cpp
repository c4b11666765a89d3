/*
 * Each String, Bool or DurationFlag call registers a Flag through Define in a map kept in name
 * order, and returns a pointer to a heap value that the Flag owns, so Parse can later overwrite
 * that value in place. Parse works on a copy of the arguments and stops at the first argument that
 * is not an option, or after "--". It records each name it set for IsSet and leaves the unconsumed
 * arguments in args_ on success and failure alike. Every failure goes through Failf, which writes
 * the message and Usage's listing before returning it.
 */
#include "base/flags.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/numbers.h"
#include "base/text.h"

namespace tolvane::base {
FlagSet::FlagSet(std::string name, Writer* err_out) : name_(std::move(name)), err_out_(err_out) {}

FlagSet::Flag& FlagSet::Define(const std::string& name, Kind kind, std::string usage,
                               std::string default_text) {
  // try_emplace leaves an existing entry untouched and reports it with inserted false, which is
  // how a second definition is caught.
  auto [it, inserted] = flags_.try_emplace(name);
  if (!inserted) {
    // Pointers handed out for the first definition would dangle; this is a programming error.
    std::fprintf(stderr, "%s flag redefined: %s\n", name_.c_str(), name.c_str());
    std::abort();
  }
  it->second.kind = kind;
  it->second.usage = std::move(usage);
  it->second.default_text = std::move(default_text);
  return it->second;
}

std::string* FlagSet::String(const std::string& name, std::string default_value,
                             std::string usage) {
  // A string's default text is its raw default; Usage quotes it, and leaves it out when it is
  // empty.
  Flag& f = Define(name, Kind::kString, std::move(usage), default_value);
  f.s = std::make_unique<std::string>(std::move(default_value));
  return f.s.get();
}

bool* FlagSet::Bool(const std::string& name, bool default_value, std::string usage) {
  Flag& f = Define(name, Kind::kBool, std::move(usage), default_value ? "true" : "false");
  f.b = std::make_unique<bool>(default_value);
  return f.b.get();
}

Duration* FlagSet::DurationFlag(const std::string& name, Duration default_value,
                                std::string usage) {
  Flag& f = Define(name, Kind::kDuration, std::move(usage), FormatDuration(default_value));
  f.d = std::make_unique<Duration>(default_value);
  return f.d.get();
}

bool FlagSet::IsSet(const std::string& name) const { return set_.contains(name); }

Error FlagSet::Failf(std::string message) {
  if (err_out_ != nullptr) {
    // The parse error is what the caller reports; a failing error stream changes nothing.
    (void)err_out_->Write(message + "\n" + Usage());
  }
  return Error(std::move(message));
}

std::string FlagSet::Usage() const {
  std::string out = name_.empty() ? "Usage:\n" : "Usage of " + name_ + ":\n";
  for (const auto& [name, flag] : flags_) {
    std::string line = "  -" + name;
    // A back-quoted word in the usage names the value; otherwise the type does.
    std::string usage = flag.usage;
    std::string value_name;
    bool quoted = false;
    // For the usage "read from `file`", the value name becomes "file" and the usage becomes "read
    // from file", giving "  -in file" above the tab-indented text.
    if (auto open = usage.find('`'); open != std::string::npos) {
      if (auto close = usage.find('`', open + 1); close != std::string::npos) {
        value_name = usage.substr(open + 1, close - open - 1);
        usage = usage.substr(0, open) + value_name + usage.substr(close + 1);
        quoted = true;
      }
    }
    if (!quoted) {
      switch (flag.kind) {
        case Kind::kString:
          value_name = "string";
          break;
        case Kind::kDuration:
          value_name = "duration";
          break;
        case Kind::kBool:
          break;
      }
    }
    if (!value_name.empty()) line += " " + value_name;
    // A one-letter boolean option keeps its usage on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : usage) {
      if (c == '\n') {
        line += "\n    \t";
      } else {
        line += c;
      }
    }
    switch (flag.kind) {
      case Kind::kString:
        if (!flag.default_text.empty()) line += " (default " + Quote(flag.default_text) + ")";
        break;
      case Kind::kBool:
        if (flag.default_text != "false") line += " (default " + flag.default_text + ")";
        break;
      case Kind::kDuration:
        if (flag.default_text != "0s") line += " (default " + flag.default_text + ")";
        break;
    }
    out += line;
    out += '\n';
  }
  return out;
}

Status FlagSet::Parse(const std::vector<std::string>& args) {
  args_ = args;
  std::size_t next = 0;
  // This is called on every return path, so after a failure Args() holds the failing argument's
  // successors, or the failing argument itself when it is not yet counted as consumed.
  auto rest = [&] { args_.erase(args_.begin(), args_.begin() + next); };
  while (next < args_.size()) {
    const std::string& arg = args_[next];
    // A lone "-" or any word without a leading dash ends parsing and stays in Args().
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the options and is consumed
        ++next;
        break;
      }
    }
    std::string name = arg.substr(dashes);
    // A leading '-' here means three or more dashes, and a leading '=' comes from forms such as
    // "-=x".
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      // Only the part before "=" is repeated: what follows may be a secret.
      std::string shown = arg.substr(0, arg.find('='));
      ++next;
      rest();
      return Fail(Failf("bad flag syntax: " + shown));
    }
    ++next;
    bool has_value = false;
    std::string value;
    // "--out=a=b" splits at the first '=' into the name "out" and the value "a=b".
    if (auto eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      rest();
      return Fail(Failf("flag provided but not defined: -" + name));
    }
    Flag& flag = it->second;
    if (flag.kind == Kind::kBool) {
      // Without "=", a boolean is set to true and the next argument is left alone, so "-v false"
      // leaves "false" in Args().
      auto parsed = has_value ? ParseBool(value) : Result<bool>(true);
      if (!parsed) {
        rest();
        return Fail(
            Failf("invalid boolean value " + Quote(value) + " for -" + name + ": parse error"));
      }
      *flag.b = *parsed;
    } else {
      // "-o=" has an empty value that still counts as given, so the next argument is not taken.
      if (!has_value && next < args_.size()) {
        value = args_[next++];
        has_value = true;
      }
      if (!has_value) {
        rest();
        return Fail(Failf("flag needs an argument: -" + name));
      }
      if (flag.kind == Kind::kString) {
        *flag.s = value;
      } else {
        auto d = ParseDuration(value);
        if (!d) {
          rest();
          return Fail(
              Failf("invalid value " + Quote(value) + " for flag -" + name + ": parse error"));
        }
        *flag.d = *d;
      }
    }
    // This is reached only after the value has been stored; when an option is repeated, its last
    // value wins.
    set_[name] = true;
  }
  rest();
  return {};
}

}  // namespace tolvane::base
