/*
 * Checks the byte helpers against fixed expected outputs: unpadded URL-safe Base64, SHA-256
 * digests compared as lowercase hex, random fill, and hex encoding and digit parsing. Each table
 * loop reports its input on failure, so a mismatch names its case.
 */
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
  // The output has no "=" padding, and one or two leftover bytes give two or three characters: "f"
  // becomes two characters and two zero bytes become "AAA".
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
  // The input is printed in hex on failure because some cases hold non-printable bytes.
  for (const Case& c : cases) EXPECT_EQ(Base64URL(c.in), c.want) << HexEncode(c.in);
}

TEST(Sha256Test, KnownDigests) {
  // Turns the 32-byte digest into hex text so it can be compared with the expected strings.
  auto hex = [](std::string_view in) {
    auto d = Sha256(in);
    return HexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
  };
  EXPECT_EQ(hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // Around the block and padding boundaries (55 bytes still take the length in one block).
  struct Case {
    std::size_t n;
    std::string want;
  };
  const std::vector<Case> cases = {
      {55, "576a1bf8d4478657e6dc4af9398544765c2a92cde28478b019235cfed315fc09"},
      {56, "9b20501dfd1d99161c257950f3444f3e49230c351c5c8e0943ef369f85f5205d"},
      {63, "30b345906b493f06f69444b6521113511c242f30e29840462950035043682f1e"},
      {64, "d8bc63b4fc1156e5e7d95a418b9bf54cd3174bedbc2db40f74895349b229b3c0"},
      {65, "1ee23b0fbcaecc1aff4a9e8f1645f35ab2c8e13609cd73b68df8b5e3f63ce073"},
      {119, "7a6589821178918ca8d9edaba5abfc1e9b2669564f4469b66885379c1530b2c8"},
      {120, "655250427d56b1b0eeb8497d21428704273458a01772d6881b65c0abac0f8a98"},
      {127, "67d79933e3c9aa8e89f481e071cfca1e9a16c09d7263b5efa3bb01f1a9f8d065"},
      {128, "54c9eb041badfd7064645067b107661fed6113197ce2dd066ba69618abd3732f"},
  };
  for (const Case& c : cases) {
    std::string data(c.n, '\0');
    // Byte i is i*7 mod 256 (0, 7, 14, …), which gives each length reproducible, non-constant
    // content.
    for (std::size_t i = 0; i < c.n; ++i) data[i] = static_cast<char>((i * 7) % 256);
    EXPECT_EQ(hex(data), c.want) << c.n;
  }
  // The PKCE S256 example: BASE64URL(SHA256(verifier)).
  auto d = Sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(Base64URL(std::string_view(reinterpret_cast<const char*>(d.data()), d.size())),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(RandomBytesTest, FillsAndDiffers) {
  std::set<std::string> seen;
  // Eight 32-byte draws must all differ; a repeated or unfilled buffer would shrink the set below
  // eight.
  for (int i = 0; i < 8; ++i) {
    char buf[32];
    ASSERT_TRUE(RandomBytes(buf, sizeof buf));
    seen.insert(std::string(buf, sizeof buf));
  }
  EXPECT_EQ(seen.size(), 8u);
  // A zero-length request with a null buffer must still succeed.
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
  // Digits and both letter cases up to f map to values. The bytes just outside each range ('/'
  // before '0', ':' after '9', '@' before 'A', 'g' and 'G' after f) must give -1.
  for (Case c : {Case{'0', 0}, Case{'9', 9}, Case{'a', 10}, Case{'F', 15}, Case{'g', -1},
                 Case{' ', -1}, Case{'/', -1}, Case{':', -1}, Case{'@', -1}, Case{'G', -1}}) {
    EXPECT_EQ(HexDigitValue(c.c), c.want) << c.c;
  }
}

}  // namespace
}  // namespace tolvane::base
