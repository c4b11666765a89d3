#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace tolvane::cli {

// One row of a group page's command table.
struct helpCommand {
  std::string Name;  // the sub-command's usage line, program name included
  std::string Description;
};

// One row of an option table.
struct helpFlag {
  std::string Name;  // "--profile <name>", or the bare option of a boolean ("--raw")
  std::string Description;
};

// One help page. A topic with commands is a group topic; one without is a leaf.
struct helpTopic {
  std::string Name;
  std::string Summary;
  std::vector<std::string> Usage;
  std::vector<helpCommand> Commands;
  std::vector<helpFlag> Flags;
  std::vector<std::string> Examples;
  std::vector<std::string> Notes;
};

// Each topic's name and the function that builds its page: a help request builds only the page
// it prints.
using helpTopicBuilders = std::map<std::string, helpTopic (*)()>;

// The page of one topic, built afresh on each call, or nothing.
std::optional<helpTopic> lookupHelpTopic(const std::string& name);

// The families of topics, each adding the builders of its pages under their names.
void addConfigHelp(helpTopicBuilders& registry);
void addAuthHelp(helpTopicBuilders& registry);
void addSkillsHelp(helpTopicBuilders& registry);
void addUpdateHelp(helpTopicBuilders& registry);
void addContractHelp(helpTopicBuilders& registry);
void addContractNestedHelp(helpTopicBuilders& registry);
void addPaymentHelp(helpTopicBuilders& registry);
void addMDMHelp(helpTopicBuilders& registry);

// Shared option rows; each call returns a new list.
std::vector<helpFlag> openPlatformCommonFlags();
std::vector<helpFlag> jsonBodyFlags();
std::vector<helpFlag> pageFlags();
std::vector<helpFlag> listQueryFlags();
// The rows of every list, list after list.
std::vector<helpFlag> concatHelpFlags(std::initializer_list<std::vector<helpFlag>> lists);

// "-h", "-help" or "--help", exactly.
bool isHelpFlag(const std::string& arg);
// The first argument is "help", or any argument is a help flag.
bool isHelpRequest(const std::vector<std::string>& args);
// The arguments without a first "help" and without any help flag.
std::vector<std::string> normalizeHelpPath(const std::vector<std::string>& args);
// "unknown help topic %q; run `tolvane help` to list available commands"
base::Error unknownHelpTopicError(const std::string& topic);
// Picks the page of the longest registered prefix of the command path.
base::Result<helpTopic> resolveHelpTopic(const std::vector<std::string>& args);

// Writes a page; returns the first write error.
base::Status renderHelp(base::Writer& out, const helpTopic& topic);
base::Status renderHelpCommands(base::Writer& out, const std::vector<helpCommand>& rows);
base::Status renderHelpFlags(base::Writer& out, const std::vector<helpFlag>& rows);

}  // namespace tolvane::cli
