#pragma once

#include <cstddef>

namespace tolvane::cli {

// One file of the built-in skills tree, by its path relative to the tree's root.
struct EmbeddedFile {
  const char* path;
  const unsigned char* data;
  std::size_t size;
};

// Sorted by path; the last entry is a terminator with a null path.
extern const EmbeddedFile kEmbeddedSkills[];
extern const std::size_t kEmbeddedSkillsCount;

}  // namespace tolvane::cli
