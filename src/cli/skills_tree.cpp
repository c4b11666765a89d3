/*
 * Serves directory listings, file reads and recursive walks over a flat list of embedded files,
 * where a directory exists only as a prefix of file paths. readSkillsTreeDir scans every file for
 * the given prefix and collects the next path element of each match. readSkillsTreeFile searches
 * linearly for an exact path, and walkSkillsTree lists root, then recurses through
 * readSkillsTreeDir, joining names with slashes.
 */
#include "cli/skills_tree.h"

#include <map>

namespace tolvane::cli {

namespace {

base::Error notExist(std::string_view path) {
  return base::Errorf("open {}: file does not exist", path);
}

}  // namespace

base::Result<std::vector<skillsTreeEntry>> readSkillsTreeDir(const SkillsTree& tree,
                                                             std::string_view dir) {
  const bool root = dir.empty() || dir == ".";
  // The trailing slash keeps dir "a" from matching a file "ab/x".
  const std::string prefix = root ? "" : std::string(dir) + "/";
  // name -> whether it is a directory; a name seen both ways is a directory.
  std::map<std::string, bool> names;
  for (std::size_t i = 0; i < tree.count; ++i) {
    std::string_view path = tree.files[i].path;
    if (!path.starts_with(prefix)) continue;
    std::string_view rest = path.substr(prefix.size());
    std::size_t slash = rest.find('/');
    // Takes the element right after the prefix; e.g. with prefix "a/", "a/b/c.md" gives "b" as a
    // directory and "a/d.md" gives "d" as a file.
    bool& is_dir = names[std::string(rest.substr(0, slash))];
    is_dir = is_dir || slash != std::string_view::npos;
  }
  // A prefix that matches no file means the directory does not exist; only the root may be empty.
  if (names.empty() && !root) return base::Fail(notExist(dir));
  std::vector<skillsTreeEntry> entries;
  entries.reserve(names.size());
  for (auto& [name, is_dir] : names) entries.push_back({name, is_dir});
  return entries;
}

base::Result<std::string_view> readSkillsTreeFile(const SkillsTree& tree, std::string_view path) {
  for (std::size_t i = 0; i < tree.count; ++i) {
    const EmbeddedFile& f = tree.files[i];
    // Only an exact path matches, so naming a directory fails as not existing.
    if (f.path == path) return std::string_view(reinterpret_cast<const char*>(f.data), f.size);
  }
  return base::Fail(notExist(path));
}

namespace {

base::Status walkInto(const SkillsTree& tree, const std::string& dir,
                      std::vector<skillsTreeEntry>& out) {
  auto entries = readSkillsTreeDir(tree, dir);
  if (!entries) return base::Fail(entries.error());
  for (const skillsTreeEntry& e : *entries) {
    std::string path = dir + "/" + e.name;
    // Each entry is pushed before its children, so a directory always precedes its contents.
    out.push_back({path, e.dir});
    if (e.dir) {
      if (auto st = walkInto(tree, path, out); !st) return st;
    }
  }
  return {};
}

}  // namespace

base::Result<std::vector<skillsTreeEntry>> walkSkillsTree(const SkillsTree& tree,
                                                          const std::string& root) {
  std::vector<skillsTreeEntry> out{{root, true}};
  if (auto st = walkInto(tree, root, out); !st) return base::Fail(st.error());
  return out;
}

}  // namespace tolvane::cli
