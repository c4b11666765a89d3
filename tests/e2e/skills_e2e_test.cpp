#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/files.h"
#include "cli/commands/skills.h"
#include "cli/embedded_skills.h"
#include "e2e/harness.h"
#include "support/temp_dir.h"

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

// Everything at and below root, links not followed: each entry's path from root ("" for root
// itself), its type and mode bits, and a file's content or a link's target.
using Tree = std::map<std::string, std::pair<mode_t, std::string>>;

Tree Snapshot(const std::string& root) {
  Tree tree;
  auto add = [&](const std::filesystem::path& path, const std::string& rel) {
    struct stat st;
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    std::string content;
    if (S_ISREG(st.st_mode)) content = support::ReadFileText(path);
    if (S_ISLNK(st.st_mode)) content = "-> " + std::filesystem::read_symlink(path).string();
    tree[rel] = {st.st_mode, content};
    return S_ISDIR(st.st_mode);
  };
  if (!add(root, "")) return tree;
  // The path below root by its text: std::filesystem::relative would resolve every entry's links
  // on the disk, a cost that tells nothing here.
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    add(e.path(), e.path().string().substr(root.size() + 1));
  }
  return tree;
}

// The entries of a tree, one a line: path, mode and size.
std::string Describe(const Tree& tree) {
  std::ostringstream out;
  for (const auto& [path, entry] : tree) {
    out << "\n  " << (path.empty() ? "." : path) << " " << std::oct << entry.first << std::dec
        << " " << entry.second.size();
  }
  return out.str();
}

// A skills install stopped or killed at any of its file calls in the target: each skill there is
// whole or absent, and a plain install afterwards completes the install.
class SkillsInstallStopsE2E : public ::testing::Test {
 protected:
  // Each skill by name, with the trees it may be found as.
  using Allowed = std::map<std::string, std::vector<Tree>>;

  void SetUp() override {
    if (ListableDirs().empty()) GTEST_SKIP() << "no built-in skill to install";
    RunResult r = env_.Run({"skills", "install", "--target", reference()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const std::string& dir : ListableDirs()) {
      built_in_[dir] = Snapshot(reference() + "/" + dir);
      whole_[dir] = {built_in_[dir]};
    }
  }

  std::string reference() const { return work_.Join("reference"); }
  // The target of the walk's i-th place.
  std::string target(std::size_t i) const { return work_.Join("target-" + std::to_string(i)); }

  static void MakeEmptyTarget(const std::string& target) {
    std::filesystem::remove_all(target);
    std::filesystem::create_directory(target);
  }

  // The skills in the target by name, hidden entries left out.
  static std::map<std::string, Tree> TargetSkills(const std::string& target) {
    std::map<std::string, Tree> skills;
    for (const std::string& name : support::DirEntries(target)) {
      if (!name.starts_with(".")) skills[name] = Snapshot(target + "/" + name);
    }
    return skills;
  }

  // A stop leaves nothing hidden beside the skills.
  static void ExpectNothingHidden(const std::string& target) {
    for (const std::string& name : support::DirEntries(target)) {
      EXPECT_FALSE(name.starts_with(".")) << "left in the target: " << name;
    }
  }

  // Each skill of a target (as TargetSkills gives them) is one of the trees allowed for it; with
  // `all`, every skill is there.
  static void ExpectSkillsAmong(const std::map<std::string, Tree>& skills, const Allowed& allowed,
                                bool all) {
    if (all) {
      EXPECT_EQ(skills.size(), allowed.size()) << "a skill is missing";
    }
    for (const auto& [name, tree] : skills) {
      ASSERT_TRUE(allowed.contains(name)) << name;
      const std::vector<Tree>& trees = allowed.at(name);
      EXPECT_TRUE(std::find(trees.begin(), trees.end(), tree) != trees.end())
          << name << " is not whole:" << Describe(tree);
    }
  }

  // A plain install after a stopped one ends well, every skill whole. Many stops leave the same
  // skills behind; each such target is completed once, by the build that walks the stops (an
  // install beside skills already there is no stop, and the tested build meets it elsewhere).
  void ExpectAPlainInstallCompletes(const std::string& target,
                                    const std::map<std::string, Tree>& skills,
                                    const Allowed& allowed) {
    if (!completed_.insert(skills).second) return;
    RunResult r =
        RunBinary(WalkBinary(), {"skills", "install", "--target", target}, env_.vars(), "", 0);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ExpectSkillsAmong(TargetSkills(target), allowed, /*all=*/true);
  }

  // A first install into the empty target of place i. Stopped, it leaves each skill whole or
  // absent, and nothing hidden when it had the chance to clean up.
  StopPlace FirstInstall(std::size_t i, bool nothing_hidden) {
    const std::string dir = target(i);
    return {{"skills", "install", "--target", dir},
            env_.vars(),
            dir,
            [dir] { MakeEmptyTarget(dir); },
            [this, dir, nothing_hidden] {
              if (nothing_hidden) ExpectNothingHidden(dir);
              const std::map<std::string, Tree> skills = TargetSkills(dir);
              ExpectSkillsAmong(skills, whole_, /*all=*/false);
              if (::testing::Test::HasFailure()) return;
              ExpectAPlainInstallCompletes(dir, skills, whole_);
            }};
  }

  Env env_;
  TempDir work_;
  std::map<std::string, Tree> built_in_;
  Allowed whole_;  // each skill as built in
  std::set<std::map<std::string, Tree>> completed_;
};

// The walks over every file call of an install are long: each runs as parts, a test each.
constexpr std::size_t kParts = 4;

class SkillsInstallStopPartsE2E : public SkillsInstallStopsE2E,
                                  public ::testing::WithParamInterface<std::size_t> {
 protected:
  WalkPart part() const { return {GetParam(), kParts}; }
};

INSTANTIATE_TEST_SUITE_P(Part, SkillsInstallStopPartsE2E, ::testing::Range<std::size_t>(0, kParts));

// A stop waits for the skill being installed: each one is there whole or not at all, with no
// staged copy beside it.
TEST_P(SkillsInstallStopPartsE2E, AFirstInstallLeavesEachSkillWholeOrAbsent) {
  StopAtEveryFileCall([&](std::size_t i) { return FirstInstall(i, /*nothing_hidden=*/true); },
                      part());
}

// Killed outright, with no chance to clean up, a first install may leave a hidden staged copy
// behind, but never half a skill under its name for a later install to skip.
TEST_F(SkillsInstallStopsE2E, AKilledFirstInstallLeavesNoHalfSkill) {
  // A killed program runs no code of its own after the kill, so there is nothing for the
  // sanitizers to see that the walk over a stopped first install has not.
  const std::string binary = WalkBinary();
  const Walk walk =
      StartWalk(binary, [&](std::size_t i) { return FirstInstall(i, /*nothing_hidden=*/false); });
  ASSERT_FALSE(walk.calls.empty());
  // A kill just after a call leaves what one just before the next call leaves: each call is
  // killed before, and the last one after too.
  std::vector<StopPoint> points;
  for (std::size_t n = 1; n <= walk.calls.size(); ++n) points.push_back({n, false, SIGKILL});
  points.push_back({walk.calls.size(), true, SIGKILL});
  StopAt(binary, points, walk.calls, walk.places);
}

// Over a copy installed before and edited since, and one skill that is a link to a directory
// elsewhere: each skill is the old one or the built-in one, the link's directory untouched.
TEST_P(SkillsInstallStopPartsE2E, AForcedInstallLeavesEachSkillOldOrNew) {
  const std::string linked = built_in_.begin()->first;
  const std::string elsewhere = work_.Join("elsewhere");
  std::filesystem::copy(reference() + "/" + linked, elsewhere,
                        std::filesystem::copy_options::recursive);
  const Tree elsewhere_before = Snapshot(elsewhere);
  // The target as each run finds it, made once and copied before each run.
  const std::string old = work_.Join("old");
  std::filesystem::copy(reference(), old, std::filesystem::copy_options::recursive);
  for (const auto& [name, tree] : built_in_) {
    const std::string dir = old + "/" + name;
    std::ofstream(dir + "/SKILL.md", std::ios::app) << "\nEdited by hand.\n";
    std::ofstream(dir + "/notes.md") << "added by hand\n";
  }
  std::filesystem::remove_all(old + "/" + linked);
  std::filesystem::create_directory_symlink(elsewhere, old + "/" + linked);
  auto prepare = [&](const std::string& target) {
    std::filesystem::remove_all(target);
    std::filesystem::copy(
        old, target,
        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
  };
  Allowed old_or_new;
  for (const auto& [name, tree] : TargetSkills(old)) old_or_new[name] = {tree, built_in_[name]};
  ASSERT_EQ(old_or_new.size(), built_in_.size());
  StopAtEveryFileCall(
      [&](std::size_t i) {
        const std::string dir = target(i);
        return StopPlace{{"skills", "install", "--force", "--target", dir},
                         env_.vars(),
                         dir,
                         [&prepare, dir] { prepare(dir); },
                         [&, dir] {
                           ExpectNothingHidden(dir);
                           const std::map<std::string, Tree> skills = TargetSkills(dir);
                           ExpectSkillsAmong(skills, old_or_new, /*all=*/true);
                           EXPECT_EQ(Snapshot(elsewhere), elsewhere_before);
                           if (::testing::Test::HasFailure()) return;
                           ExpectAPlainInstallCompletes(dir, skills, old_or_new);
                         }};
      },
      part());
}

}  // namespace
}  // namespace tolvane::e2e
