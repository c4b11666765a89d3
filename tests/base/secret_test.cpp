#include "base/secret.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"

namespace tolvane::base {
namespace {

struct MaskCase {
  std::string name;
  std::string secret;
  std::string text;
  std::string want;
};

std::string Mask(std::string_view text, std::string_view secret) {
  SecretMask mask;
  mask.Add(secret);
  return mask.Apply(text);
}

void ExpectMasked(const std::vector<MaskCase>& cases) {
  for (const MaskCase& c : cases) {
    EXPECT_EQ(Mask(c.text, c.secret), c.want) << c.name;
  }
}

// Every spelling is written out here by hand, not derived by the code under test.
TEST(SecretMaskTest, SpellingsOfASecret) {
  const std::string secret = R"(pa"ss\wd<&>)";
  ExpectMasked({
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
      {"an empty secret masks no empty value", "", "a=&b", "a=&b"},
      {"empty text", "abcdefgh", "", ""},
  });
}

// What real encoders write, and what a hostile server mixes within one value: each character
// is matched in any of its spellings.
TEST(SecretMaskTest, EachCharacterInAnyOfItsSpellings) {
  const std::string secret = "q3Vx9+Tz/8kLm2<Pq7&Rs0Wd==";
  ExpectMasked({
      {"JSON with \\/ for /", secret, R"({"echo":"q3Vx9+Tz\/8kLm2\u003cPq7\u0026Rs0Wd=="})",
       R"({"echo":"[REDACTED]"})"},
      {"upper-case \\u escapes of every sign", secret,
       R"({"echo":"q3Vx9\u002BTz\u002F8kLm2\u003CPq7\u0026Rs0Wd\u003D\u003D"})",
       R"({"echo":"[REDACTED]"})"},
      {"every character escaped", secret,
       R"("\u0071\u0033\u0056\u0078\u0039\u002b\u0054\u007a\u002f\u0038\u006b\u004c\u006d)"
       R"(\u0032\u003c\u0050\u0071\u0037\u0026\u0052\u0073\u0030\u0057\u0064\u003d\u003d")",
       R"("[REDACTED]")"},
      {"percent-encoded, / left as it is", secret, "code=q3Vx9%2BTz/8kLm2%3CPq7%26Rs0Wd%3D%3D&x",
       "code=[REDACTED]&x"},
      {"HTML character references", secret,
       "<p>q3Vx9&#43;Tz&#x2F;8kLm2&lt;Pq7&amp;Rs0Wd&#61;&#X3d;</p>", "<p>[REDACTED]</p>"},
      {"HTML references with leading zeros", secret,
       "q3Vx9&#0043;Tz&#x002f;8kLm2&#60;Pq7&#38;Rs0Wd&#061;&#x3D;", "[REDACTED]"},
      {"mixed within one value", secret, R"(x q3Vx9%2bTz\/8kLm2&lt;Pq7\u0026Rs0Wd%3d&#61; y)",
       "x [REDACTED] y"},
      {"mixed, inside a %q layer", secret,
       R"(error="echo: q3Vx9%2BTz\\/8kLm2\\u003cPq7&amp;Rs0Wd==")", R"(error="echo: [REDACTED]")"},
      {"lower-case %2f and + for a blank in one spelling", "a b/c d/e f", "v=a+b%2fc%20d%2Fe+f&w",
       "v=[REDACTED]&w"},
      {"quote and backslash in HTML and JSON", R"(x"y\z'w-long)", R"(x&quot;y\\z&#39;w-long)",
       "[REDACTED]"},
      {"a character past U+FFFF as a pair of escapes", "key-😀-long", R"("key-\ud83d\ude00-long")",
       R"("[REDACTED]")"},
      {"the same pair in upper case, %q-quoted", "key-😀-long", R"(e="\"key-\\uD83D\\uDE00-long\"")",
       R"(e="\"[REDACTED]\"")"},
      {"multi-byte characters percent-encoded", "密码-secret", "p=%E5%AF%86%e7%a0%81-secret",
       "p=[REDACTED]"},
      {"a spelling that stands for another character", secret,
       "q3Vx9%2CTz/8kLm2<Pq7&Rs0Wd==", "q3Vx9%2CTz/8kLm2<Pq7&Rs0Wd=="},
      {"a reference past its digits", secret,
       "q3Vx9&#00000043;Tz/8kLm2<Pq7&Rs0Wd==", "q3Vx9&#00000043;Tz/8kLm2<Pq7&Rs0Wd=="},
      {"&apos;, the upper-case names and six hex digits", R"(it's<a&b>"c"/d)",
       "x it&apos;s&LT;a&AMP;b&GT;&QUOT;c&quot;&#x00002F;d x", "x [REDACTED] x"},
      {"a control byte quoted as \\x01", "ctl\x01-secret", R"(error="bad ctl\x01-secret")",
       R"(error="bad [REDACTED]")"},
      {"a leading blank written +", " lead-blank", "k=+lead-blank&x=1", "k=[REDACTED]&x=1"},
      {"a trailing & written &amp;, masked whole", "ends-with&", "<p>ends-with&amp;</p>",
       "<p>[REDACTED]</p>"},
  });
}

// A value too short to be a real secret is masked where it stands as a whole value, never
// inside other words and never across two neighbouring strings.
TEST(SecretMaskTest, ShortValuesOnlyWhereTheyStandAsAValue) {
  const std::string body = R"({"error": "invalid_request","error_description":"a, b: c"})";
  ExpectMasked({
      {"inside words", "s", "bot token exchange started", "bot token exchange started"},
      {"seven characters", "abcdefg", "xabcdefgx", "xabcdefgx"},
      {"three CJK characters are short, though nine bytes", "密码机", "是密码机吗", "是密码机吗"},
      {"three CJK characters as a value", "密码机", R"({"k":"密码机"})", R"({"k":"[REDACTED]"})"},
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
      {"between two strings: a colon", ":", body, body},
      {"between two strings: a comma", ",", body, body},
      {"between two strings: quote, colon, blank, quote", R"(": ")", body, body},
      {"between strings, %q-quoted", ":", R"(error="{\"a\":\"b\"}")", R"(error="{\"a\":\"b\"}")"},
      // Outside a string a backslash escapes nothing: the quote after it opens one.
      {"a string after a backslash outside one", "s", R"(x\"s")", R"(x\"[REDACTED]")"},
      {"form values", "s", "code=s&state=ss&x=s", "code=[REDACTED]&state=ss&x=[REDACTED]"},
      {"a form value that goes on", "s", "a=s.b&c=s%20&d=s+&e=s*", "a=s.b&c=s%20&d=s+&e=s*"},
      {"a form value that goes on with ~", "tok", "code=tok~x", "code=tok~x"},
      {"a form value that goes on with z", "s", "a=sz", "a=sz"},
      {"an encoded form value", "a+b/c", "x=1&code=a%2Bb%2Fc&y=a%2bb%2fc",
       "x=1&code=[REDACTED]&y=[REDACTED]"},
      {"the raw text of an encoded value", "a+b/c", "a+b/c is wrong", "a+b/c is wrong"},
      {"a form value ends at a quote", "a b", R"({"body":"code=a+b"})",
       R"({"body":"code=[REDACTED]"})"},
      // The layer's own quote ends the string left open before it; the strings after it pair
      // up as they are.
      {"a JSON string inside a quoted layer after an unfinished string", "s",
       R"(x="abc \"def" y="{\"k\":\"s\"}")", R"(x="abc \"def" y="{\"k\":\"[REDACTED]\"}")"},
  });
}

TEST(SecretMaskTest, SeveralSecretsTogether) {
  SecretMask mask;
  mask.Add("abcdefgh");
  mask.Add("abcdefghij");
  mask.Add("");
  mask.Add("s");
  // The longest secret at a place wins; the short one stays a value-only mask.
  EXPECT_EQ(mask.Apply("abcdefghij abcdefgh! s=s"), "[REDACTED] [REDACTED]! s=[REDACTED]");
  EXPECT_TRUE(SecretMask().empty());
  EXPECT_EQ(SecretMask().Apply("text"), "text");
  // Overlapping occurrences become one mask.
  SecretMask overlap;
  overlap.Add("abcdefgh");
  overlap.Add("efghijkl");
  EXPECT_EQ(overlap.Apply("xabcdefghijklx"), "x[REDACTED]x");
  // So do overlapping occurrences of one secret: no tail of one is left beside the other.
  EXPECT_EQ(Mask("x abababababab x", "abababab"), "x [REDACTED] x");
  EXPECT_EQ(Mask("x %61bababab%61%62 x", "abababab"), "x [REDACTED] x");
}

// Secrets far longer than a machine word, in texts far longer than what one pass holds at
// once: each occurrence, in whichever spelling, is masked at whatever place it stands.
TEST(SecretMaskTest, LongSecretsInLongTexts) {
  std::string secret;
  for (int i = 0; secret.size() < 200; ++i) secret += "k" + std::to_string(i * 7919) + "/+";
  std::string percent;
  for (unsigned char c : secret) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    percent += std::string("%") + kHex[c >> 4] + kHex[c & 15];
  }
  std::string json = secret;
  for (std::size_t at = json.find('/'); at != std::string::npos; at = json.find('/', at + 2)) {
    json.replace(at, 1, "\\/");
  }
  const std::vector<std::string> spellings = {secret, percent, json};
  // Occurrences at places before, across and after the edges of 1024-byte stretches.
  std::string text;
  std::string want;
  for (std::size_t place : {5, 1000, 2040, 3000, 4090, 6000, 8190}) {
    const std::size_t fill = place > text.size() ? place - text.size() : 1;
    text += std::string(fill, '.');
    want += std::string(fill, '.');
    text += spellings[place % spellings.size()];
    want += "[REDACTED]";
  }
  text += std::string(700, '.');
  want += std::string(700, '.');
  EXPECT_EQ(Mask(text, secret), want);
  // Three spellings side by side stay three occurrences.
  EXPECT_EQ(Mask(secret + percent + json, secret), "[REDACTED][REDACTED][REDACTED]");
  // Nearly the secret, again and again: nothing is masked.
  const std::string near = secret.substr(0, secret.size() - 1) + "#";
  std::string misses;
  while (misses.size() < 20000) misses += near;
  EXPECT_EQ(Mask(misses, secret), misses);
}

// A text that broke off before its own end is cut there: the beginning of a spelling at its end
// is dropped, and the text is no whole value.
TEST(SecretMaskTest, ATextThatBrokeOffIsCutAtItsEnd) {
  SecretMask mask;
  mask.Add("broken-off-secret");
  mask.Add("s");
  EXPECT_EQ(mask.Apply("secret: broken-of", 100, /*complete=*/false), "secret: ");
  EXPECT_EQ(mask.Apply("secret: broken-of", 100), "secret: broken-of");
  EXPECT_EQ(mask.Apply("secret: broken-off-secret", 100, false), "secret: [REDACTED]");
  EXPECT_EQ(mask.Apply("secret: broken-of", 10, false), "secret: ");
  EXPECT_EQ(mask.Apply("s", 100), "[REDACTED]");
  EXPECT_EQ(mask.Apply("s", 100, false), "s");
}

TEST(SecretMaskTest, ErrorsKeepTheirCauseUnlessTheyCarryTheSecret) {
  SecretMask mask;
  mask.Add("s3cr3t-k3y");
  Error cause("no such file or directory");
  Error clean = Error::Wrap("read secrets", cause);
  Error masked_clean = mask.Apply(clean);
  EXPECT_EQ(masked_clean.text(), "read secrets: no such file or directory");
  ASSERT_NE(masked_clean.cause(), nullptr);

  Error leaky = Error::Wrap("token request failed", Error("echo s3cr3t-k3y"));
  Error masked = mask.Apply(leaky);
  EXPECT_EQ(masked.text(), "token request failed: echo [REDACTED]");
  EXPECT_EQ(masked.cause(), nullptr);
}

// A text cut at a limit is masked first: an occurrence that begins before the cut is masked
// whole, and where the cut leaves only the beginning of a spelling, that beginning goes too.
TEST(SecretMaskTest, MaskedThenCut) {
  const std::string code = "/c0de+/=&xyz";
  const std::string encoded = "%2Fc0de%2B%2F%3D%26xyz";
  SecretMask mask;
  mask.Add(code);
  const std::string lead(20, 'a');
  struct Case {
    std::string name;
    std::string text;
    std::size_t limit;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"across the cut", lead + "&code=" + encoded + "&x=1", 30, lead + "&code=[REDACTED]"},
      {"after the cut", lead + "&code=" + encoded, 26, lead + "&code="},
      {"the cut ends a spelling of the first character", lead + "%2F" + "c0dX", 23, lead},
      {"the cut inside one escape", lead + "%2Fc0", 22, lead},
      {"the cut inside a \\u escape", lead + R"("\u002Fc0)" + "...", 25, lead + "\""},
      {"the cut inside an HTML reference", lead + "&#x2F;c0de", 24, lead},
      {"nothing of a secret at the cut", lead + "&x=1&y=2", 24, lead + "&x=1"},
      {"a limit past the text", lead, 100, lead},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mask.Apply(c.text, c.limit), c.want) << c.name;
  }
}

// What a cut leaves of a spelling that does not end before it goes, however far back that
// spelling begins and wherever in a token the cut falls; an occurrence that begins before the
// cut is masked whole where the text reaches far enough past the cut to show it whole.
TEST(SecretMaskTest, AnUnfinishedSpellingAtTheCutGoes) {
  const std::string lead(20, '-');
  // A character spelled under two layers with an escape of the first standing for the
  // backslash of the second: "\U0000005cU00000058" is X, 19 bytes where encoders write 10 at
  // most.
  auto escaped_twice = [](std::string_view chars) {
    std::string out;
    for (char c : chars) out += fmt::format("\\U0000005cU{:08X}", c);
    return out;
  };
  struct Case {
    std::string name;
    std::vector<std::string> secrets;
    // Cut where "|" stands (taken out).
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      // What follows the cut never completes the secret begun before it, which would mask it
      // whole.
      {"11 of 12 characters percent-encoded",
       {"0123456789ab"},
       lead + "%30%31%32%33%34%35%36%37%38%39%61|%7A",
       lead},
      {"right after a backslash", {"abcdefgh/x"}, lead + "abcdefgh\\|u002f", lead},
      {"right after a backslash, the text going on elsewhere",
       {"abcdefgh/x"},
       lead + "abcdefgh\\|nope",
       lead},
      {"inside &am", {"abcdefgh&x"}, lead + "abcdefgh&am|p;y", lead},
      {"between the bytes of a character",
       {"密码-secret"},
       lead + "%E5%AF%86%E7%A0|%82-secret",
       lead},
      {"inside a pair of \\u escapes", {"key-😀-long"}, lead + R"(key-\ud83d\ude|01-long)", lead},
      {"a spelling that went wrong before the cut stays; the escape begun at it goes",
       {"abcdefgh/x"},
       lead + "abcdeXgh\\|u002f",
       lead + "abcdeXgh"},
      {"the same secret after the cut", {"abcdefgh"}, "--abcd|abcdefgh", "--"},
      {"a reference that the text reaches just far enough past the cut to show whole",
       {"s"},
       "k=&|#0000115;x",
       "k="},
      // An occurrence across the cut.
      {"the whole secret before the cut is masked",
       {"abcdefgh/x"},
       lead + "abcdefgh/x|yz",
       lead + "[REDACTED]"},
      {"across the cut, another occurrence after it",
       {"abcdefgh"},
       "--abcd|efghabcdefgh",
       "--[REDACTED]"},
      {"the text reaches the longest secret's spelling past the cut",
       {"s", "abcdefghijklmnopqrstuvwxyz"},
       "x abcdefghijklm|nopqrstuvwxyz tail",
       "x [REDACTED]"},
      // Under two layers the spelling of a short secret reaches past what the cut looks at:
      // the text looked at is no whole value.
      {"a spelling longer than the cut looks at", {"s"}, R"(\|\U00000073more)", ""},
      {"a character past U+FFFF as %q escapes under two layers",
       {"😀"},
       R"(\\|xF0\\x9F\\x98\\x80more)",
       ""},
      // A mask across the cut, and before it the beginning of a secret whose spelling reaches
      // further past the cut than is looked at: the mask goes with that beginning.
      {"an unfinished spelling longer than the cut looks at, before a mask across the cut",
       {"abcdefgh", "XYabcdefghZWVUTSRQ"},
       escaped_twice("XYabc") + "|" + escaped_twice("defghZWVUTSRQ"),
       ""},
  };
  for (const Case& c : cases) {
    SecretMask mask;
    for (const std::string& secret : c.secrets) mask.Add(secret);
    std::string text = c.text;
    std::size_t limit = text.size();
    if (auto bar = text.find('|'); bar != std::string::npos) {
      text.erase(bar, 1);
      limit = bar;
    }
    EXPECT_EQ(mask.Apply(text, limit), c.want) << c.name;
  }
}

// Two secrets whose occurrences overlap, cut at every place: the text never reaches past its
// cut, and no secret and no piece of one after the mask shows.
TEST(SecretMaskTest, OverlappingSecretsCutAtEveryPlace) {
  SecretMask mask;
  mask.Add("abcdefgh");
  mask.Add("efghijkl");
  const std::string text = "--abcdefghijkl--";
  for (std::size_t limit = 0; limit <= text.size(); ++limit) {
    std::string want = text.substr(0, std::min<std::size_t>(limit, 2));
    if (limit > 2) want += "[REDACTED]" + text.substr(14, limit > 14 ? limit - 14 : 0);
    EXPECT_EQ(mask.Apply(text, limit), want) << "cut at " << limit;
  }
}

// Secrets on both sides of each word edge of the state sets, in several spellings: masked whole
// when every character is there, left alone when the last one differs, and dropped where a text
// broke off before the last one.
TEST(SecretMaskTest, SecretsAtEachWordEdge) {
  for (std::size_t length : {63, 64, 65, 127, 128, 129}) {
    std::string secret;
    for (std::size_t i = 0; secret.size() < length; ++i) secret += "Kq7/x+Z"[i % 7];
    std::string percent;
    for (unsigned char c : secret) percent += fmt::format("%{:02x}", c);
    std::string json = secret;
    json.replace(json.size() - 1, 1, fmt::format("\\u{:04X}", secret.back()));
    const std::string other_last = secret.substr(0, length - 1) + "#";
    SecretMask mask;
    mask.Add(secret);
    const std::string name = std::to_string(length) + " bytes";
    EXPECT_EQ(mask.Apply("[" + secret + "]"), "[[REDACTED]]") << name;
    EXPECT_EQ(mask.Apply("v=" + percent + "&"), "v=[REDACTED]&") << name;
    EXPECT_EQ(mask.Apply("\"" + json + "\""), "\"[REDACTED]\"") << name;
    EXPECT_EQ(mask.Apply("<" + other_last + ">"), "<" + other_last + ">") << name;
    EXPECT_EQ(mask.Apply("<" + secret.substr(0, length - 1), 1000, false), "<") << name;
  }
}

// A spelling that takes many positions (a pair of \u escapes, a zero-padded reference) where the
// engine's blocks of 1024 positions meet, at every offset around the edge.
TEST(SecretMaskTest, LongSpellingsAcrossTheBlockEdge) {
  SecretMask mask;
  mask.Add("key+😀-long-value");
  for (std::size_t start = 1000; start <= 1030; ++start) {
    for (const std::string& spelling : {std::string("key&#0000043;\\ud83d\\ude00-long-value"),
                                        std::string("key+\\uD83D\\uDE00-long&#0000045;value")}) {
      const std::string text = std::string(start, '.') + spelling + std::string(200, '.');
      EXPECT_EQ(mask.Apply(text), std::string(start, '.') + "[REDACTED]" + std::string(200, '.'))
          << spelling << " at " << start;
    }
  }
}

// Spellings that a cut or a text that broke off leaves unfinished, however they begin.
TEST(SecretMaskTest, UnfinishedSpellingsAtTheEnd) {
  struct Case {
    std::string name;
    std::string secret;
    std::string text;  // broke off at its end
    std::string want;
  };
  const std::vector<Case> cases = {
      {"right after \\ud83d\\", "key-😀-long", "x key-\\ud83d\\", "x "},
      {"a %q \\x escape cut short", "ctl\x01-secret", R"(error="bad ctl\x0)", R"(error="bad )"},
      {"a %q \\U escape cut short", "key-😀-long", R"(e="key-\U0001F60)", R"(e=")"},
      {"a %q escape cut short under two layers", "ctl\x01-secret", R"(e="x: \"ctl\\x0)",
       R"(e="x: \")"},
      {"a reference at the very start", "abcdefgh-long", "&#97;bcdefgh-lo", ""},
      // The drop falls inside the escape \b; what it leaves must not end in a lone backslash,
      // which would finish the secret under the %q layer.
      {"a drop inside a %q escape goes back to where the escape begins", "bcdefgh\\",
       R"(\x62cdefgh\b)", R"(\x62cdefgh)"},
      {"a %q \\u escape cut short may still be \\u0025, a percent sign", "abcdefgé",
       R"(abcdefg%C3\u002)", ""},
      {"a %q \\U escape cut short may still be a percent sign", "abcdefgé",
       R"(abcdefg%C3\U0000002)", ""},
      {"a low surrogate alone finishes nothing", "😀-long-secret", R"(x \udc00)", R"(x \udc00)"},
      {"a high surrogate begins only a character past U+FFFF", "密码-secret-x", R"(x \ud83d)",
       R"(x \ud83d)"},
  };
  for (const Case& c : cases) {
    SecretMask mask;
    mask.Add(c.secret);
    EXPECT_EQ(mask.Apply(c.text, 1000, /*complete=*/false), c.want) << c.name;
  }

  // The longest unfinished spelling (every character at its longest, under two layers, the
  // last one cut short) goes whole.
  SecretMask longest;
  longest.Add("ab😀cdefgh");
  const std::string spelled = R"(&#0000097;&#0000098;\\\\uD83D\\\\uDE00&#0000099;&#0000100;)"
                              R"(&#0000101;&#0000102;&#0000103;&#0000104)";
  ASSERT_LT(spelled.size(), longest.LongestSpelling());
  EXPECT_EQ(longest.Apply("lead " + spelled, 1000, false), "lead ");
}

// Where spellings of several secrets overlap at a text that broke off, the unfinished one is
// dropped from where it begins, a mask within it included; nothing after a mask shows what
// continues a secret.
TEST(SecretMaskTest, AnUnfinishedSpellingOverlappingAMask) {
  struct Case {
    std::vector<std::string> secrets;
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"BBBBBBBB", "BTBcdefghij"}, "BBBBBBBBBTBcdefg", "[REDACTED]"},
      {{"abababab", "abXYZWvutsrq"}, "abababababXYZW", "[REDACTED]"},
      {{"xABCDEFGHx"}, "xABCDEFGHxABCDEFGH", "[REDACTED]"},
      {{"tokenA12xy", "xyB-secret-value"}, "tokenA12xyB-secret-va", "[REDACTED]"},
      {{"abcdefgh", "XYabcdefghZW"}, "XYabcdefghZ", ""},
      {{"abcdefgh", "efghijkl"}, "--abcdefghij", "--[REDACTED]"},
      // A mask that ends where the text broke off still lies within an unfinished spelling.
      {{"abcdefgh", "XYabcdefghZW"}, "XYabcdefgh", ""},
      {{"406r5458", "4406r5458b"}, R"(4406\u00725458)", ""},
  };
  for (const Case& c : cases) {
    SecretMask mask;
    for (const std::string& secret : c.secrets) mask.Add(secret);
    EXPECT_EQ(mask.Apply(c.text, 100, /*complete=*/false), c.want) << c.text;
    // Whole, the same text shows what follows the masks: nothing is unfinished.
    EXPECT_NE(mask.Apply(c.text, 100), c.want) << c.text;
  }
}

// Spellings that only a close reading finds: a surrogate pair of the first plane past U+FFFF, a
// control byte under two %q layers, and a secret inside an occurrence of a longer one.
TEST(SecretMaskTest, SpellingsAtTheirEdges) {
  ExpectMasked({
      {"U+10001 as \\ud800\\udc01", "pair-𐀁-long", R"("pair-\ud800\udc01-long")",
       R"("[REDACTED]")"},
      {"U+103FF as \\ud800\\udfff", "pair-𐏿-long", R"("pair-\ud800\udfff-long")",
       R"("[REDACTED]")"},
      {"a control byte under two layers", "ctl\x01-secret", R"(e="x: \"ctl\\x01-secret\"")",
       R"(e="x: \"[REDACTED]\"")"},
      {"a reference at the very start", "abcdefgh-long", "&#97;bcdefgh-long tail",
       "[REDACTED] tail"},
      {"a vertical tab under a %q layer", "vt\x0bsecret-x", R"(error="vt\vsecret-x")",
       R"(error="[REDACTED]")"},
      {"a tab under a %q layer", "vt\tsecret-x", R"(error="vt\tsecret-x")",
       R"(error="[REDACTED]")"},
      {"U+10FFFF under a %q \\U escape", "max-\U0010FFFF-long", R"(e="max-\U0010ffff-long")",
       R"(e="[REDACTED]")"},
      // Found in the plain text from the b of \b on, the secret is masked with the whole escape:
      // a lone backslash left before the mask would finish it under the %q layer.
      {"a mask that begins inside a %q escape", "bcdefgh\\", R"(\x62cdefgh\bcdefgh\)",
       R"(\x62cdefgh[REDACTED])"},
  });
  SecretMask nested;
  nested.Add("cdefghij");
  nested.Add("abcdefghijkl");
  EXPECT_EQ(nested.Apply("xxabcdefghijklxx"), "xx[REDACTED]xx");
  EXPECT_EQ(nested.Apply("xxab%63defghijklxx"), "xx[REDACTED]xx");
  // A mask that ends inside a %q escape (after the backslash of \n) takes the whole escape: the
  // n left after the mask would begin the other secret under the %q layer.
  SecretMask ends;
  ends.Add("abcdefg\\");
  ends.Add("nopqrstu");
  EXPECT_EQ(ends.Apply(R"(abcdefg\nopqrst\x75)"), R"([REDACTED]opqrst\x75)");
}

// A secret at its longest spellings (each character a zero-padded HTML reference, or each byte
// of one a %q escape, inside %q layers as far as they go) still fits in LongestSpelling(): cut
// right after its first byte, the text reaches far enough past the cut to mask it whole.
TEST(SecretMaskTest, LongestSpellingCoversTheLongestForms) {
  SecretMask mask;
  mask.Add("ab😀cdefgh");
  const std::string others = R"(&#0000099;&#0000100;&#0000101;&#0000102;&#0000103;&#0000104;)";
  for (const std::string wide : {R"(\\\\uD83D\\\\uDE00)", R"(\\xF0\\x9F\\x98\\x80)"}) {
    const std::string longest = "&#0000097;&#0000098;" + wide + others;
    EXPECT_LE(longest.size(), mask.LongestSpelling()) << wide;
    EXPECT_EQ(mask.Apply(R"(x="y=\"z )" + longest + R"(\"")"), R"(x="y=\"z [REDACTED]\"")") << wide;
    EXPECT_EQ(mask.Apply("x " + longest + " tail", 3), "x [REDACTED]") << wide;
  }
  EXPECT_EQ(SecretMask().LongestSpelling(), 0u);
}

// Random secrets in random spellings among pieces of escapes, cut at every place, whole and
// broken off there: what is shown, masked again, stays as it is (no piece of an escape left at a
// mask or at the cut reads as a secret), and what a text that broke off shows begins what the
// whole text shows (nothing that its end might go on to finish).
TEST(SecretMaskTest, RandomSpellingsCutAtEveryPlace) {
  std::mt19937 rng(20261215);
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  const std::vector<std::string> chars = {"a", "b", "c", "%", "\\", "/", "&", "4", "0", "é", "😀"};
  const std::vector<std::string> noise = {"a",   "b",       "\\",    "\\\\",  "%",    "\\u",
                                          "\\x", "\\u00",   "&#",    "&amp;", "\"",   "=",
                                          "%C3", "\\u0025", "\\x25", "\\b",   "\\x62"};
  // Each character as it is, or its bytes or itself in one of the spellings, a %q layer's
  // among them (\u0025 is "%" under the layer).
  auto spell = [&](const std::string& secret) {
    std::string out;
    for (std::size_t i = 0; i < secret.size();) {
      std::size_t len = 0;
      const char32_t cp = DecodeRune(secret, i, &len);
      const std::string_view bytes = std::string_view(secret).substr(i, len);
      switch (pick(7)) {
        case 0:
          for (unsigned char b : bytes) out += fmt::format("%{:02X}", b);
          break;
        case 1:
          out += cp < 0x10000 ? fmt::format("\\u{:04x}", static_cast<unsigned>(cp))
                              : std::string(bytes);
          break;
        case 2:
          for (unsigned char b : bytes) out += fmt::format("\\x{:02x}", b);
          break;
        case 3:
          out += fmt::format("&#{};", static_cast<unsigned>(cp));
          break;
        case 4:
          for (unsigned char b : bytes) out += fmt::format("\\u0025{:02X}", b);
          break;
        default:
          out += bytes;
      }
      i += len;
    }
    return out;
  };
  for (int round = 0; round < 300; ++round) {
    // One secret or two, the second at times holding the first.
    std::vector<std::string> secrets(1 + pick(2));
    for (std::string& secret : secrets) {
      for (std::size_t n = 8 + pick(4); n > 0; --n) secret += chars[pick(chars.size())];
    }
    if (secrets.size() == 2 && pick(2) == 0) {
      const std::string& before = chars[pick(chars.size())];
      const std::string& after = chars[pick(chars.size())];
      secrets[1] = before + secrets[0] + after;
    }
    SecretMask mask;
    for (const std::string& secret : secrets) mask.Add(secret);
    std::string text;
    for (std::size_t parts = 1 + pick(4); parts > 0; --parts) {
      if (pick(2) == 0) {
        text += spell(secrets[pick(secrets.size())]);
      } else {
        for (std::size_t n = 1 + pick(4); n > 0; --n) text += noise[pick(noise.size())];
      }
    }
    const std::string whole = mask.Apply(text);
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      const std::string cut_there = mask.Apply(text, cut);
      const std::string broke_off = mask.Apply(text.substr(0, cut), text.size(), false);
      const std::string what =
          fmt::format("text {} cut at {}, secrets {}", text, cut, fmt::join(secrets, " "));
      ASSERT_EQ(mask.Apply(cut_there), cut_there) << what;
      ASSERT_EQ(mask.Apply(broke_off), broke_off) << what;
      ASSERT_EQ(whole.substr(0, broke_off.size()), broke_off) << what;
    }
  }
}

// Values up to the limit pass; one byte more is refused with what was too long and the limit.
TEST(SecretLengthTest, RefusesOnlyPastTheLimit) {
  EXPECT_TRUE(CheckSecretLength("app secret", ""));
  EXPECT_TRUE(CheckSecretLength("app secret", std::string(kMaxSecretBytes, 'k')));
  auto refused = CheckSecretLength("client secret in the registration answer",
                                   std::string(kMaxSecretBytes + 1, 'k'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "client secret in the registration answer is too long (16385 bytes; at most 16384)");
}

// The run's secrets: each one added joins the others; what was taken before stays as it was.
TEST(SecretSetTest, AddsAndSnapshots) {
  SecretSet set;
  EXPECT_TRUE(set.Mask()->empty());
  set.Add("first-secret");
  auto before = set.Mask();
  set.Add("");
  set.Add("second-secret");
  set.Add("first-secret");
  EXPECT_EQ(set.Mask()->Apply("first-secret second-secret"), "[REDACTED] [REDACTED]");
  EXPECT_EQ(before->Apply("first-secret second-secret"), "[REDACTED] second-secret");

  // Added from several threads at once, none is lost.
  SecretSet shared;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&shared, i] { shared.Add("thread-secret-" + std::to_string(i)); });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(shared.Mask()->Apply("thread-secret-" + std::to_string(i)), "[REDACTED]");
  }
}

}  // namespace
}  // namespace tolvane::base
