/*
 * Holds the top-level command table and walks it. runGroup fires the group's entered hook, matches
 * the first word exactly against the group's entries and passes the words after it to runEntry.
 * runEntry then runs a leaf, a nested group or the entry's own function, in that order of
 * preference. findLeaf walks the same rows by a space-separated path to reach an API leaf spec
 * without running anything.
 */
#include "cli/commands/table.h"

#include <fmt/format.h>

#include "base/text.h"
#include "cli/app.h"

namespace tolvane::cli {

// Built once, on the first call. The rows keep the addresses of the groups, so each group function
// must return an object that lives at least as long as the table.
const std::vector<commandEntry>& commandTable() {
  static const std::vector<commandEntry> table = {
      {.word = "mdm", .group = &mdmCommands()},
      {.word = "auth", .group = &authCommands()},
      {.word = "config", .group = &configCommands()},
      {.word = "payment", .group = &paymentCommands()},
      {.word = "contract", .group = &contractCommands()},
      {.word = "skills", .group = &skillsCommands()},
      {.word = "update", .group = &updateCommands()},
  };
  return table;
}

// A linear scan where the first row whose word matches wins, so a later row with the same word can
// never be reached.
const commandEntry* findEntry(const std::vector<commandEntry>& entries, std::string_view word) {
  for (const commandEntry& entry : entries) {
    if (entry.word == word) return &entry;
  }
  return nullptr;
}

// The path "skills list" finds "skills" among the top-level rows, then "list" in that group's
// entries; "list" has no leaf, so the result is null. An empty path, or a word that names a row
// without a group, also gives null.
const leafSpec* findLeaf(std::string_view path) {
  const std::vector<commandEntry>* entries = &commandTable();
  const commandEntry* entry = nullptr;
  std::string_view rest = path;
  while (!rest.empty()) {
    if (entry != nullptr) {
      if (entry->group == nullptr) return nullptr;
      entries = &entry->group->entries;
    }
    std::size_t blank = rest.find(' ');
    entry = findEntry(*entries, rest.substr(0, blank));
    if (entry == nullptr) return nullptr;
    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
  }
  return entry != nullptr ? entry->leaf : nullptr;
}

// An entry should set exactly one of leaf, group or run. With none set, the call goes to an empty
// std::function, which throws std::bad_function_call.
base::Status runEntry(App& app, const commandEntry& entry, const Args& rest) {
  if (entry.leaf != nullptr) return runLeaf(app, rest, *entry.leaf);
  if (entry.group != nullptr) return runGroup(app, *entry.group, rest);
  return entry.run(app, rest);
}

base::Status runGroup(App& app, const commandGroup& group, const Args& args) {
  // Runs before the empty check, so the hook sees every invocation, including a bare group word
  // with nothing after it.
  if (group.hooks.entered) group.hooks.entered(app, args);
  if (args.empty()) {
    if (group.hooks.missing) group.hooks.missing(app);
    return base::Fail(fmt::format("missing {} {}", group.path, group.kind));
  }
  const commandEntry* entry = findEntry(group.entries, args[0]);
  if (entry == nullptr) {
    if (group.hooks.unknown) group.hooks.unknown(app, args[0]);
    return base::Fail(
        fmt::format("unknown {} {} {}", group.path, group.kind, base::Quote(args[0])));
  }
  // Copies the words after the matched one, so the entry sees only its own arguments.
  return runEntry(app, *entry, Args(args.begin() + 1, args.end()));
}

}  // namespace tolvane::cli
