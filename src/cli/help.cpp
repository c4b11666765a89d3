/*
 * Turns a command line into a help page and writes it. isHelpRequest decides whether help was
 * asked for, and normalizeHelpPath strips the help markers. resolveHelpTopic then looks the
 * remaining words up in the registry through lookupHelpTopic, falling back to shorter prefixes.
 * renderHelp prints the page section by section, sending command and option rows through the
 * tab-aligned table writer.
 */
#include "cli/help.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "base/tabwriter.h"
#include "base/text.h"

namespace tolvane::cli {

namespace {

// Registry key of the page shown when no command words remain.
constexpr char kRootTopic[] = "tolvane";

// The first n words joined by single spaces, which is the form of every registry key; n must not
// exceed words.size().
std::string joinWords(const std::vector<std::string>& words, std::size_t n) {
  std::vector<std::string> head(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(n));
  return base::Join(head, " ");
}

// Writes one two-column table; rows reach the stream only at the single flush.
template <typename Row>
base::Status renderTable(base::Writer& out, const std::vector<Row>& rows) {
  // Cells are padded with two spaces of filler between the name and description columns.
  base::TabWriter tw(out, /*min_width=*/0, /*tab_width=*/0, /*padding=*/2, ' ');
  for (const auto& row : rows) {
    tw.Write(fmt::format("  {}\t{}\n", row.Name, row.Description));
  }
  return tw.Flush();
}

}  // namespace

bool isHelpFlag(const std::string& arg) { return arg == "-h" || arg == "-help" || arg == "--help"; }

// Only a first word of "help" counts; "help" later in the list is an ordinary word.
bool isHelpRequest(const std::vector<std::string>& args) {
  if (!args.empty() && args[0] == "help") return true;
  for (const auto& arg : args) {
    if (isHelpFlag(arg)) return true;
  }
  return false;
}

std::vector<std::string> normalizeHelpPath(const std::vector<std::string>& args) {
  std::size_t start = (!args.empty() && args[0] == "help") ? 1 : 0;
  std::vector<std::string> path;
  for (std::size_t i = start; i < args.size(); ++i) {
    if (!isHelpFlag(args[i])) path.push_back(args[i]);
  }
  return path;
}

base::Error unknownHelpTopicError(const std::string& topic) {
  return base::Errorf("unknown help topic {}; run `tolvane help` to list available commands",
                      base::Quote(topic));
}

// Example: "contract get abc --help" leaves "contract get abc". No page has that key, so the loop
// finds the leaf "contract get" and returns it. "contract foo" instead finds the group "contract"
// and fails, naming "contract foo".
base::Result<helpTopic> resolveHelpTopic(const std::vector<std::string>& args) {
  std::vector<std::string> path = normalizeHelpPath(args);
  // "tolvane" is registered in the builder table, so the dereference has a value.
  if (path.empty()) return *lookupHelpTopic(kRootTopic);

  std::string key = base::Join(path, " ");
  if (auto topic = lookupHelpTopic(key)) return std::move(*topic);

  // The full path was already tried above, so any prefix found here is shorter than the path, and
  // n + 1 words always exist.
  for (std::size_t n = path.size(); n >= 1; --n) {
    auto topic = lookupHelpTopic(joinWords(path, n));
    if (!topic) continue;
    // A leaf ignores what follows it (positional values, options); a group only has pages
    // for the sub-commands it lists, so the next word names an unknown topic.
    if (topic->Commands.empty()) return std::move(*topic);
    return base::Fail(unknownHelpTopicError(joinWords(path, n + 1)));
  }
  return base::Fail(unknownHelpTopicError(key));
}

base::Status renderHelpCommands(base::Writer& out, const std::vector<helpCommand>& rows) {
  return renderTable(out, rows);
}

base::Status renderHelpFlags(base::Writer& out, const std::vector<helpFlag>& rows) {
  return renderTable(out, rows);
}

// Name is always written. Each later section appears only when non-empty, in this fixed order, and
// the first failing write ends the page.
base::Status renderHelp(base::Writer& out, const helpTopic& topic) {
  if (auto st = out.Write(fmt::format("Name:\n  {}\n", topic.Name)); !st) return st;
  if (!topic.Summary.empty()) {
    if (auto st = out.Write(fmt::format("\n{}\n", topic.Summary)); !st) return st;
  }
  if (!topic.Usage.empty()) {
    if (auto st = out.Write("\nUsage:\n"); !st) return st;
    for (const auto& line : topic.Usage) {
      if (auto st = out.Write(fmt::format("  {}\n", line)); !st) return st;
    }
  }
  if (!topic.Commands.empty()) {
    if (auto st = out.Write("\nCommands:\n"); !st) return st;
    if (auto st = renderHelpCommands(out, topic.Commands); !st) return st;
  }
  if (!topic.Flags.empty()) {
    if (auto st = out.Write("\nFlags:\n"); !st) return st;
    if (auto st = renderHelpFlags(out, topic.Flags); !st) return st;
  }
  if (!topic.Examples.empty()) {
    if (auto st = out.Write("\nExamples:\n"); !st) return st;
    for (const auto& line : topic.Examples) {
      if (auto st = out.Write(fmt::format("  {}\n", line)); !st) return st;
    }
  }
  if (!topic.Notes.empty()) {
    if (auto st = out.Write("\nNotes:\n"); !st) return st;
    for (const auto& note : topic.Notes) {
      if (auto st = out.Write(fmt::format("  - {}\n", note)); !st) return st;
    }
  }
  // Every page ends with a blank line.
  return out.Write("\n");
}

}  // namespace tolvane::cli
