#include "base/secret.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane::base {
namespace {

TEST(MaskSecretTest, ReplacesEveryOccurrence) {
  struct Case {
    std::string text;
    std::string secret;
    std::string want;
  };
  const std::vector<Case> cases = {
      {R"({"msg":"bad appSecret s3cr3t"})", "s3cr3t", R"({"msg":"bad appSecret [REDACTED]"})"},
      {"s3cr3ts3cr3t and s3cr3t", "s3cr3t", "[REDACTED][REDACTED] and [REDACTED]"},
      {"nothing here", "s3cr3t", "nothing here"},
      {"an empty secret masks nothing", "", "an empty secret masks nothing"},
      {"aaaa", "aa", "[REDACTED][REDACTED]"},
      {"", "x", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskSecret(c.text, c.secret), c.want) << c.text;
}

TEST(MaskSecretTest, ErrorsKeepTheirCauseUnlessTheyCarryTheSecret) {
  Error cause("no such file or directory");
  Error clean = Error::Wrap("read secrets", cause);
  Error masked_clean = MaskSecret(clean, "s3cr3t");
  EXPECT_EQ(masked_clean.text(), "read secrets: no such file or directory");
  ASSERT_NE(masked_clean.cause(), nullptr);

  Error leaky = Error::Wrap("token request failed", Error("echo s3cr3t"));
  Error masked = MaskSecret(leaky, "s3cr3t");
  EXPECT_EQ(masked.text(), "token request failed: echo [REDACTED]");
  EXPECT_EQ(masked.cause(), nullptr);
}

}  // namespace
}  // namespace tolvane::base
