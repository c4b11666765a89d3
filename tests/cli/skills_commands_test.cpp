/*
 * Tests the skills command group, which lists the skills bundled as an embedded file tree and
 * installs them into a target directory. The fixture points HOME at a temporary directory, sets
 * umask 002 and rebuilds the application on a table of path and byte entries, so each test
 * controls exactly which SKILL.md files exist. parseSkillMetadata is checked directly for its
 * front-matter rules. list and install are driven through Run and judged by stdout, the log
 * records and a snapshot of the installed files with their permission bits. The install tests
 * cover skipping, --force replacement, refusal to replace unknown entries, a copy that fails
 * partway, flag errors and target resolution.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/files.h"
#include "cli/commands/skills.h"
#include "support/app_fixture.h"

namespace tolvane::cli {
namespace {

namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;

// Front matter with a name, a version and a double-quoted description that holds a colon,
// backticks and non-ASCII text. The list output shows the quotes removed and the rest kept byte
// for byte.
const std::string kAuthSkill =
    "---\nname: auth\nversion: 1.1.0\ndescription: \"登录: 身份 `tolvane auth`\"\n---\n# 登录\n";
// Carries only a name, so the version falls back to "unknown" and the description stays empty in
// list output.
const std::string kPlainSkill = "---\nname: plain\n---\n";
// Uses CRLF line ends and a single-quoted version. Its name, alpha, differs from its directory,
// zeta. list sorts it first by name, and install also reaches it first but prints and writes it
// under zeta.
const std::string kAlphaSkill = "---\r\nname: alpha\r\nversion: '2.0.0'\r\n---\r\nbody\r\n";

// A tree with every kind of root entry: listed skills (one whose name differs from its
// directory, one with nothing but its name), the hidden skill, a directory without SKILL.md and
// a file at the root.
Files TestTree() {
  // The length-13 string constructor keeps the embedded NUL byte, so the installed commands.md
  // shows the copy is byte-exact rather than stopping at the first NUL.
  return {
      {"README.md", "not a skill"},
      {"auth/SKILL.md", kAuthSkill},
      {"auth/agents/openai.yaml", "interface:\n  display_name: \"Auth\"\n"},
      {"auth/references/commands.md", std::string("bytes \0 kept\n", 13)},
      {"auth/references/deep/more.md", "deeper"},
      {"nodoc/agents/openai.yaml", "x"},
      {"plain/SKILL.md", kPlainSkill},
      {"tolvane-api-call/SKILL.md", "---\nname: tolvane-api-call\n---\n"},
      {"tolvane-api-call/references/commands.md", "hidden"},
      {"zeta/SKILL.md", kAlphaSkill},
  };
}

// The directories and files below root, each with its mode and, for a file, its content.
std::map<std::string, std::pair<mode_t, std::string>> Snapshot(const std::string& root) {
  std::map<std::string, std::pair<mode_t, std::string>> out;
  // By default recursive_directory_iterator does not descend into directory symlinks, so a link is
  // recorded as a single entry and not as its target's contents.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st;
    // lstat rather than stat, so a symlink's own type is tested below instead of its target's.
    EXPECT_EQ(::lstat(e.path().c_str(), &st), 0);
    std::string rel = fs::relative(e.path(), root).string();
    std::string content;
    if (S_ISREG(st.st_mode)) content = base::ReadFile(e.path()).value();
    // A link's content is its target path, so two snapshots differ when a link is swapped for a
    // directory, even though masked modes can match.
    if (S_ISLNK(st.st_mode)) content = "-> " + fs::read_symlink(e.path()).string();
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits. For example, a directory whose st_mode is 040755 is stored as 0755.
    out[rel] = {st.st_mode & 07777, content};
  }
  return out;
}

// Owns a temporary HOME, a target parent directory and the string storage that the embedded tree
// entries point into. The application must not outlive tree_ and entries_.
class SkillsCommandsTest : public support::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    // umask 002 makes a request for 0755/0644 and a request for 0777/0666 end up with different
    // modes, which lets the install test tell which modes the code asks for.
    old_umask_ = ::umask(002);
    // The old HOME is saved so TearDown can restore it or unset it. The tilde and default-target
    // cases expand to home_.
    saved_home_ = base::LookupEnv("HOME");
    ::setenv("HOME", home_.path().c_str(), 1);
    UseTree(TestTree());
  }
  // umask and HOME belong to the whole process, so they are restored here; otherwise they would
  // carry over into later tests.
  void TearDown() override {
    ::umask(old_umask_);
    if (saved_home_) {
      ::setenv("HOME", saved_home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

  // Rebuilds the application on a tree of these files.
  void UseTree(const Files& files) {
    // tree_ is filled before entries_ because each entry points at the data of a string in tree_.
    // Those strings must stay unchanged until the next UseTree.
    tree_ = files;
    entries_.clear();
    for (const auto& [path, data] : tree_) {
      entries_.push_back(
          {path.c_str(), reinterpret_cast<const unsigned char*>(data.data()), data.size()});
    }
    // The tree is handed over as a pointer and a count into entries_. Growing entries_ after this
    // could reallocate the vector and leave that pointer dangling.
    Rebuild([this](Options& o) { o.SkillsFS = SkillsTree{entries_.data(), entries_.size()}; });
  }

  // Always passes --target so that installs land under target_dir_ rather than the resolved
  // default. Extra flags are appended, so Install({"--force"}) runs skills install --target
  // <dir>/skills --force.
  base::Status Install(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"skills", "install", "--target", target()};
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args);
  }
  // A subdirectory that does not exist yet, so tests can check whether install creates it.
  std::string target() const { return target_dir_.Join("skills"); }
  // Each record reduced to its level and message, such as "INFO run command", so a whole sequence
  // can be compared without attributes.
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const auto& r : Records()) out.push_back(r.level + " " + r.msg);
    return out;
  }

  support::TempDir home_;
  support::TempDir target_dir_;
  Files tree_;
  std::vector<EmbeddedFile> entries_;
  mode_t old_umask_ = 0;
  std::optional<std::string> saved_home_;
};

// Every case uses directory "d". The name defaults to the directory and the version to "unknown"
// whenever the front matter lacks them or has no usable value.
TEST(SkillMetadataTest, FrontMatter) {
  struct Case {
    std::string content;
    skillMetadata want;
  };
  // The cases set the parsing rules. Front matter counts only when the first line is --- (spaces
  // around it allowed). Keys are case-sensitive, and lines without a colon are ignored. A value
  // splits at its first colon. Nested quotes are all stripped, so "'1.0'" gives 1.0. The last
  // duplicate key wins, and nothing after the closing --- is read.
  const std::vector<Case> cases = {
      {kAuthSkill, {"d", "auth", "1.1.0", "登录: 身份 `tolvane auth`"}},
      {"# title\nname: x\n", {"d", "d", "unknown", ""}},
      {"", {"d", "d", "unknown", ""}},
      {"  ---  \nname:  spaced  \n", {"d", "spaced", "unknown", ""}},
      // Empty or quote-only values keep name and version but empty the description.
      {"---\nname: \"\"\nversion:\ndescription: a\ndescription: '\"'\n---\n",
       {"d", "d", "unknown", ""}},
      {"---\nname: 'single'\nversion: \"'1.0'\"\n---\n", {"d", "single", "1.0", ""}},
      {"---\ndescription: \" in side \"\n---\n", {"d", "d", "unknown", " in side "}},
      {"---\ndescription: a: b: c\n---\n", {"d", "d", "unknown", "a: b: c"}},
      {"---\nName: upper\nno colon here\nversion: 1\nversion: 2\n---\nname: after\n",
       {"d", "d", "2", ""}},
      // Never closed: read to the end.
      {"---\nname: open\nversion: 3", {"d", "open", "3", ""}},
      {kAlphaSkill, {"d", "alpha", "2.0.0", ""}},
  };
  for (const Case& c : cases) {
    skillMetadata got = parseSkillMetadata("d", c.content);
    // Fields are compared one by one, and the input is streamed with each failure, so a broken
    // case names both the field and the content.
    EXPECT_EQ(got.Dir, c.want.Dir) << c.content;
    EXPECT_EQ(got.Name, c.want.Name) << c.content;
    EXPECT_EQ(got.Version, c.want.Version) << c.content;
    EXPECT_EQ(got.Description, c.want.Description) << c.content;
  }
}

TEST_F(SkillsCommandsTest, ListPrintsTheListableSkillsByName) {
  Files files = TestTree();
  // A SKILL.md with no front matter is still a skill, listed under its directory name with version
  // unknown.
  files["bare/SKILL.md"] = "# no front matter\n";
  UseTree(files);
  ASSERT_TRUE(Run({"skills", "list"}));
  // Each line is name, version and description separated by tabs, sorted by name, so alpha (from
  // directory zeta) leads. nodoc has no SKILL.md, and neither it, the root README.md nor the
  // hidden skill appears.
  EXPECT_EQ(out_.str(),
            "Built-in skills:\n"
            "alpha\t2.0.0\t\n"
            "auth\t1.1.0\t登录: 身份 `tolvane auth`\n"
            "bare\tunknown\t\n"
            "plain\tunknown\t\n");
  // records[0] is the application's "run command" record. The group record carries the arguments
  // after "skills", and the list record carries no attributes.
  auto records = Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].msg, "skills command started");
  EXPECT_EQ(records[1].Attr("args"), "list");
  EXPECT_EQ(records[2].msg, "skills list started");
  EXPECT_TRUE(records[2].attrs.empty());
}

TEST_F(SkillsCommandsTest, GroupAndListErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
    std::string args_attr;
  };
  for (const Case& c : std::vector<Case>{
           {{"skills"}, "missing skills subcommand", ""},
           {{"skills", "List"}, "unknown skills subcommand \"List\"", "List"},
           {{"skills", "list", "extra"}, "skills list does not accept arguments", "list extra"},
       }) {
    // Each case expects exactly two records and empty stdout, which relies on Clear dropping the
    // previous case's output.
    Clear();
    auto st = Run(c.args);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), c.error);
    // These errors arise in the group before any subcommand record is logged, and nothing reaches
    // stdout.
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{"INFO run command", "INFO skills command started"}));
    // The args attribute joins everything after "skills" with spaces, and is empty when nothing
    // follows.
    EXPECT_EQ(Records()[1].Attr("args"), c.args_attr);
    EXPECT_EQ(out_.str(), "");
  }
}

TEST_F(SkillsCommandsTest, NoListableSkill) {
  // Counts as having no skills both for an empty tree and for a tree holding only the hidden skill
  // and a root file.
  for (const Files& files :
       {Files{}, Files{{"tolvane-api-call/SKILL.md", "---\nname: x\n---\n"}, {"a.md", "x"}}}) {
    UseTree(files);
    Clear();
    auto list = Run({"skills", "list"});
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().text(), "no bundled skills found");
    EXPECT_EQ(Messages().back(), "ERROR skills list failed");
    EXPECT_EQ(Records().back().Attr("error"), "no bundled skills found");

    Clear();
    // Install fails while loading the skills, before it creates the target directory.
    auto install = Install();
    ASSERT_FALSE(install);
    EXPECT_EQ(install.error().text(), "no bundled skills found");
    EXPECT_EQ(Messages().back(), "ERROR load bundled skills failed");
    EXPECT_FALSE(base::Exists(target())) << "the target is made only when there is a skill";
  }
}

TEST_F(SkillsCommandsTest, InstallCopiesTheTreeAndThenSkips) {
  ASSERT_TRUE(Install());
  // Install runs in name order (alpha, auth, plain) but prints each skill's directory, so zeta
  // comes first. The summary follows the target line.
  EXPECT_EQ(out_.str(),
            "Installed skill: zeta\n"
            "Installed skill: auth\n"
            "Installed skill: plain\n"
            "Skills target: " +
                target() + "\nInstalled: 3, skipped: 0\n");
  // Modes asked through the system calls: 0755 and 0644 survive umask 002, where 0777 and 0666
  // would not.
  std::map<std::string, std::pair<mode_t, std::string>> want = {
      {"auth", {0755, ""}},
      {"auth/SKILL.md", {0644, kAuthSkill}},
      {"auth/agents", {0755, ""}},
      {"auth/agents/openai.yaml", {0644, tree_["auth/agents/openai.yaml"]}},
      {"auth/references", {0755, ""}},
      {"auth/references/commands.md", {0644, tree_["auth/references/commands.md"]}},
      {"auth/references/deep", {0755, ""}},
      {"auth/references/deep/more.md", {0644, "deeper"}},
      {"plain", {0755, ""}},
      {"plain/SKILL.md", {0644, kPlainSkill}},
      {"zeta", {0755, ""}},
      {"zeta/SKILL.md", {0644, kAlphaSkill}},
  };
  // Equality with want shows that nodoc, the hidden skill and README.md were not copied, and that
  // the NUL byte in commands.md survived.
  EXPECT_EQ(Snapshot(target()), want);
  struct stat st;
  ASSERT_EQ(::stat(target().c_str(), &st), 0);
  // The target directory itself also gets 0755 under umask 002.
  EXPECT_EQ(st.st_mode & 07777, 0755);

  auto records = Records();
  // Four records: run command, the group record, install started with the target and the force
  // flag, and install completed with the counts.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[2].msg, "skills install started");
  EXPECT_EQ(records[2].attrs, (std::vector<std::pair<std::string, std::string>>{
                                  {"target", target()}, {"force", "false"}}));
  EXPECT_EQ(records[3].msg, "skills install completed");
  EXPECT_EQ(records[3].attrs, (std::vector<std::pair<std::string, std::string>>{
                                  {"target", target()}, {"installed", "3"}, {"skipped", "0"}}));

  // A second run looks at nothing inside what is there.
  base::WriteFileAtomic(target() + "/auth/SKILL.md", "mine", 0644).value();
  Clear();
  // The second run skips every skill whose directory already exists without looking inside it, so
  // the hand-written "mine" stays.
  ASSERT_TRUE(Install());
  EXPECT_EQ(out_.str(),
            "Skipped existing skill: zeta\n"
            "Skipped existing skill: auth\n"
            "Skipped existing skill: plain\n"
            "Skills target: " +
                target() + "\nInstalled: 0, skipped: 3\n");
  EXPECT_EQ(base::ReadFile(target() + "/auth/SKILL.md").value(), "mine");
}

TEST_F(SkillsCommandsTest, InstallFollowsTheUmask) {
  ::umask(027);
  // Under umask 027 the requested 0755 and 0644 become 0750 and 0640, so the final modes come from
  // the umask and not from a fixed chmod.
  ASSERT_TRUE(Install());
  auto snapshot = Snapshot(target());
  EXPECT_EQ(snapshot["auth"].first, 0750);
  EXPECT_EQ(snapshot["auth/references/deep"].first, 0750);
  EXPECT_EQ(snapshot["auth/SKILL.md"].first, 0640);
}

TEST_F(SkillsCommandsTest, ForceReplacesAnInstalledSkillWhole) {
  ASSERT_TRUE(Install());
  // Changed and added by hand; the replacement brings back exactly the built-in files.
  base::WriteFileAtomic(target() + "/auth/references/commands.md", "edited", 0600).value();
  base::WriteFileAtomic(target() + "/auth/added.md", "added", 0644).value();
  // before becomes what a fresh install looks like: the added file is removed from the
  // expectation, and commands.md gets back its built-in bytes and 0644 in place of the edited text
  // and 0600.
  auto before = Snapshot(target());
  before.erase("auth/added.md");
  before["auth/references/commands.md"] = {0644, tree_["auth/references/commands.md"]};

  Clear();
  ASSERT_TRUE(Install({"--force"}));
  EXPECT_EQ(out_.str(),
            "Installed skill: zeta\nInstalled skill: auth\nInstalled skill: plain\n"
            "Skills target: " +
                target() + "\nInstalled: 3, skipped: 0\n");
  // Full equality also proves that no temporary or backup entry was left in the target.
  EXPECT_EQ(Snapshot(target()), before) << "nothing left over, no hidden directory beside";
  // records[2] is the install-started record, whose force attribute reflects the flag.
  EXPECT_EQ(Records()[2].Attr("force"), "true");
}

TEST_F(SkillsCommandsTest, ForceReplacesOnlyTheLinkItself) {
  // A link to a directory of the user's own: the link goes, what it points at stays.
  support::TempDir elsewhere;
  elsewhere.WriteFile("SKILL.md", "---\nname: something-else\n---\n");
  elsewhere.WriteFile("notes.md", "keep");
  // Taken before the install so that the link target can be compared afterwards.
  auto kept = Snapshot(elsewhere.path());
  ASSERT_TRUE(base::MkdirAll(target(), 0755));
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), (target() + "/auth").c_str()), 0);
  // A dangling link at plain must be replaced the same way.
  ASSERT_EQ(::symlink("/nonexistent", (target() + "/plain").c_str()), 0);

  ASSERT_TRUE(Install({"--force"}));
  // The directory the auth link pointed at is unchanged, so --force removed the link instead of
  // following it. This holds even though that directory's SKILL.md names another skill, which
  // would be refused in a real directory.
  EXPECT_EQ(Snapshot(elsewhere.path()), kept);
  struct stat st;
  for (const char* name : {"auth", "plain"}) {
    // lstat checks the entry itself, so a link to a directory would fail S_ISDIR here.
    ASSERT_EQ(::lstat((target() + "/" + name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << name << " is a real directory now";
  }
  EXPECT_EQ(base::ReadFile(target() + "/auth/SKILL.md").value(), kAuthSkill);
}

TEST_F(SkillsCommandsTest, ForceRefusesWhatIsNotAnInstalledSkill) {
  struct Case {
    std::string what;
    std::function<void(const std::string& path)> make;
  };
  const std::vector<Case> cases = {
      {"a directory of the user's own",
       [](const std::string& p) {
         ASSERT_TRUE(base::MkdirAll(p, 0755));
         ASSERT_TRUE(base::WriteFileAtomic(p + "/notes.md", "mine", 0644));
       }},
      {"another skill's SKILL.md",
       [](const std::string& p) {
         ASSERT_TRUE(base::MkdirAll(p, 0755));
         ASSERT_TRUE(base::WriteFileAtomic(p + "/SKILL.md", "---\nname: other\n---\n", 0644));
       }},
      {"a SKILL.md without a name line",
       [](const std::string& p) {
         ASSERT_TRUE(base::MkdirAll(p, 0755));
         ASSERT_TRUE(base::WriteFileAtomic(p + "/SKILL.md", "---\nversion: 1\n---\n", 0644));
       }},
      {"a SKILL.md that is a directory",
       [](const std::string& p) { ASSERT_TRUE(base::MkdirAll(p + "/SKILL.md", 0755)); }},
      {"a plain file",
       [](const std::string& p) { ASSERT_TRUE(base::WriteFileAtomic(p, "a file", 0644)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a full install, and zeta gets an extra file. zeta and auth come before
    // plain in install order, so an early replacement of either would show in the snapshot.
    fs::remove_all(target());
    // One installed skill that --force could replace, so a partial run would show.
    ASSERT_TRUE(Install());
    ASSERT_TRUE(base::WriteFileAtomic(target() + "/zeta/added.md", "added", 0644));
    fs::remove_all(target() + "/plain");
    c.make(target() + "/plain");
    auto before = Snapshot(target());

    Clear();
    auto st = Install({"--force"});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "refusing to replace \"" + target() +
                                     "/plain\", which is not an installed \"plain\" skill; move it "
                                     "away or choose another --target");
    // Every existing target is checked before anything is replaced, so one refusal leaves the
    // whole tree untouched.
    EXPECT_EQ(Snapshot(target()), before) << "nothing changed, zeta included";
    EXPECT_EQ(out_.str(), "");
    // The refusal is logged with the target path of the refused skill.
    EXPECT_EQ(Messages().back(), "ERROR replace existing skill refused");
    EXPECT_EQ(Records().back().Attr("target"), target() + "/plain");
  }
}

// A copy that fails halfway leaves the skill as it was before: absent for a first install, the
// installed copy for --force; nothing hidden stays beside it either way.
TEST_F(SkillsCommandsTest, AFailedCopyLeavesTheSkillAsItWas) {
  struct Case {
    std::string what;
    bool installed_before;
    std::vector<std::string> extra;
  };
  const std::vector<Case> cases = {
      {"a first install", false, {}},
      {"a replacement", true, {"--force"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Restores a good tree, because the previous case ended on the broken one.
    UseTree(TestTree());
    fs::remove_all(target());
    // Both cases start from an existing target directory, so the snapshot difference comes only
    // from the skills themselves.
    ASSERT_TRUE(base::MkdirAll(target(), 0755));
    if (c.installed_before) {
      ASSERT_TRUE(Install());
    }
    auto before = Snapshot(target());
    // A name no file system takes makes the copy fail halfway.
    Files broken = TestTree();
    // A 300-byte name exceeds the 255-byte name limit common to Linux file systems. Writing it
    // gives "file name too long" while auth is being copied.
    const std::string long_name(300, 'n');
    broken["auth/references/" + long_name] = "x";
    UseTree(broken);

    Clear();
    auto st = Install(c.extra);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().text().starts_with("write skill file ")) << st.error().text();
    EXPECT_TRUE(st.error().text().ends_with(": file name too long")) << st.error().text();
    // zeta is installed before auth and stays. plain comes after auth and is never reached.
    EXPECT_EQ(out_.str(), "Installed skill: zeta\n") << "skills before the failure stay installed";
    // For a first install, zeta is the only addition. For --force, zeta is replaced with identical
    // content.
    before["zeta"] = {0755, ""};
    before["zeta/SKILL.md"] = {0644, kAlphaSkill};
    EXPECT_EQ(Snapshot(target()), before) << "auth as it was, nothing hidden left beside it";
    auto records = Records();
    // The failure record names the skill and its target directory.
    EXPECT_EQ(records.back().msg, "install skill failed");
    EXPECT_EQ(records.back().Attr("skill"), "auth");
    EXPECT_EQ(records.back().Attr("target"), target() + "/auth");
  }
}

TEST_F(SkillsCommandsTest, InstallOptionErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
    bool usage;  // the flag parser wrote its message and option list
  };
  // Positional arguments are refused even when they come first. "--" ends the flags, so a later
  // --target counts as positional. Only the parser's own errors set usage.
  const std::vector<Case> cases = {
      {{"extra"}, "skills install does not accept positional arguments", false},
      {{"extra", "--force"}, "skills install does not accept positional arguments", false},
      {{"--force", "--", "--target"}, "skills install does not accept positional arguments", false},
      {{"--target"}, "flag needs an argument: -target", true},
      {{"--force=maybe"}, "invalid boolean value \"maybe\" for -force: parse error", true},
      {{"--verbose"}, "flag provided but not defined: -verbose", true},
  };
  for (const Case& c : cases) {
    Clear();
    std::vector<std::string> args = {"skills", "install"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto st = Run(args);
    ASSERT_FALSE(st) << c.error;
    EXPECT_EQ(st.error().text(), c.error);
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{"INFO run command", "INFO skills command started"}));
    // Parser errors write the message and the option list to stderr. The command's positional
    // check writes nothing there.
    if (c.usage) {
      EXPECT_EQ(err_.str(), c.error +
                                "\nUsage of skills install:\n"
                                "  -force\n    \toverwrite existing installed skills\n"
                                "  -target string\n    \tCodex skills target directory\n");
    } else {
      EXPECT_EQ(err_.str(), "");
    }
  }
  // One dash works as well as two.
  Clear();
  // Single-dash forms, including -target=value, are accepted like the double-dash forms.
  ASSERT_TRUE(Run({"skills", "install", "-target=" + target(), "-force"}));
  EXPECT_TRUE(out_.str().ends_with("Installed: 3, skipped: 0\n"));
}

TEST_F(SkillsCommandsTest, TargetResolution) {
  const std::string home = home_.path();
  struct Case {
    std::string target;
    std::optional<std::string> codex_home;
    std::string want;
  };
  // An explicit target wins over CODEX_HOME and is only trimmed. Only "~" and "~/..." are
  // expanded, and only then is the path cleaned (a//b becomes a/b), while ~user and relative paths
  // pass unchanged. A blank target uses CODEX_HOME joined with skills, and a blank CODEX_HOME
  // falls back to the default directory under HOME.
  const std::vector<Case> cases = {
      {"/abs/dir", "/codex", "/abs/dir"},
      {"  /abs/dir/../x/  ", std::nullopt, "/abs/dir/../x/"},  // trimmed, not cleaned
      {"~", std::nullopt, home},
      {" ~/a//b ", std::nullopt, home + "/a/b"},
      {"~user/x", std::nullopt, "~user/x"},
      {"rel/dir", std::nullopt, "rel/dir"},
      {" \t", "/codex/", "/codex/skills"},
      {"", " /codex ", " /codex /skills"},  // untrimmed when not blank
      {"", "~/codex", "~/codex/skills"},    // never home-expanded
      {"", " ", home + "/.codex/skills"},
      {"", std::nullopt, home + "/.codex/skills"},
  };
  for (const Case& c : cases) {
    env_.erase("CODEX_HOME");
    // Each case starts with CODEX_HOME absent from env_ and sets it only when the case has one.
    if (c.codex_home) env_["CODEX_HOME"] = *c.codex_home;
    auto got = resolveSkillsInstallTarget(*app_, c.target);
    ASSERT_TRUE(got) << c.target << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << "target " << c.target;
  }

  // The default target through the command.
  env_.erase("CODEX_HOME");
  // Without --target and without CODEX_HOME, the install lands under the HOME set by SetUp.
  ASSERT_TRUE(Run({"skills", "install"}));
  EXPECT_TRUE(base::Exists(home + "/.codex/skills/auth/SKILL.md"));

  ::unsetenv("HOME");
  // With HOME unset, every target that needs the home directory fails: a blank target without
  // CODEX_HOME, "~" and "~/x". An absolute target and a set CODEX_HOME still resolve.
  for (const char* target : {"", "~", "~/x"}) {
    auto got = resolveSkillsInstallTarget(*app_, target);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "resolve user home: HOME is not set");
  }
  EXPECT_EQ(resolveSkillsInstallTarget(*app_, "/x").value(), "/x");
  env_["CODEX_HOME"] = "/codex";
  EXPECT_EQ(resolveSkillsInstallTarget(*app_, "").value(), "/codex/skills");

  env_.erase("CODEX_HOME");
  Clear();
  // The failure is logged with the target as given, before any expansion.
  auto st = Run({"skills", "install", "--target", "~/x"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "resolve user home: HOME is not set");
  auto records = Records();
  EXPECT_EQ(records.back().msg, "resolve skills install target failed");
  EXPECT_EQ(records.back().Attr("target"), "~/x");
}

TEST_F(SkillsCommandsTest, TargetThatCannotBeMade) {
  // A regular file at the target path makes directory creation fail with "not a directory".
  ASSERT_TRUE(base::WriteFileAtomic(target(), "a file", 0644));
  auto st = Install();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "create skills target: mkdir " + target() + ": not a directory");
  EXPECT_EQ(Messages().back(), "ERROR create skills target failed");
}

}  // namespace
}  // namespace tolvane::cli
