#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "cli/commands/skills.h"
#include "cli/embedded_skills.h"
#include "e2e/harness.h"

namespace tolvane::e2e {
namespace {

// The skill directories of the built-in tree that have a SKILL.md and are not hidden. The tree
// may hold no skill at all in a build without skill files.
std::set<std::string> ListableDirs() {
  std::set<std::string> dirs;
  for (std::size_t i = 0; i < cli::kEmbeddedSkillsCount; ++i) {
    std::string path = cli::kEmbeddedSkills[i].path;
    auto slash = path.find('/');
    if (slash == std::string::npos || path.substr(slash + 1) != "SKILL.md") continue;
    std::string dir = path.substr(0, slash);
    if (!cli::hiddenBundledSkills().contains(dir)) dirs.insert(dir);
  }
  return dirs;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(SkillsE2E, ListShowsTheBuiltInTree) {
  Env env;
  RunResult r = env.Run({"skills", "list"});
  const std::set<std::string> dirs = ListableDirs();
  if (dirs.empty()) {
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(LastError(r), "no bundled skills found");
    EXPECT_EQ(r.out, "");
    return;
  }
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), dirs.size() + 1) << r.out;
  EXPECT_EQ(lines[0], "Built-in skills:");
  std::vector<std::string> names;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // Name, version and description, separated by single tabs.
    EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), '\t'), 2) << lines[i];
    std::string name = lines[i].substr(0, lines[i].find('\t'));
    EXPECT_FALSE(name.empty()) << lines[i];
    names.push_back(name);
  }
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(r.out.find("tolvane-api-call"), std::string::npos);
  auto records = ParseRecords(r.err);
  ASSERT_EQ(records.size(), 3u) << r.err;
  EXPECT_EQ(records[2].msg, "skills list started");
}

// The process's own umask and home directory: the default target under $HOME, directories 0755
// and files 0644 even under umask 002, each file as carried in the program.
TEST(SkillsE2E, InstallIntoTheHomeDirectory) {
  Env env;
  mode_t old_umask = ::umask(002);
  RunResult r = env.Run({"skills", "install"});
  ::umask(old_umask);
  const std::string target = env.home() + "/.codex/skills";
  const std::set<std::string> dirs = ListableDirs();
  if (dirs.empty()) {
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(LastError(r), "no bundled skills found");
    EXPECT_FALSE(base::Exists(env.home() + "/.codex"));
    return;
  }
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("Skills target: " + target +
                              "\nInstalled: " + std::to_string(dirs.size()) + ", skipped: 0\n"))
      << r.out;
  std::set<std::string> installed;
  for (const auto& e : std::filesystem::directory_iterator(target)) {
    installed.insert(e.path().filename());
  }
  EXPECT_EQ(installed, dirs);
  for (std::size_t i = 0; i < cli::kEmbeddedSkillsCount; ++i) {
    const cli::EmbeddedFile& f = cli::kEmbeddedSkills[i];
    std::string path = f.path;
    if (!dirs.contains(path.substr(0, path.find('/')))) continue;
    const std::string out = target + "/" + path;
    struct stat st;
    ASSERT_EQ(::stat(out.c_str(), &st), 0) << out;
    EXPECT_EQ(st.st_mode & 07777, 0644) << out;
    EXPECT_EQ(base::ReadFile(out).value(),
              std::string(reinterpret_cast<const char*>(f.data), f.size))
        << out;
    ASSERT_EQ(::stat(base::DirName(out).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755) << base::DirName(out);
  }
}

}  // namespace
}  // namespace tolvane::e2e
