#include "base/url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane::base {
namespace {

struct EscapeCase {
  std::string in;
  std::string want;
};

TEST(QueryEscapeTest, FormEncoding) {
  const std::vector<EscapeCase> cases = {
      {"", ""},
      {"azAZ09-_.~", "azAZ09-_.~"},
      {"a b", "a+b"},
      {"a+b", "a%2Bb"},
      {"/?&=#%", "%2F%3F%26%3D%23%25"},
      {"$:@,;*'!()", "%24%3A%40%2C%3B%2A%27%21%28%29"},
      {"中", "%E4%B8%AD"},
      {std::string("\x00\x7f\xff", 3), "%00%7F%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(QueryEscape(c.in), c.want) << c.in;
}

TEST(EscapePathSegmentTest, KeepsSegmentCharacters) {
  const std::vector<EscapeCase> cases = {
      {"azAZ09-_.~$&+:=@", "azAZ09-_.~$&+:=@"},
      {"a/b", "a%2Fb"},
      {"a b", "a%20b"},
      {"?;,#%", "%3F%3B%2C%23%25"},
      {"..", ".."},
      {"合同 1", "%E5%90%88%E5%90%8C%201"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapePathSegment(c.in), c.want) << c.in;
}

TEST(EncodeQueryTest, NamesInByteOrderValuesInOrder) {
  Query q = {
      {"b", {"2", "1"}}, {"a", {"x y"}}, {"A", {""}}, {"none", {}}, {"k&=", {"v&="}},
  };
  EXPECT_EQ(EncodeQuery(q), "A=&a=x+y&b=2&b=1&k%26%3D=v%26%3D");
  EXPECT_EQ(EncodeQuery({}), "");
  EXPECT_EQ(EncodeQuery({{"only", {}}}), "");
}

TEST(ParseQueryTest, DecodesPairs) {
  Query want = {
      {"a", {"1", "3"}}, {"b", {"2"}}, {"x y", {"A+"}}, {"flag", {""}}, {"empty", {""}},
  };
  EXPECT_EQ(ParseQueryLax("a=1&b=2&a=3&x+y=%41%2b&flag&&empty="), want);

  Query original = {{"name", {"合同 &=+", ""}}, {"page_size", {"50"}}};
  EXPECT_EQ(ParseQueryLax(EncodeQuery(original)), original);
}

TEST(ParseQueryTest, LaxDropsOnlyThePairsThatDoNotDecode) {
  Query want = {{"a", {"1", "3"}}, {"c", {"x y"}}};
  EXPECT_EQ(ParseQueryLax("a=1&b=%zz&a=3&d=1;e=2&%=x&c=x+y"), want);
  EXPECT_EQ(ParseQueryLax(""), Query{});
}

TEST(EscapePathTest, KeepsSlashes) {
  const std::vector<EscapeCase> cases = {
      {"/a/b c/", "/a/b%20c/"},
      {"/.well-known/x", "/.well-known/x"},
      {"/q?#%", "/q%3F%23%25"},
      {"/$&+,:;=@", "/$&+,:;=@"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapePath(c.in), c.want) << c.in;
}

TEST(IsLoopbackHostTest, OnlyThisMachine) {
  struct Case {
    std::string host;
    bool loopback;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", true},
      {"127.255.3.4", true},
      {"localhost", true},
      {"LocalHost", true},
      {"[::1]", true},
      {"::1", true},
      {"[0:0:0:0:0:0:0:1]", true},
      {"128.0.0.1", false},
      {"10.0.0.1", false},
      {"0.0.0.0", false},
      {"", false},
      {"[::]", false},
      {"127.1", false},
      {"localhost.example", false},
      {"127.0.0.1.example", false},
      {"[::ffff:10.0.0.1]", false},
      {"example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLoopbackHost(c.host), c.loopback) << c.host;
}

TEST(UnescapeTest, PlusHandling) {
  EXPECT_EQ(Unescape("%41%2b+%e4%b8%ad", true).value(), "A+ 中");
  EXPECT_EQ(Unescape("%41%2b+", false).value(), "A++");
}

TEST(UnescapeTest, BadEscapes) {
  const std::vector<EscapeCase> cases = {
      {"a%zz", R"(invalid percent escape "%zz")"},
      {"%4", R"(invalid percent escape "%4")"},
      {"%", R"(invalid percent escape "%")"},
      {"100%", R"(invalid percent escape "%")"},
  };
  for (const auto& c : cases) {
    for (bool plus_is_blank : {true, false}) {
      auto got = Unescape(c.in, plus_is_blank);
      ASSERT_FALSE(got) << c.in;
      EXPECT_EQ(got.error().text(), c.want) << c.in;
    }
  }
}

TEST(UrlParseTest, Components) {
  auto u = Url::Parse("HTTPS://user:p%40ss@h.example:8443/p/a%2Fb?x=1&y=%20#frag%20x");
  ASSERT_TRUE(u) << u.error().text();
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->userinfo, "user:p%40ss");
  EXPECT_TRUE(u->has_authority);
  EXPECT_EQ(u->host, "h.example");
  EXPECT_EQ(u->port, "8443");
  EXPECT_EQ(u->Authority(), "h.example:8443");
  EXPECT_EQ(u->path, "/p/a%2Fb");
  EXPECT_TRUE(u->has_query);
  EXPECT_EQ(u->raw_query, "x=1&y=%20");
  EXPECT_TRUE(u->has_fragment);
  EXPECT_EQ(u->fragment, "frag%20x");

  auto v6 = Url::Parse("http://[::1]:8080");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "[::1]");
  EXPECT_EQ(v6->port, "8080");
  EXPECT_EQ(v6->path, "");

  auto rel = Url::Parse("/open-apis/a/b");
  ASSERT_TRUE(rel);
  EXPECT_EQ(rel->scheme, "");
  EXPECT_FALSE(rel->has_authority);
  EXPECT_FALSE(rel->has_query);
  EXPECT_EQ(rel->path, "/open-apis/a/b");
}

TEST(UrlParseTest, Errors) {
  const std::vector<EscapeCase> cases = {
      {"https://h:x/p", R"(invalid URL "https://h:x/p": port "x" is not a number)"},
      {"https://h:80x", R"(invalid URL "https://h:80x": port "80x" is not a number)"},
      {"https://[::1]x/", R"(invalid URL "https://[::1]x/": unexpected "x" after the host)"},
      {"https://a b/", R"(invalid URL "https://a b/": character " " not allowed in a host name)"},
      {"http://[::1/", R"(invalid URL "http://[::1/": IPv6 host without its closing "]")"},
      {"http://h%41/", R"(invalid URL "http://h%41/": invalid percent escape "%41")"},
      {":foo", R"(invalid URL ":foo": empty scheme before ":")"},
      {"1a:b/c", R"(invalid URL "1a:b/c": colon in the first segment of a relative path)"},
      {"http://h/%zz", R"(invalid URL "http://h/%zz": invalid percent escape "%zz")"},
      {"http://h/\n", R"(invalid URL "http://h/\n": control character in the URL)"},
      {"http://h/#%zz", R"(invalid URL "http://h/#%zz": invalid percent escape "%zz")"},
      {"http://h:x/#f", R"(invalid URL "http://h:x/#f": port "x" is not a number)"},
  };
  for (const auto& c : cases) {
    auto u = Url::Parse(c.in);
    ASSERT_FALSE(u) << c.in;
    EXPECT_EQ(u.error().text(), c.want);
  }
}

// A password that breaks the syntax (an unescaped "#", "/" or "?" ends the host early, a bad
// escape) must not show through the error either: neither in the text it quotes nor in the
// detail, whichever part failed.
TEST(UrlParseTest, ErrorsShowNoUserInformation) {
  const std::string fix =
      R"(invalid user information; percent-encode any "#", "/", "?" or "%" in it)";
  const std::vector<EscapeCase> cases = {
      {"https://u:se#cret-value@auth.example/x",
       R"(invalid URL "https://xxxxx@auth.example/x": )" + fix},
      {"https://u:se/cret-value@auth.example/x",
       R"(invalid URL "https://xxxxx@auth.example/x": )" + fix},
      {"https://u:se?cret-value@auth.example/x",
       R"(invalid URL "https://xxxxx@auth.example/x": )" + fix},
      {"https://u:se%zzcret@auth.example/", R"(invalid URL "https://xxxxx@auth.example/": )" + fix},
      {"http://a\\b@h/", R"(invalid URL "http://xxxxx@h/": )" + fix},
      // A fault outside the user information is named as usual.
      {"http://u:secret-pw@h:1x", R"(invalid URL "http://xxxxx@h:1x": port "1x" is not a number)"},
      {"https://u:secret-pw@h/%zz",
       R"(invalid URL "https://xxxxx@h/%zz": invalid percent escape "%zz")"},
      {"https://u:secret-pw@h/#%zz",
       R"(invalid URL "https://xxxxx@h/#%zz": invalid percent escape "%zz")"},
      {"https://u:se#cret-pw@h:1x/",
       R"(invalid URL "https://xxxxx@h:1x/": port "1x" is not a number)"},
  };
  for (const auto& c : cases) {
    auto u = Url::Parse(c.in);
    ASSERT_FALSE(u) << c.in;
    EXPECT_EQ(u.error().text(), c.want) << c.in;
  }
}

TEST(UrlStringTest, RoundTripsUnchanged) {
  const std::vector<std::string> cases = {
      "https://h:8443/prefix/",
      "https://h/a%2Fb%20c;x=1?q=a+b&r=%2F&s=%zz#f%20g",
      "http://[::1]:80/x",
      "http://u:p%40@h/",
      "mailto:a@b",
      "file:///etc/x",
      "/open-apis/x?y",
      "http://h",
      "http://h?",
      "http://h/#",
      "//h/p",
      "a/b",
      "",
      "http://h/a%2e%2E/b",
  };
  for (const auto& text : cases) {
    auto u = Url::Parse(text);
    ASSERT_TRUE(u) << text << ": " << u.error().text();
    EXPECT_EQ(u->String(), text);
  }
}

TEST(UrlStringTest, EscapesWhatMustBeEscaped) {
  const std::vector<EscapeCase> cases = {
      {"http://h/a b", "http://h/a%20b"},
      {"http://h/中", "http://h/%E4%B8%AD"},
      {"http://h/a b#c d", "http://h/a%20b#c%20d"},
      // Escapes that were given stay escaped beside bytes that need escaping now: an escaped
      // slash must not become a path separator.
      {"http://h/x%2F..%2F..%2Fadmin%2Fsecret z", "http://h/x%2F..%2F..%2Fadmin%2Fsecret%20z"},
      {"http://h/a%2fb c", "http://h/a%2fb%20c"},
      {"http://h/%25 %3F", "http://h/%25%20%3F"},
      {"http://h/p#a%2Fb c", "http://h/p#a%2Fb%20c"},
  };
  for (const auto& c : cases) {
    auto u = Url::Parse(c.in);
    ASSERT_TRUE(u) << c.in;
    EXPECT_EQ(u->String(), c.want);
  }
  // A built relative path whose first segment has a colon must not read as a scheme.
  Url rel;
  rel.path = "a:b/c";
  EXPECT_EQ(rel.String(), "./a:b/c");
  // A path without a leading slash under an authority gets one.
  Url built;
  built.scheme = "http";
  built.host = "h";
  built.has_authority = true;
  built.path = "x";
  EXPECT_EQ(built.String(), "http://h/x");
  // A bare "%" in a built path is a literal percent sign.
  built.path = "/100% a%2";
  EXPECT_EQ(built.String(), "http://h/100%25%20a%252");
}

// Where a credential may go: https anywhere, plain http to this machine alone, nothing else.
TEST(SecureTransportTest, HttpsOrPlainHttpToALoopbackHost) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://open.example/x", true},
      {"HTTPS://open.example", true},
      {"https://[2001:db8::1]:8443/", true},
      {"http://127.0.0.1:8000/callback", true},
      {"http://127.9.9.9/", true},
      {"http://localhost/", true},
      {"http://LocalHost:1/", true},
      {"http://[::1]:9/", true},
      {"http://open.example/x", false},
      {"http://0.0.0.0:9/", false},
      {"http://10.0.0.1/", false},
      {"http://[::2]/", false},
      {"ftp://127.0.0.1/x", false},
      {"file:///etc/passwd", false},
      {"ws://localhost/", false},
      {"https:///token", false},
      {"http:///x", false},
      {"/relative/path", false},
      {"open.example/x", false},
  };
  for (const auto& [text, want] : cases) {
    auto url = Url::Parse(text);
    ASSERT_TRUE(url) << text;
    EXPECT_EQ(IsSecureTransport(*url), want) << text;
  }
}

// A user name can be a credential as much as a password: the whole user information goes. In
// a URL that does not parse, everything from "//" to the last "@" goes, since a password may be
// what broke it.
TEST(RedactedURLTest, HidesTheUserInformation) {
  const std::vector<EscapeCase> cases = {
      // Parses, with user information.
      {"https://u:p@ss@h/", "https://xxxxx@h/"},
      {"https://u:@h/", "https://xxxxx@h/"},
      {"https://user@h/p", "https://xxxxx@h/p"},
      {"http://someuser@127.0.0.1:9/register", "http://xxxxx@127.0.0.1:9/register"},
      {"HTTPS://u:p@h/x?y=a@b#c@d", "HTTPS://xxxxx@h/x?y=a@b#c@d"},
      {"//u:p@h/x", "//xxxxx@h/x"},
      {"x:y://u:p@h/z", "x:y://xxxxx@h/z"},
      // Parses, with an "@" only past the host.
      {"https://h/p@q:r", "https://h/p@q:r"},
      {"https://h?u:p@x", "https://h?u:p@x"},
      {"https://h#u:p@x", "https://h#u:p@x"},
      // Does not parse: a "#", "/" or "?" in the password, several "@", a bad port.
      {"https://u:se#cret-value@auth.example/x", "https://xxxxx@auth.example/x"},
      {"https://u:se/cret-value@auth.example/x", "https://xxxxx@auth.example/x"},
      {"https://u:se?cret-value@auth.example/x", "https://xxxxx@auth.example/x"},
      {"https://u:s#e@c@r/et@auth.example:8x/x", "https://xxxxx@auth.example:8x/x"},
      {"http://u:PW@h:1x/p?q#f", "http://xxxxx@h:1x/p?q#f"},
      // A password holding "//": hidden from the first "//", not the last.
      {"https://user:pa//ss@host/x", "https://xxxxx@host/x"},
      // An authority after one slash or after backslashes, as lenient readers take it.
      {"https:/u:p#w@host", "https:/xxxxx@host"},
      {"https:\\\\u:p#w@host", "https:\\\\xxxxx@host"},
      {"https:\\u:p@host/x", "https:\\xxxxx@host/x"},
      {"https:/u:p@host/x", "https:/xxxxx@host/x"},
      {"\\\\u:p#w@host", "\\\\xxxxx@host"},
      {":/u:p@host/x", ":/xxxxx@host/x"},  // one slash after a colon that opens the text
      // Does not parse, no "@" after "//", or no "//".
      {"https://h:1x/p", "https://h:1x/p"},
      {"https://h/%zz?u@", "https://xxxxx@"},
      {"not a url u:p@h", "not a url u:p@h"},
      {"mailto:u@h", "mailto:u@h"},
      {"/a/b@c", "/a/b@c"},
      {":u:p#x@h", ":u:p#x@h"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactedURL(c.in), c.want) << c.in;
}

TEST(UrlResolveTest, ReferenceResolution) {
  auto base = Url::Parse("http://a/b/c/d;p?q");
  ASSERT_TRUE(base);
  const std::vector<EscapeCase> cases = {
      // Normal examples.
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      // Abnormal examples.
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  for (const auto& c : cases) {
    auto ref = Url::Parse(c.in);
    ASSERT_TRUE(ref) << c.in;
    EXPECT_EQ(base->Resolve(*ref).String(), c.want) << c.in;
  }
}

TEST(UrlResolveTest, AbsolutePathReplacesBasePathAndQuery) {
  const std::vector<std::vector<std::string>> cases = {
      // base, reference, result
      {"https://h:8443/prefix", "/open-apis/a/b", "https://h:8443/open-apis/a/b"},
      {"https://h:8443/prefix/x?keep=1#f", "/open-apis/a/b", "https://h:8443/open-apis/a/b"},
      {"https://h", "/open-apis/a/../b/./c", "https://h/open-apis/b/c"},
      {"https://h", "/open-apis/x%2F..%2Fy/ids/%E5%90%88",
       "https://h/open-apis/x%2F..%2Fy/ids/%E5%90%88"},
      {"https://u@h", "a", "https://u@h/a"},
  };
  for (const auto& c : cases) {
    auto base = Url::Parse(c[0]);
    auto ref = Url::Parse(c[1]);
    ASSERT_TRUE(base && ref) << c[0] << " " << c[1];
    EXPECT_EQ(base->Resolve(*ref).String(), c[2]);
  }
}

TEST(UrlResolveTest, QuerySetAfterResolving) {
  auto base = Url::Parse("https://h:8443/prefix?old=1");
  auto ref = Url::Parse("/open-apis/contract/v1/contracts");
  ASSERT_TRUE(base && ref);
  Url u = base->Resolve(*ref);
  u.SetQuery({{"user_id_type", {"open_id"}}, {"page_size", {"10"}}});
  EXPECT_EQ(u.String(),
            "https://h:8443/open-apis/contract/v1/contracts?page_size=10&user_id_type=open_id");
  u.SetQuery({});
  EXPECT_EQ(u.String(), "https://h:8443/open-apis/contract/v1/contracts");
}

}  // namespace
}  // namespace tolvane::base
