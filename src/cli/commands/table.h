#pragma once

// The table of commands: the top-level words and, for each command group, its words. App::Run
// looks the first word up here; a group matches its next word exactly, before any option is
// read, and its "missing ..." / "unknown ..." errors come from its row.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/road.h"

namespace tolvane::cli {

class App;
using Args = std::vector<std::string>;

// A command that parses its own words (the words after its own).
using commandFunc = std::function<base::Status(App&, const Args&)>;

struct commandGroup;

// One word of the table and what it runs: an API leaf, a command of its own, or a nested group.
struct commandEntry {
  std::string word;
  const leafSpec* leaf = nullptr;
  commandFunc run;
  const commandGroup* group = nullptr;
};

// What a group does besides dispatching; empty hooks do nothing.
struct groupHooks {
  std::function<void(App&, const Args&)> entered;              // before any word is looked at
  std::function<void(App&)> missing;                           // before the "missing ..." error
  std::function<void(App&, const std::string& word)> unknown;  // before the "unknown ..." error
};

struct commandGroup {
  std::string path;  // the words so far: "contract cooperation"
  std::string kind;  // what its next word is called: "subcommand" or "resource"
  std::vector<commandEntry> entries;
  groupHooks hooks;
};

// Runs the entry with the words after its own.
base::Status runEntry(App& app, const commandEntry& entry, const Args& rest);
// Matches the first word exactly and runs its entry: "missing <path> <kind>" without a word,
// "unknown <path> <kind> %q" for a word the group does not have.
base::Status runGroup(App& app, const commandGroup& group, const Args& args);

// The top-level words.
const std::vector<commandEntry>& commandTable();
// The entry of words[0] in entries, or null.
const commandEntry* findEntry(const std::vector<commandEntry>& entries, std::string_view word);
// The API leaf at the command path ("contract get"), or null.
const leafSpec* findLeaf(std::string_view path);

// The command groups, one file each under src/cli/commands/.
const commandGroup& contractCommands();
const commandGroup& paymentCommands();
const commandGroup& mdmCommands();
const commandGroup& skillsCommands();
const commandGroup& updateCommands();
const commandGroup& authCommands();
const commandGroup& configCommands();

}  // namespace tolvane::cli
