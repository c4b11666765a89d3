#pragma once

// Reading the skills tree as a file tree: its directories are the path prefixes of its files.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/app.h"

namespace tolvane::cli {

struct skillsTreeEntry {
  std::string name;  // one path element, or for a walk the whole path from the tree's root
  bool dir = false;
};

// The entries directly below dir ("" or "." for the root), in name order. A directory that holds
// nothing does not exist: "open <dir>: file does not exist" (the empty root excepted).
base::Result<std::vector<skillsTreeEntry>> readSkillsTreeDir(const SkillsTree& tree,
                                                             std::string_view dir);
// The content of one file; "open <path>: file does not exist" when there is none.
base::Result<std::string_view> readSkillsTreeFile(const SkillsTree& tree, std::string_view path);
// Every path below root and root itself, in lexical order, each directory before what it holds;
// a root that is not a directory of the tree fails as readSkillsTreeDir does.
base::Result<std::vector<skillsTreeEntry>> walkSkillsTree(const SkillsTree& tree,
                                                          const std::string& root);

}  // namespace tolvane::cli
