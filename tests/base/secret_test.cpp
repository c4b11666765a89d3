#include "base/secret.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane::base {
namespace {

struct MaskCase {
  std::string name;
  std::string secret;
  std::string text;
  std::string want;
};

// Every spelling is written out here by hand, not derived by the code under test.
TEST(MaskSecretTest, SpellingsOfASecret) {
  const std::string secret = R"(pa"ss\wd<&>)";
  const std::vector<MaskCase> cases = {
      {"as it is", secret, R"(bad secret pa"ss\wd<&>, twice: pa"ss\wd<&>pa"ss\wd<&>)",
       "bad secret [REDACTED], twice: [REDACTED][REDACTED]"},
      {"JSON with the HTML escapes", secret,
       R"({"appId":"a","appSecret":"pa\"ss\\wd\u003c\u0026\u003e"})",
       R"({"appId":"a","appSecret":"[REDACTED]"})"},
      {"JSON without the HTML escapes", secret, R"({"appSecret":"pa\"ss\\wd<&>"})",
       R"({"appSecret":"[REDACTED]"})"},
      {"JSON inside JSON (or %q-quoted once)", secret,
       R"({"msg":"echo {\"appSecret\":\"pa\\\"ss\\\\wd\\u003c\\u0026\\u003e\"}"})",
       R"({"msg":"echo {\"appSecret\":\"[REDACTED]\"}"})"},
      {"JSON %q-quoted twice", secret,
       R"(error="x: \"{\\\"s\\\":\\\"pa\\\\\\\"ss\\\\\\\\wd\\\\u003c\\\\u0026\\\\u003e\\\"}\"")",
       R"(error="x: \"{\\\"s\\\":\\\"[REDACTED]\\\"}\"")"},
      {"%q-quoted twice", secret, R"(pa\\\"ss\\\\wd<&>)", "[REDACTED]"},
      {"form-encoded", secret, "a=1&appSecret=pa%22ss%5Cwd%3C%26%3E&b=2",
       "a=1&appSecret=[REDACTED]&b=2"},
      {"form-encoded, lower-case hex", secret, "appSecret=pa%22ss%5cwd%3c%26%3e",
       "appSecret=[REDACTED]"},
      {"form-encoded blank", "open sesame 1", "x=open+sesame+1&y", "x=[REDACTED]&y"},
      {"percent-encoded blank", "open sesame 1", "/p/open%20sesame%201/q", "/p/[REDACTED]/q"},
      {"a code holding + / = &", "c0de+/=&xyz",
       "client_id=cid&code=c0de%2B%2F%3D%26xyz&code_verifier=v",
       "client_id=cid&code=[REDACTED]&code_verifier=v"},
      {"the pieces apart stay", secret, R"(pass wd <&> "pa" \wd)", R"(pass wd <&> "pa" \wd)"},
      {"eight characters are enough", "abcdefgh", "xabcdefghx", "x[REDACTED]x"},
      {"characters, not bytes, are counted", "密码密码密码密码", "是密码密码密码密码吗",
       "是[REDACTED]吗"},
      {"an empty secret masks nothing", "", "an empty secret masks nothing",
       "an empty secret masks nothing"},
      {"empty text", "abcdefgh", "", ""},
  };
  for (const MaskCase& c : cases) {
    EXPECT_EQ(MaskSecret(c.text, c.secret), c.want) << c.name;
  }
}

// A value too short to be a real secret is masked where it stands as a value, never inside
// other words.
TEST(MaskSecretTest, ShortValuesOnlyWhereTheyStandAsAValue) {
  const std::vector<MaskCase> cases = {
      {"inside words", "s", "bot token exchange started", "bot token exchange started"},
      {"seven characters", "abcdefg", "xabcdefgx", "xabcdefgx"},
      {"a whole text", "s", "s", "[REDACTED]"},
      {"a whole text in a spelling", "a b", "a+b", "[REDACTED]"},
      {"a JSON string", "s", R"({"appId":"s1","appSecret":"s","list":["s","ss"]})",
       R"({"appId":"s1","appSecret":"[REDACTED]","list":["[REDACTED]","ss"]})"},
      {"a JSON string with escapes", "<s\"", R"({"k":"\u003cs\"","j":"<s\""})",
       R"({"k":"[REDACTED]","j":"[REDACTED]"})"},
      {"a JSON string quoted once", "s", R"(error="{\"appSecret\":\"s\"}")",
       R"(error="{\"appSecret\":\"[REDACTED]\"}")"},
      {"a JSON string quoted twice", "s", R"(x="\"{\\\"k\\\":\\\"s\\\"}\"")",
       R"(x="\"{\\\"k\\\":\\\"[REDACTED]\\\"}\"")"},
      {"a %q string", "s\t", R"(unknown command "s\t")", R"(unknown command "[REDACTED]")"},
      {"form values", "s", "code=s&state=ss&x=s", "code=[REDACTED]&state=ss&x=[REDACTED]"},
      {"a form value that goes on", "s", "a=s.b&c=s%20&d=s+", "a=s.b&c=s%20&d=s+"},
      {"an encoded form value", "a+b/c", "x=1&code=a%2Bb%2Fc&y=a%2bb%2fc",
       "x=1&code=[REDACTED]&y=[REDACTED]"},
      {"the raw text of an encoded value", "a+b/c", "a+b/c is wrong", "a+b/c is wrong"},
      {"a form value ends at a quote", "a b", R"({"body":"code=a+b"})",
       R"({"body":"code=[REDACTED]"})"},
  };
  for (const MaskCase& c : cases) {
    EXPECT_EQ(MaskSecret(c.text, c.secret), c.want) << c.name;
  }
}

TEST(MaskSecretTest, SeveralSecretsTogether) {
  SecretMask mask;
  mask.Add("abcdefgh");
  mask.Add("abcdefghij");
  mask.Add("");
  mask.Add("s");
  // The longest secret at a place wins; the short one stays a value-only mask.
  EXPECT_EQ(mask.Apply("abcdefghij abcdefgh! s=s"), "[REDACTED] [REDACTED]! s=[REDACTED]");
  EXPECT_TRUE(SecretMask().empty());
  EXPECT_EQ(SecretMask().Apply("text"), "text");
}

TEST(MaskSecretTest, ErrorsKeepTheirCauseUnlessTheyCarryTheSecret) {
  Error cause("no such file or directory");
  Error clean = Error::Wrap("read secrets", cause);
  Error masked_clean = MaskSecret(clean, "s3cr3t-k3y");
  EXPECT_EQ(masked_clean.text(), "read secrets: no such file or directory");
  ASSERT_NE(masked_clean.cause(), nullptr);

  Error leaky = Error::Wrap("token request failed", Error("echo s3cr3t-k3y"));
  Error masked = MaskSecret(leaky, "s3cr3t-k3y");
  EXPECT_EQ(masked.text(), "token request failed: echo [REDACTED]");
  EXPECT_EQ(masked.cause(), nullptr);
}

}  // namespace
}  // namespace tolvane::base
