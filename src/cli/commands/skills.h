#pragma once

// The `skills` group: listing the built-in agent skills and installing them for Codex.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/app.h"
#include "cli/commands/table.h"

namespace tolvane::cli {

// One built-in skill: its directory at the tree's root and its front matter.
struct skillMetadata {
  std::string Dir;
  std::string Name;         // front matter "name", else Dir
  std::string Version;      // front matter "version", else "unknown"
  std::string Description;  // front matter "description", else empty
};

// Skill directories that are never listed or installed.
const std::set<std::string>& hiddenBundledSkills();

// Reads the front matter of a SKILL.md; never fails.
skillMetadata parseSkillMetadata(const std::string& dir, std::string_view content);
// The listable skills of the tree, sorted by Name: "read bundled skills: %w",
// "no bundled skills found".
base::Result<std::vector<skillMetadata>> loadBundledSkills(const SkillsTree& tree);
// "~" and "~/..." become the home directory; anything else is returned trimmed.
base::Result<std::string> expandHomePath(std::string_view path);
// --target (home-expanded), else $CODEX_HOME/skills, else ~/.codex/skills.
base::Result<std::string> resolveSkillsInstallTarget(const App& app, const std::string& target);
// Copies the skill directory dir of the tree to destination: directories 0755, files 0644,
// both less the umask.
base::Status copySkillDir(const SkillsTree& tree, const std::string& dir,
                          const std::string& destination);

base::Status runSkillsList(App& app, const Args& args);
base::Status runSkillsInstall(App& app, const Args& args);

}  // namespace tolvane::cli
