// The `skills` group: the agent skills carried inside the program, listed and installed into
// the Codex skills directory.

#include "cli/commands/skills.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "base/crypto.h"
#include "base/env.h"
#include "base/fd.h"
#include "base/files.h"
#include "base/flags.h"
#include "base/stop_signals.h"
#include "base/text.h"
#include "cli/skills_tree.h"

namespace tolvane::cli {

const std::set<std::string>& hiddenBundledSkills() {
  static const std::set<std::string> hidden = {"tolvane-api-call"};
  return hidden;
}

namespace {

std::string_view stripQuotes(std::string_view s) {
  auto quote = [](char c) { return c == '"' || c == '\''; };
  while (!s.empty() && quote(s.front())) s.remove_prefix(1);
  while (!s.empty() && quote(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

skillMetadata parseSkillMetadata(const std::string& dir, std::string_view content) {
  skillMetadata m{.Dir = dir, .Name = dir, .Version = "unknown", .Description = ""};
  std::size_t at = content.find('\n');
  if (base::TrimSpace(content.substr(0, at)) != "---") return m;
  while (at != std::string_view::npos) {
    content.remove_prefix(at + 1);
    at = content.find('\n');
    std::string_view line = base::TrimSpace(content.substr(0, at));
    if (line == "---") break;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = base::TrimSpace(line.substr(0, colon));
    std::string value(stripQuotes(base::TrimSpace(line.substr(colon + 1))));
    if (key == "name") {
      if (!value.empty()) m.Name = std::move(value);
    } else if (key == "version") {
      if (!value.empty()) m.Version = std::move(value);
    } else if (key == "description") {
      m.Description = std::move(value);
    }
  }
  return m;
}

base::Result<std::vector<skillMetadata>> loadBundledSkills(const SkillsTree& tree) {
  auto entries = readSkillsTreeDir(tree, ".");
  if (!entries) return base::Fail(base::Error::Wrap("read bundled skills", entries.error()));
  std::vector<skillMetadata> skills;
  for (const skillsTreeEntry& entry : *entries) {
    if (!entry.dir || hiddenBundledSkills().contains(entry.name)) continue;
    auto content = readSkillsTreeFile(tree, entry.name + "/SKILL.md");
    if (!content) continue;
    skills.push_back(parseSkillMetadata(entry.name, *content));
  }
  if (skills.empty()) return base::Fail("no bundled skills found");
  std::stable_sort(skills.begin(), skills.end(),
                   [](const skillMetadata& a, const skillMetadata& b) { return a.Name < b.Name; });
  return skills;
}

base::Result<std::string> expandHomePath(std::string_view path) {
  std::string_view p = base::TrimSpace(path);
  if (p != "~" && !p.starts_with("~/")) return std::string(p);
  auto home = base::UserHomeDir();
  if (!home) return base::Fail(base::Error::Wrap("resolve user home", home.error()));
  if (p == "~") return *home;
  return base::JoinPath(*home, p.substr(2));
}

base::Result<std::string> resolveSkillsInstallTarget(const App& app, const std::string& target) {
  if (!base::TrimSpace(target).empty()) return expandHomePath(target);
  if (auto codex = app.lookup_env()("CODEX_HOME"); codex && !base::TrimSpace(*codex).empty()) {
    return base::JoinPath(*codex, "skills");
  }
  auto home = base::UserHomeDir();
  if (!home) return base::Fail(base::Error::Wrap("resolve user home", home.error()));
  return base::JoinPath(*home, ".codex/skills");
}

namespace {

// Creates or truncates path with mode 0644 (less the umask) and writes data.
base::Status writeSkillFile(const std::string& path, std::string_view data) {
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) return base::Fail(base::Error::System("open", path, errno));
  if (auto st = base::FdWriter(fd.get()).Write(data); !st) return st;
  if (int err = fd.Close(); err != 0) return base::Fail(base::Error::System("close", path, err));
  return {};
}

}  // namespace

base::Status copySkillDir(const SkillsTree& tree, const std::string& dir,
                          const std::string& destination) {
  auto entries = walkSkillsTree(tree, dir);
  if (!entries) {
    return base::Fail(
        base::Error::Wrap(fmt::format("walk bundled skill {}", base::Quote(dir)), entries.error()));
  }
  for (const skillsTreeEntry& entry : *entries) {
    const std::string out = entry.name == dir
                                ? destination
                                : base::JoinPath(destination, entry.name.substr(dir.size() + 1));
    if (entry.dir) {
      if (auto st = base::MkdirAllMasked(out, 0755); !st) {
        return base::Fail(base::Error::Wrap(
            fmt::format("create skill directory {}", base::Quote(out)), st.error()));
      }
      continue;
    }
    auto data = readSkillsTreeFile(tree, entry.name);
    if (!data) {
      return base::Fail(base::Error::Wrap(
          fmt::format("read bundled skill file {}", base::Quote(entry.name)), data.error()));
    }
    if (auto st = writeSkillFile(out, *data); !st) {
      return base::Fail(
          base::Error::Wrap(fmt::format("write skill file {}", base::Quote(out)), st.error()));
    }
  }
  return {};
}

base::Status runSkillsList(App& app, const Args& args) {
  if (!args.empty()) return base::Fail("skills list does not accept arguments");
  app.logger().Info("skills list started");
  auto skills = loadBundledSkills(app.skills_fs());
  if (!skills) {
    app.logger().Error("skills list failed", {{"error", skills.error().text()}});
    return base::Fail(skills.error());
  }
  std::string out = "Built-in skills:\n";
  for (const skillMetadata& s : *skills) {
    out += fmt::format("{}\t{}\t{}\n", s.Name, s.Version, s.Description);
  }
  (void)app.out().Write(out);
  return {};
}

namespace {

// What is at a skill's destination, and what the install does with it.
enum class destinationState { kAbsent, kSkip, kReplace };

struct plannedSkill {
  const skillMetadata* skill;
  std::string destination;
  destinationState state;
};

// Whether path is a real directory holding a SKILL.md whose front matter names the skill: a
// copy this command made before, which --force may replace.
bool isInstalledSkill(const std::string& path, const std::string& name) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const std::string skill_md = base::JoinPath(path, "SKILL.md");
  if (::lstat(skill_md.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  auto content = base::ReadFile(skill_md);
  // Parsed without a directory name: only a "name" line of its own counts.
  return content && !name.empty() && parseSkillMetadata("", *content).Name == name;
}

// Looks at one destination before anything is changed. With --force only a symbolic link (the
// link alone goes) or an installed copy of the same skill may be replaced, so a directory of the
// user's own is never deleted.
base::Result<destinationState> inspectDestination(App& app, const skillMetadata& skill,
                                                  const std::string& destination, bool force) {
  struct stat st;
  if (::lstat(destination.c_str(), &st) != 0) {
    if (errno == ENOENT) return destinationState::kAbsent;
    base::Error error =
        base::Error::Wrap(fmt::format("stat skill target {}", base::Quote(skill.Dir)),
                          base::Error::System("stat", destination, errno));
    app.logger().Error("stat skill target failed",
                       {{"skill", skill.Dir}, {"target", destination}, {"error", error.text()}});
    return base::Fail(std::move(error));
  }
  if (!force) return destinationState::kSkip;
  if (S_ISLNK(st.st_mode) || isInstalledSkill(destination, skill.Name)) {
    return destinationState::kReplace;
  }
  base::Error error = base::Errorf(
      "refusing to replace {}, which is not an installed {} skill; move it away or choose another "
      "--target",
      base::Quote(destination), base::Quote(skill.Name));
  app.logger().Error("replace existing skill refused",
                     {{"skill", skill.Dir}, {"target", destination}, {"error", error.text()}});
  return base::Fail(std::move(error));
}

// A name beside path that nothing uses yet: ".<name>.tolvane-<tag>-<random hex>".
base::Result<std::string> hiddenSibling(const std::string& path, std::string_view tag) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char bytes[6];
    if (auto st = base::RandomBytes(bytes, sizeof bytes); !st) return base::Fail(st.error());
    std::string name = fmt::format(
        ".{}.tolvane-{}-{}", base::BaseName(path), tag,
        base::HexEncode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes)));
    std::string sibling = base::JoinPath(base::DirName(path), name);
    if (!base::Exists(sibling)) return sibling;
  }
  return base::Fail(base::Errorf("no free temporary name beside {}", path));
}

// Logs why the skill could not be installed; returns the error.
base::Error installFailed(App& app, const skillMetadata& skill, const std::string& destination,
                          base::Error error) {
  app.logger().Error("install skill failed",
                     {{"skill", skill.Dir}, {"target", destination}, {"error", error.text()}});
  return error;
}

// Copies the skill into a new hidden directory beside the destination, which it returns. A copy
// that fails is removed again.
base::Result<std::string> stageSkill(App& app, const skillMetadata& skill,
                                     const std::string& destination) {
  auto staging = hiddenSibling(destination, "new");
  if (!staging) return base::Fail(installFailed(app, skill, destination, staging.error()));
  if (::mkdir(staging->c_str(), 0755) != 0) {
    base::Error error =
        base::Error::Wrap(fmt::format("create skill directory {}", base::Quote(*staging)),
                          base::Error::System("mkdir", *staging, errno));
    return base::Fail(installFailed(app, skill, destination, std::move(error)));
  }
  if (auto st = copySkillDir(app.skills_fs(), skill.Dir, *staging); !st) {
    (void)base::RemoveAll(*staging);
    return base::Fail(installFailed(app, skill, destination, st.error()));
  }
  return *staging;
}

// The skill appears under its name only whole, by one rename of its staged copy, so not even a
// crash leaves half a skill there for a later run to skip as installed. Something that took the
// name meanwhile is never replaced.
base::Status installFresh(App& app, const skillMetadata& skill, const std::string& destination) {
  auto staging = stageSkill(app, skill, destination);
  if (!staging) return base::Fail(staging.error());
  int rc = ::renameat2(AT_FDCWD, staging->c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE);
  // A file system without the flag: a plain rename replaces at most an empty directory, never a
  // file, a link or a directory that holds anything.
  if (rc != 0 && errno == EINVAL) rc = ::rename(staging->c_str(), destination.c_str());
  if (rc != 0) {
    base::Error cause = base::Error::System("rename", destination, errno);
    (void)base::RemoveAll(*staging);
    return base::Fail(installFailed(
        app, skill, destination,
        base::Error::Wrap(fmt::format("install skill {}", base::Quote(skill.Dir)), cause)));
  }
  return {};
}

// Swaps a staged copy in for the installed one, so a copy that fails leaves the installed skill
// as it was.
base::Status replaceSkill(App& app, const skillMetadata& skill, const std::string& destination) {
  auto removeFailed = [&](base::Error cause) {
    base::Error error = base::Error::Wrap(
        fmt::format("remove existing skill {}", base::Quote(skill.Dir)), std::move(cause));
    app.logger().Error("remove existing skill failed",
                       {{"skill", skill.Dir}, {"target", destination}, {"error", error.text()}});
    return base::Fail(std::move(error));
  };

  auto staging = stageSkill(app, skill, destination);
  if (!staging) return base::Fail(staging.error());
  auto old = hiddenSibling(destination, "old");
  if (!old) {
    (void)base::RemoveAll(*staging);
    return removeFailed(old.error());
  }
  // rename moves a symbolic link itself, never what it points to.
  if (::rename(destination.c_str(), old->c_str()) != 0) {
    base::Error cause = base::Error::System("rename", destination, errno);
    (void)base::RemoveAll(*staging);
    return removeFailed(std::move(cause));
  }
  if (::rename(staging->c_str(), destination.c_str()) != 0) {
    base::Error cause = base::Error::System("rename", *staging, errno);
    (void)::rename(old->c_str(), destination.c_str());
    (void)base::RemoveAll(*staging);
    return base::Fail(installFailed(
        app, skill, destination,
        base::Error::Wrap(fmt::format("install skill {}", base::Quote(skill.Dir)), cause)));
  }
  if (auto st = base::RemoveAll(*old); !st) return removeFailed(st.error());
  return {};
}

// Installs one skill with the stop signals held back: the work is short and local, so a stop
// waits until the skill is whole in place, or its failure cleaned up, rather than leave half a
// copy, a staged one, or the old one under a hidden name.
base::Status installSkill(App& app, const plannedSkill& p) {
  base::StopsDeferred whole_skill;
  if (p.state == destinationState::kReplace) return replaceSkill(app, *p.skill, p.destination);
  return installFresh(app, *p.skill, p.destination);
}

}  // namespace

base::Status runSkillsInstall(App& app, const Args& args) {
  base::FlagSet flags("skills install", &app.flag_err());
  std::string* target_flag = flags.String("target", "", "Codex skills target directory");
  bool* force = flags.Bool("force", false, "overwrite existing installed skills");
  if (auto st = flags.Parse(args); !st) return st;
  if (!flags.Args().empty()) {
    return base::Fail("skills install does not accept positional arguments");
  }

  auto target = resolveSkillsInstallTarget(app, *target_flag);
  if (!target) {
    app.logger().Error("resolve skills install target failed",
                       {{"target", *target_flag}, {"error", target.error().text()}});
    return base::Fail(target.error());
  }
  app.logger().Info("skills install started", {{"target", *target}, {"force", *force}});

  auto skills = loadBundledSkills(app.skills_fs());
  if (!skills) {
    app.logger().Error("load bundled skills failed",
                       {{"target", *target}, {"error", skills.error().text()}});
    return base::Fail(skills.error());
  }
  if (auto st = base::MkdirAllMasked(*target, 0755); !st) {
    app.logger().Error("create skills target failed",
                       {{"target", *target}, {"error", st.error().text()}});
    return base::Fail(base::Error::Wrap("create skills target", st.error()));
  }

  // Every destination is looked at before any is changed: a refusal changes nothing.
  std::vector<plannedSkill> plan;
  for (const skillMetadata& skill : *skills) {
    std::string destination = base::JoinPath(*target, skill.Dir);
    auto state = inspectDestination(app, skill, destination, *force);
    if (!state) return base::Fail(state.error());
    plan.push_back({&skill, std::move(destination), *state});
  }

  int installed = 0;
  int skipped = 0;
  for (const plannedSkill& p : plan) {
    switch (p.state) {
      case destinationState::kSkip:
        (void)app.out().Write(fmt::format("Skipped existing skill: {}\n", p.skill->Dir));
        ++skipped;
        continue;
      case destinationState::kAbsent:
      case destinationState::kReplace:
        if (auto st = installSkill(app, p); !st) return st;
        break;
    }
    (void)app.out().Write(fmt::format("Installed skill: {}\n", p.skill->Dir));
    ++installed;
  }

  (void)app.out().Write(
      fmt::format("Skills target: {}\nInstalled: {}, skipped: {}\n", *target, installed, skipped));
  app.logger().Info("skills install completed",
                    {{"target", *target}, {"installed", installed}, {"skipped", skipped}});
  return {};
}

const commandGroup& skillsCommands() {
  static const commandGroup group{
      .path = "skills",
      .kind = "subcommand",
      .entries = {{.word = "list", .run = runSkillsList},
                  {.word = "install", .run = runSkillsInstall}},
      .hooks =
          {.entered =
               [](App& app, const Args& args) {
                 app.logger().Info("skills command started", {{"args", base::Join(args, " ")}});
               }},
  };
  return group;
}

}  // namespace tolvane::cli
