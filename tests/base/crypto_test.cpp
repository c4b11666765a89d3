#include "base/crypto.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/text.h"

namespace tolvane::base {
namespace {

TEST(Base64URLTest, Table) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"},
      // The URL-safe alphabet: 62 and 63 are "-" and "_", never "+" and "/".
      {std::string("\xfb\xff\xbf", 3), "-_-_"},
      {std::string("\0\0", 2), "AAA"},
  };
  for (const Case& c : cases) EXPECT_EQ(Base64URL(c.in), c.want) << HexEncode(c.in);
}

TEST(Sha256Test, KnownDigests) {
  auto hex = [](std::string_view in) {
    auto d = Sha256(in);
    return HexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
  };
  EXPECT_EQ(hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The PKCE S256 example: BASE64URL(SHA256(verifier)).
  auto d = Sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(Base64URL(std::string_view(reinterpret_cast<const char*>(d.data()), d.size())),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(RandomBytesTest, FillsAndDiffers) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    char buf[32];
    ASSERT_TRUE(RandomBytes(buf, sizeof buf));
    seen.insert(std::string(buf, sizeof buf));
  }
  EXPECT_EQ(seen.size(), 8u);
  EXPECT_TRUE(RandomBytes(nullptr, 0));
}

TEST(HexTest, EncodeAndDigits) {
  EXPECT_EQ(HexEncode(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
  std::string upper;
  AppendHex(upper, 0xab, /*upper=*/true);
  EXPECT_EQ(upper, "AB");
  struct Case {
    char c;
    int want;
  };
  for (Case c : {Case{'0', 0}, Case{'9', 9}, Case{'a', 10}, Case{'F', 15}, Case{'g', -1},
                 Case{' ', -1}, Case{'/', -1}, Case{':', -1}, Case{'@', -1}, Case{'G', -1}}) {
    EXPECT_EQ(HexDigitValue(c.c), c.want) << c.c;
  }
}

}  // namespace
}  // namespace tolvane::base
