/*
 * Checks UserHomeDir against a set, a blank, an empty and an unset HOME, restoring a previously
 * set value afterwards.
 */
#include "base/env.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace tolvane::base {
namespace {

TEST(EnvTest, UserHomeDir) {
  const std::optional<std::string> saved = LookupEnv("HOME");
  struct Case {
    std::optional<std::string> home;  // nothing: unset
    std::string want;                 // empty: the error
  };
  for (const Case& c :
       {Case{"/home/u", "/home/u"}, Case{" ", " "}, Case{"", ""}, Case{std::nullopt, ""}}) {
    if (c.home) {
      ::setenv("HOME", c.home->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    auto got = UserHomeDir();
    if (c.want.empty()) {
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(got.error().text(), "HOME is not set");
    } else {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, c.want);
    }
  }
  if (saved) ::setenv("HOME", saved->c_str(), 1);
}

}  // namespace
}  // namespace tolvane::base
