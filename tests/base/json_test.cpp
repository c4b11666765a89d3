/*
 * Tests the JSON reader and writer by checking that text parsed into a Value tree comes back
 * through Write, AppendTo, WriteTo or Marshal as exactly the expected bytes. MustParse and
 * ParseError wrap Parse so that a failing case reports the input that misbehaved but still hands
 * later checks something to inspect. The cases cover key order and indentation, string escaping
 * and UTF-8 repair, the exact error messages, number range and kept integer digits, nesting depth,
 * and the copy and kind rules of Object and Value. They also check the byte-wise FirstValueEnd
 * scanner against ParseFirst, and ReadField's typed reads from a record object. Two seeded random
 * tests check that random strings and mangled documents survive a write and a read.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/text.h"

namespace tolvane::base::json {
namespace {

// The sorted options make output independent of insertion order, so expected strings can list keys
// in byte order. Plain Write with default options is compact and keeps keys in the order they were
// read.
constexpr WriteOptions kCompactSorted{.indent = false, .sort_keys = true};
constexpr WriteOptions kIndentSorted{.indent = true, .sort_keys = true};

// Returns the parsed value, or a null Value after a failure that names the input and its error, so
// the checks that follow still run on something. The ternary reads error() only when parsing
// failed.
Value MustParse(std::string_view text) {
  auto v = Parse(text);
  EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error().text());
  return v ? std::move(*v) : Value();
}

// Returns the error text for input that must not parse. If the input parses anyway, the test fails
// and "<parsed>" is returned so that the comparison that follows fails visibly too.
std::string ParseError(std::string_view text) {
  auto v = Parse(text);
  EXPECT_FALSE(v.has_value()) << text;
  return v ? "<parsed>" : v.error().text();
}

// Each case is written twice. Sorted compact output shows the byte-order key sort, and default
// Write shows that insertion order is kept. Numbers come back in a short form: 1e2 as 100, 1E-7 as
// 1e-7 and 1e21 as 1e+21, while 0.000001 stays decimal and -0 keeps its sign.
TEST(JsonTest, CompactRoundTrips) {
  struct Case {
    std::string_view in;
    std::string_view sorted;     // keys in byte order
    std::string_view insertion;  // keys as read
  };
  const Case cases[] = {
      {"null", "null", "null"},
      {" true ", "true", "true"},
      {"\t\r\nfalse\n", "false", "false"},
      {"\"\"", "\"\"", "\"\""},
      {"{}", "{}", "{}"},
      {"[ ]", "[]", "[]"},
      {"[1, 2.5, -3, 0, -0, 1e2, 1E-7, 0.000001, 1e21]", "[1,2.5,-3,0,-0,100,1e-7,0.000001,1e+21]",
       "[1,2.5,-3,0,-0,100,1e-7,0.000001,1e+21]"},
      {R"({"b": 1, "a": {"d": [], "c": {}}, "B": null})", R"({"B":null,"a":{"c":{},"d":[]},"b":1})",
       R"({"b":1,"a":{"d":[],"c":{}},"B":null})"},
      // Byte order: upper case before lower case, multi-byte UTF-8 after ASCII.
      {R"({"é":1,"z":2,"Z":3,"":4})", R"({"":4,"Z":3,"z":2,"é":1})", R"({"é":1,"z":2,"Z":3,"":4})"},
      {R"([[[]],[{}],"x"])", R"([[[]],[{}],"x"])", R"([[[]],[{}],"x"])"},
  };
  for (const Case& c : cases) {
    const Value v = MustParse(c.in);
    EXPECT_EQ(Write(v, kCompactSorted), c.sorted) << c.in;
    EXPECT_EQ(Write(v), c.insertion) << c.in;
  }
}

// Indented output uses two spaces per level and a space after each colon. An empty object or array
// stays on one line, as the values of "a" and "d" and the inner [] of "f" show.
TEST(JsonTest, IndentedForm) {
  const Value v = MustParse(R"({"e":"x","b":[1,{"c":null}],"a":{},"d":[],"f":[[]]})");
  EXPECT_EQ(Write(v, kIndentSorted),
            "{\n"
            "  \"a\": {},\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"c\": null\n"
            "    }\n"
            "  ],\n"
            "  \"d\": [],\n"
            "  \"e\": \"x\",\n"
            "  \"f\": [\n"
            "    []\n"
            "  ]\n"
            "}");
  // Indenting without sort_keys keeps insertion order, so "z" stays before "a".
  EXPECT_EQ(Write(MustParse(R"({"z":1,"a":2})"), {.indent = true}),
            "{\n  \"z\": 1,\n  \"a\": 2\n}");
  // A top-level empty container or a scalar gets no newline at all.
  EXPECT_EQ(Write(MustParse("{}"), kIndentSorted), "{}");
  EXPECT_EQ(Write(MustParse("[]"), kIndentSorted), "[]");
  EXPECT_EQ(Write(MustParse("\"a\""), kIndentSorted), "\"a\"");
}

TEST(JsonTest, StringEscapes) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"\"\\/", R"("\"\\/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string_view("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x0b", R"("\u000b")"},
      {"\x7f", "\"\x7f\""},
      {"<a&b>", R"("\u003ca\u0026b\u003e")"},
      {"\u2028x\u2029", R"("\u2028x\u2029")"},
      {"\u0085\u00a0é中文😀", "\"\u0085\u00a0é中文😀\""},
      // Each byte that is not part of valid UTF-8 on its own.
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // an encoded surrogate
      {"\xe2\x82", R"("\ufffd\ufffd")"},                      // a truncated sequence
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // an overlong form
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // past U+10FFFF
  };
  // The case's expected text is streamed on failure, so a mismatch shows the wanted escaping next
  // to the actual output.
  for (const Case& c : cases) {
    EXPECT_EQ(QuoteString(c.in), c.want) << c.want;
    // Keys are written the same way.
    Object o;
    // Set on a fresh Object stores the raw key. Writing the object must quote the key exactly as a
    // string value is quoted, so the expected text is the quoted form followed by :1 inside
    // braces.
    o.Set(std::string(c.in), Value(1));
    EXPECT_EQ(Write(Value(o)), "{" + std::string(c.want) + ":1}");
  }
}

TEST(JsonTest, StringDecoding) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case cases[] = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u4E2D")", "é中"},
      {R"("\u0000")", std::string_view("\0", 1)},
      {R"("\ud83d\ude00")", "😀"},
      // Lone surrogates read as U+FFFD; a pair needs a high surrogate first.
      {R"("\ud800")", "\uFFFD"},
      {R"("\ud800x")", "\uFFFDx"},
      {R"("\ud800\u0041")", "\uFFFDA"},
      {R"("\ud800\ud800")", "\uFFFD\uFFFD"},
      {R"("\udc00\ud800\udc00")", "\uFFFD\U00010000"},
      {R"("\ud800\n")", "\uFFFD\n"},
      // Invalid UTF-8, byte by byte.
      {"\"a\xff"
       "b\"",
       "a\uFFFDb"},
      {"\"\xed\xa0\x80\"", "\uFFFD\uFFFD\uFFFD"},
      {"\"\xe2\x82\"", "\uFFFD\uFFFD"},
      {"\"a\xe4\xb8z\xff\"", "a\uFFFD\uFFFDz\uFFFD"},
      {"\"\x7f\xc2\x85\"", "\x7f\xc2\x85"},
      {"\"ok 中\"", "ok 中"},
  };
  for (const Case& c : cases) {
    const Value v = MustParse(c.in);
    ASSERT_TRUE(v.is_string()) << c.in;
    EXPECT_EQ(v.as_string(), c.want) << c.in;
  }
  // Keys decode the same way.
  const Value v = MustParse("{\"k\\ud800\xff\":1}");
  EXPECT_NE(v.as_object().Find("k\uFFFD\uFFFD"), nullptr);
}

// Errors take a few fixed shapes: empty text, text that ends early, or "unexpected" with the
// offending byte quoted and the place in the grammar named. Non-ASCII and control bytes are quoted
// as \x or \n escapes, and a leading multi-byte sequence is reported by its first byte. A leading
// zero ends a number, so in "01" the 1 is trailing text. In "truex" the literal is complete, so x
// is reported after the value rather than inside the literal.
TEST(JsonTest, SyntaxErrors) {
  struct Case {
    std::string_view in;
    std::string_view error;
  };
  const std::string_view kEnd = "the JSON text ends before its value is complete";
  const Case cases[] = {
      {"", "the JSON text is empty"},
      {"  \n", "the JSON text is empty"},
      {"[1", kEnd},
      {"[1,", kEnd},
      {R"({"a")", kEnd},
      {R"({"a":)", kEnd},
      {R"({"a":1,)", kEnd},
      {R"("abc)", kEnd},
      {R"("\)", kEnd},
      {R"("\u12)", kEnd},
      {"-", kEnd},
      {"1.", kEnd},
      {"1e", kEnd},
      {"1e+", kEnd},
      {"tru", kEnd},
      {"x", R"(unexpected "x" where a value should begin)"},
      {"\xef\xbb\xbf{}", R"(unexpected "\xef" where a value should begin)"},
      {"\xff", R"(unexpected "\xff" where a value should begin)"},
      {"\xc2\x85", R"(unexpected "\xc2" where a value should begin)"},
      {"\x85", R"(unexpected "\x85" where a value should begin)"},
      {"'a'", R"(unexpected "'" where a value should begin)"},
      {"NaN", R"(unexpected "N" where a value should begin)"},
      {"+1", R"(unexpected "+" where a value should begin)"},
      {".5", R"(unexpected "." where a value should begin)"},
      {"[1,]", R"(unexpected "]" where a value should begin)"},
      {"{} x", R"(unexpected "x" after the JSON value)"},
      {"{}{}", R"(unexpected "{" after the JSON value)"},
      {"1 2", R"(unexpected "2" after the JSON value)"},
      {"01", R"(unexpected "1" after the JSON value)"},
      {"truex", R"(unexpected "x" after the JSON value)"},
      {"[01]", R"(unexpected "1" after an array element)"},
      {"[1 2]", R"(unexpected "2" after an array element)"},
      {R"({"a":1,})", R"(unexpected "}" where an object key should begin)"},
      {"{1:2}", R"(unexpected "1" where an object key should begin)"},
      {R"({"a" 1})", R"(unexpected "1" after an object key)"},
      {R"({"a":1 "b":2})", R"(unexpected "\"" after an object member)"},
      {R"({"a":1])", R"(unexpected "]" after an object member)"},
      {"\"a\x01\"", R"(unexpected "\x01" in a string)"},
      {"\"a\nb\"", R"(unexpected "\n" in a string)"},
      {R"("\x")", R"(unexpected "x" in a string escape)"},
      {R"("\U0041")", R"(unexpected "U" in a string escape)"},
      {R"("\u12g4")", R"(unexpected "g" in a \u escape)"},
      {"-a", R"(unexpected "a" in a number)"},
      {"-.5", R"(unexpected "." in a number)"},
      {"1.a", R"(unexpected "a" after a decimal point)"},
      {"1ea", R"(unexpected "a" in an exponent)"},
      {"1e+a", R"(unexpected "a" in an exponent)"},
      {"trux", R"(unexpected "x" in the literal true)"},
      {"fals3", R"(unexpected "3" in the literal false)"},
      {"nUll", R"(unexpected "U" in the literal null)"},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseError(c.in), c.error) << c.in;
}

// Overflow to infinity is an error that quotes the number as written. The third case compares only
// the first ten characters, "number 100", because the message carries all 401 digits.
TEST(JsonTest, NumberRange) {
  EXPECT_EQ(ParseError("1e400"), "number 1e400 out of range");
  EXPECT_EQ(ParseError("[0, -1.5e309]"), "number -1.5e309 out of range");
  EXPECT_EQ(ParseError("1" + std::string(400, '0')).substr(0, 10), "number 100");
  // A syntax error later in the text is reported first.
  EXPECT_EQ(ParseError("[1e400, x]"), R"(unexpected "x" where a value should begin)");
  // A later syntax error, or an early end of text, is reported instead of the range error, so the
  // range error appears only for otherwise well-formed text.
  EXPECT_EQ(ParseError("[1e400"), "the JSON text ends before its value is complete");
  // Too small is not out of range: it reads as zero, keeping the sign.
  const Value tiny = MustParse("[1e-400, -1e-400, 0.0000000000000000001e-320, 5e-324]");
  const Array& a = tiny.as_array();
  EXPECT_EQ(a[0].as_number(), 0);
  EXPECT_FALSE(std::signbit(a[0].as_number()));
  EXPECT_TRUE(std::signbit(a[1].as_number()));
  EXPECT_EQ(a[2].as_number(), 0);
  EXPECT_EQ(a[3].as_number(), 5e-324);
  // The largest finite double is written back with all 17 of its significant digits and an
  // explicit exponent sign, and a value that underflowed writes as plain 0.
  EXPECT_EQ(Write(MustParse("1.7976931348623157e308")), "1.7976931348623157e+308");
  EXPECT_EQ(Write(MustParse("1e-400")), "0");
}

// "-0", "-0.0" and "-0e5" all parse to negative zero, and the writer emits each as -0, not 0.
TEST(JsonTest, NegativeZeroKeepsItsSign) {
  for (std::string_view in : {"-0", "-0.0", "-0e5"}) {
    const Value v = MustParse(in);
    EXPECT_TRUE(std::signbit(v.as_number())) << in;
    EXPECT_EQ(Write(v), "-0") << in;
  }
}

// An integer literal whose value a double cannot hold keeps its digits in number_literal, while
// as_number holds the rounded double. 9007199254740993 is 2^53 + 1, which rounds to
// 9007199254740992, so it keeps its literal and 9007199254740992 does not. A literal with a
// fraction or an exponent is never kept, so 9007199254740993.0 writes back as the rounded value.
TEST(JsonTest, LargeIntegerLiteralsKeepTheirDigits) {
  struct Case {
    std::string_view in;
    std::string_view literal;  // empty when the double is enough
  };
  const Case cases[] = {
      {"9007199254740993", "9007199254740993"},
      {"-9007199254740993", "-9007199254740993"},
      {"18446744073709551615", "18446744073709551615"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"9007199254740992", ""},
      {"-9007199254740992", ""},
      {"1234567890123456", ""},
      {"9007199254740993.0", ""},  // not an integer literal
      {"9007199254740993e0", ""},
  };
  for (const Case& c : cases) {
    const Value v = MustParse(c.in);
    EXPECT_EQ(v.number_literal(), c.literal) << c.in;
  }
  const Value big = MustParse("9007199254740993");
  EXPECT_EQ(big.as_number(), 9007199254740992.0);
  EXPECT_EQ(Write(MustParse("9007199254740993.0")), "9007199254740992");

  // The writer emits kept literals in place of their doubles in both the compact and the indented
  // form, so this document comes back unchanged, the negative 20-digit id included.
  const std::string_view doc =
      R"({"id":9007199254740993,"ids":[-18446744073709551615,1,12345678901234567890123],)"
      R"("n":9007199254740992})";
  const Value v = MustParse(doc);
  EXPECT_EQ(Write(v, kCompactSorted), doc);
  EXPECT_EQ(Write(v, kIndentSorted),
            "{\n"
            "  \"id\": 9007199254740993,\n"
            "  \"ids\": [\n"
            "    -18446744073709551615,\n"
            "    1,\n"
            "    12345678901234567890123\n"
            "  ],\n"
            "  \"n\": 9007199254740992\n"
            "}");
  // The kept digits survive a copy and a second round trip.
  const Value copy = v;
  // The copy is written indented, parsed again and written compact, and the result must equal the
  // original, so the literal survives both the copy and the reparse.
  EXPECT_EQ(Write(MustParse(Write(copy, kIndentSorted)), kCompactSorted), doc);
}

// Write gives each shown int64 with all its decimal digits, the int64 minimum included, while
// 9007199254740992 carries no literal. Value::Number sets the double and the literal separately,
// and Write emits the literal.
TEST(JsonTest, Int64ValuesKeepTheirDigits) {
  EXPECT_EQ(Write(Value(std::int64_t{9007199254740993})), "9007199254740993");
  EXPECT_EQ(Write(Value(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(Write(Value(std::int64_t{-42})), "-42");
  EXPECT_TRUE(Value(std::int64_t{9007199254740992}).number_literal().empty());
  EXPECT_EQ(Write(Value::Number(1, "100000000000000000001")), "100000000000000000001");
}

// Write turns NaN and infinities into null, while Marshal refuses the value and names the first
// bad number. A value with only finite numbers marshals to the sorted compact text.
TEST(JsonTest, NonFiniteNumbers) {
  const Value v(Array{Value(1), Value(std::numeric_limits<double>::quiet_NaN()),
                      Value(-std::numeric_limits<double>::infinity())});
  EXPECT_EQ(Write(v), "[1,null,null]");
  auto m = Marshal(v);
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().text(), "NaN cannot be written as a JSON number");
  auto ok = Marshal(MustParse(R"({"b":1,"a":[2]})"), kCompactSorted);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, R"({"a":[2],"b":1})");
}

// A repeated key replaces the earlier value but keeps the position where the key first appeared,
// so "a" stays before "b" with the later object as its value.
TEST(JsonTest, DuplicateKeysKeepTheLastValue) {
  EXPECT_EQ(Write(MustParse(R"({"a":1,"b":2,"a":{"x":3}})")), R"({"a":{"x":3},"b":2})");
  EXPECT_EQ(Write(MustParse(R"({"a":1,"a":2,"a":3})")), R"({"a":3})");
  // Large objects take another path.
  std::string doc = "{";
  std::string want = "{";
  for (int i = 0; i < 20; ++i) {
    doc += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    want += "\"k" + std::to_string(i) + "\":" + std::to_string(i == 5 ? 100 : i == 7 ? 102 : i);
    want += i < 19 ? "," : "}";
  }
  doc += R"("k5":99,"k7":102,"k5":100})";
  EXPECT_EQ(Write(MustParse(doc)), want);
}

// A depth of 10000 is accepted and written back unchanged, and one more level is rejected. Nested
// objects count toward the same limit. The unterminated object text reports depth rather than an
// early end, so the limit is checked while descending, before the text runs out.
TEST(JsonTest, NestingLimit) {
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  const Value deep = MustParse(nested(10000));
  EXPECT_EQ(Write(deep), nested(10000));
  EXPECT_EQ(ParseError(nested(10001)), "JSON nested deeper than 10000 levels");
  std::string objects;
  for (int i = 0; i < 10001; ++i) objects += "{\"a\":";
  EXPECT_EQ(ParseError(objects), "JSON nested deeper than 10000 levels");
}

// Object keeps insertion order with unique keys: the duplicate "b" given at construction leaves
// one member, holding the last value at the first position. Set replaces in place or appends at
// the end, Erase reports whether it removed a member, and a copy changes independently of the
// original.
TEST(JsonTest, ObjectMembers) {
  Object o{{"b", Value(1)}, {"a", Value(2)}, {"b", Value(3)}};
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(Write(Value(o)), R"({"b":3,"a":2})");
  o.Set("b", Value("x"));  // replaces in place
  o.Set("c", Value(nullptr));
  EXPECT_EQ(Write(Value(o)), R"({"b":"x","a":2,"c":null})");
  EXPECT_TRUE(o.Erase("a"));
  EXPECT_FALSE(o.Erase("a"));
  Object copy = o;
  copy.Set("d", Value(true));
  EXPECT_EQ(Write(Value(o)), R"({"b":"x","c":null})");
  EXPECT_EQ(Write(Value(copy)), R"({"b":"x","c":null,"d":true})");
  Object moved = std::move(copy);
  EXPECT_EQ(moved.size(), 3u);
  EXPECT_EQ(Write(Value(Object())), "{}");
  EXPECT_EQ(Object().Find("x"), nullptr);
}

// Each value holds one kind; an accessor of another kind gives that kind's empty value.
TEST(JsonTest, ValueKinds) {
  // Indexes 0 to 6 line up with the types array and with the i == checks below. Index 3 is a
  // number whose double and literal differ, which shows that as_number and number_literal read
  // separate data.
  const Value values[] = {Value(),
                          Value(true),
                          Value(2.5),
                          Value::Number(9007199254740994.0, "9007199254740993"),
                          Value("text"),
                          Value(Array{Value(1)}),
                          Value(Object{{"k", Value(1)}})};
  const Value::Type types[] = {Value::Type::kNull,   Value::Type::kBool,   Value::Type::kNumber,
                               Value::Type::kNumber, Value::Type::kString, Value::Type::kArray,
                               Value::Type::kObject};
  for (std::size_t i = 0; i < std::size(values); ++i) {
    const Value& v = values[i];
    SCOPED_TRACE(Write(v));
    EXPECT_EQ(v.type(), types[i]);
    EXPECT_EQ(v.is_null(), i == 0);
    EXPECT_EQ(v.is_bool(), i == 1);
    EXPECT_EQ(v.is_number(), i == 2 || i == 3);
    EXPECT_EQ(v.is_string(), i == 4);
    EXPECT_EQ(v.is_array(), i == 5);
    EXPECT_EQ(v.is_object(), i == 6);
    // Accessors of the wrong kind return empty defaults: false, 0, an empty literal, an empty
    // string, an empty array or an empty object.
    EXPECT_EQ(v.as_bool(), i == 1);
    EXPECT_EQ(v.as_number(), i == 2 ? 2.5 : i == 3 ? 9007199254740994.0 : 0);
    EXPECT_EQ(v.number_literal(), i == 3 ? "9007199254740993" : "");
    EXPECT_EQ(v.as_string(), i == 4 ? "text" : "");
    EXPECT_EQ(v.as_array().size(), i == 5 ? 1u : 0u);
    EXPECT_EQ(v.as_object().size(), i == 6 ? 1u : 0u);
    // Copies are deep and keep the kind.
    Value copy = v;
    EXPECT_EQ(Write(copy), Write(v));
    Value moved = std::move(copy);
    EXPECT_EQ(Write(moved), Write(v));
    // A change reaches a list or object only through the value's own; a value of another kind
    // has none to hand out, so no change can vanish into a stand-in.
    Value changed = v;
    if (Array* a = changed.if_array()) a->push_back(Value("added"));
    if (Object* o = changed.if_object()) o->Set("added", Value(true));
    EXPECT_EQ(changed.if_array() != nullptr, i == 5);
    EXPECT_EQ(changed.if_object() != nullptr, i == 6);
    EXPECT_EQ(Write(changed), i == 5   ? R"([1,"added"])"
                              : i == 6 ? R"({"k":1,"added":true})"
                                       : Write(v));
  }
  // Reading a non-const value of the wrong kind still gives the empty default, which is const:
  // writing into it does not compile.
  static_assert(std::is_same_v<decltype(std::declval<Value&>().as_array()), const Array&>);
  static_assert(std::is_same_v<decltype(std::declval<Value&>().as_object()), const Object&>);
  Value n;
  EXPECT_TRUE(n.as_array().empty());
  EXPECT_TRUE(n.as_object().empty());
  // A literal is copied, not shared.
  Value big = Value::Number(1e20, "100000000000000000001");
  Value other = big;
  big = Value(1);
  EXPECT_EQ(Write(other), "100000000000000000001");
  // This bound checks that the literal and the containers do not grow every Value past 40 bytes.
  EXPECT_LE(sizeof(Value), 40u);
}

// Parsed lists and objects are exactly as large as their content: no spare room from growth.
TEST(JsonTest, ParsedContainersHaveNoSpareRoom) {
  // The document has a 1000-element list and a 777-member object whose values are each [[],{}],
  // enough for vector growth to leave spare capacity if the parser kept it.
  std::string doc = "{\"list\":[";
  for (int i = 0; i < 1000; ++i) doc += (i ? "," : "") + std::to_string(i);
  doc += "],\"obj\":{";
  for (int i = 0; i < 777; ++i) doc += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":[[],{}]";
  doc += "}}";
  const Value v = MustParse(doc);
  const Array& list = v.as_object().Find("list")->as_array();
  const Object& obj = v.as_object().Find("obj")->as_object();
  EXPECT_EQ(list.size(), 1000u);
  // Capacity must equal size for the list, for the object's member vector, for the two-member root
  // and for each two-element inner array. The final write-back checks that trimming lost nothing.
  EXPECT_EQ(list.capacity(), list.size());
  EXPECT_EQ(obj.size(), 777u);
  EXPECT_EQ(obj.members().capacity(), obj.size());
  EXPECT_EQ(v.as_object().members().capacity(), 2u);
  EXPECT_EQ(obj.Find("k776")->as_array().capacity(), 2u);
  EXPECT_EQ(Write(v), doc);
}

// Writing into a string or through a buffered writer gives Write's text; a failed write stops.
TEST(JsonTest, AppendedAndStreamedForms) {
  // AppendTo adds after the text already in the string without clearing it. WriteTo through an
  // 8-byte BufferedWriter must give the same bytes once flushed, which takes many spills because
  // the document is far longer than the buffer.
  const Value v = MustParse(R"({"b":[1,"x<",{"c":null}],"a":{"d":1e21,"e":9007199254740993}})");
  for (const WriteOptions& options : {kCompactSorted, kIndentSorted, WriteOptions{}}) {
    const std::string want = Write(v, options);
    std::string out = "prefix ";
    AppendTo(out, v, options);
    EXPECT_EQ(out, "prefix " + want);

    StringWriter sink;
    BufferedWriter buffered(sink, /*size=*/8);
    ASSERT_TRUE(WriteTo(buffered, v, options));
    ASSERT_TRUE(buffered.Flush());
    EXPECT_EQ(sink.str(), want);
  }
  // Every write to this sink fails. WriteTo must stop at the first failure and return its error,
  // so the count stays at 1 even though the indented output needs many buffer-sized writes.
  class Failing : public Writer {
   public:
    Status Write(std::string_view) override {
      ++writes;
      return Fail("write /dev/out: broken pipe");
    }
    int writes = 0;
  } failing;
  BufferedWriter buffered(failing, 8);
  auto st = WriteTo(buffered, v, kIndentSorted);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "write /dev/out: broken pipe");
  EXPECT_EQ(failing.writes, 1);
}

// The check names the number Marshal would name: the first one in writing order.
TEST(JsonTest, CheckMarshalable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // With sorted keys, "a" comes first, so the first bad number is -inf inside its array. In
  // insertion order, "b" and its NaN come first. The check must agree with Marshal in both orders,
  // while -0 and 1e308 are finite and pass.
  const Value v(Object{{"b", Value(nan)}, {"a", Value(Array{Value(1), Value(-inf)})}});
  for (const WriteOptions& options : {kCompactSorted, WriteOptions{}}) {
    auto check = CheckMarshalable(v, options);
    auto marshal = Marshal(v, options);
    ASSERT_FALSE(check);
    ASSERT_FALSE(marshal);
    EXPECT_EQ(check.error().text(), marshal.error().text());
  }
  EXPECT_EQ(CheckMarshalable(v, kCompactSorted).error().text(),
            "minus infinity cannot be written as a JSON number");
  EXPECT_EQ(CheckMarshalable(v).error().text(), "NaN cannot be written as a JSON number");
  EXPECT_TRUE(CheckMarshalable(MustParse(R"([1,{"a":-0,"b":1e308}])")));
}

// The text with each byte that is not part of valid UTF-8 replaced by U+FFFD, rune by rune.
std::string Repaired(std::string_view s) {
  std::string out;
  // DecodeRune reports the length of the rune at pos and whether it is valid. A valid rune is
  // copied as its original bytes, and an invalid one is replaced by the rune it returned. The loop
  // advances by the reported length in both cases.
  for (std::size_t pos = 0; pos < s.size();) {
    std::size_t len = 0;
    bool valid = true;
    const char32_t rune = DecodeRune(s, pos, &len, &valid);
    if (valid) {
      out.append(s.substr(pos, len));
    } else {
      AppendRune(out, rune);
    }
    pos += len;
  }
  return out;
}

// Any string survives the writer and the reader, with invalid UTF-8 replaced.
TEST(JsonTest, QuotedStringsReadBack) {
  // A fixed seed makes the 5000 strings of 0 to 23 random bytes the same on every run, so a
  // failure reproduces.
  std::mt19937 rng(7);
  for (int i = 0; i < 5000; ++i) {
    std::string s(rng() % 24, '\0');
    for (char& c : s) c = static_cast<char>(rng() % 256);
    const Value v = MustParse(QuoteString(s));
    ASSERT_TRUE(v.is_string());
    ASSERT_EQ(v.as_string(), Repaired(s)) << QuoteString(s);
  }
}

// Arbitrary and mangled input never crashes the reader; whatever it accepts, the writer
// writes as text the reader reads back to the same output.
TEST(JsonTest, ArbitraryInput) {
  // Even iterations change the valid seed document with one to four inserts, deletes or byte
  // overwrites. Odd iterations build 0 to 15 characters from an alphabet of JSON punctuation,
  // digits, literal letters and a few non-ASCII bytes.
  const std::string seed =
      R"({"a":[1,-0.5e3,true,false,null,"x\u00e9\ud83d\ude00"],"b":{"c":9007199254740993}})";
  const std::string alphabet = "{}[]:,\"\\ u0123456789+-.eEtrufalsn\t\n\x80\xff\xc3\xa9";
  std::mt19937 rng(1);
  int accepted = 0;
  for (int i = 0; i < 30000; ++i) {
    std::string in;
    if (i % 2 == 0) {
      in = seed;
      for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0; --edits) {
        // at may equal in.size(), which is a valid insert position but not an index, hence the
        // bounds checks before erase and overwrite.
        const std::size_t at = rng() % (in.size() + 1);
        switch (rng() % 3) {
          case 0:
            in.insert(at, 1, alphabet[rng() % alphabet.size()]);
            break;
          case 1:
            if (at < in.size()) in.erase(at, 1);
            break;
          default:
            if (at < in.size()) in[at] = static_cast<char>(rng() % 256);
        }
      }
    } else {
      in.resize(rng() % 16);
      for (char& c : in) c = alphabet[rng() % alphabet.size()];
    }
    auto v = Parse(in);
    if (!v) {
      ASSERT_FALSE(v.error().text().empty());
      continue;
    }
    ++accepted;
    // For accepted input, the writer's output must parse again and write to the same text under
    // every option set. This catches output the reader rejects or reads differently.
    for (const WriteOptions& options : {kCompactSorted, kIndentSorted, WriteOptions{}}) {
      const std::string out = Write(*v, options);
      auto again = Parse(out);
      ASSERT_TRUE(again.has_value()) << in << " -> " << out;
      ASSERT_EQ(Write(*again, options), out) << in;
    }
  }
  // This guards against the mutations being so destructive that the round-trip check runs on too
  // few accepted inputs.
  EXPECT_GT(accepted, 100);
}

// ParseFirst skips leading whitespace, reads one value and ignores whatever follows, whether a
// second value or a stray bracket. An error before or inside that first value reads as Parse
// reports it.
TEST(JsonTest, ParseFirstLeavesWhatFollowsUnread) {
  struct Case {
    std::string_view in;
    std::string_view want;  // compact form, or the error
  };
  const Case cases[] = {
      {R"( {"a":1} trailing junk)", R"({"a":1})"},
      {R"({"a":1}{"b":2})", R"({"a":1})"},
      {"[1,2]]", "[1,2]"},
      {"null x", "null"},
      {"", "the JSON text is empty"},
      {R"({"a":)", "the JSON text ends before its value is complete"},
      {"x{}", R"(unexpected "x" where a value should begin)"},
  };
  for (const Case& c : cases) {
    auto v = ParseFirst(c.in);
    EXPECT_EQ(v ? Write(*v) : v.error().text(), c.want) << c.in;
  }
}

// Where the first value of a text ends, found as the text arrives: the same end whether the
// text comes whole or a byte at a time, and the text up to it reads as the whole text does.
TEST(JsonTest, FirstValueEndFollowsTheTextAsItArrives) {
  struct Case {
    std::string in;
    std::optional<std::size_t> end;  // nothing: the value goes on past the text
  };
  // 100000 levels, ten times the parser's nesting limit, check that the scanner tracks depth with
  // no such limit. The cut text then fails ParseFirst just as the whole text does.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // end counts bytes from the start of the text, leading whitespace included, up to just past the
  // value. "\n-1.5e+3," ends at 8. A number ends only when a byte that cannot extend it arrives,
  // so "12" has no end while "123 " ends at 3. "nul!!" ends at 4 and "<html>" at 1: the scan stops
  // at the first byte that cannot continue the value.
  const std::vector<Case> cases = {
      {R"({"access_token":"a"}        )", 20},
      {R"(  {"a":"}]\"{","b":[1,{"c":[]}]} {"next":1})", 32},
      {R"(["\\",2] x)", 8},
      {R"("a\"b" rest)", 6},
      {R"("a\\" rest)", 5},
      {"\"\xE4\xB8\xAD\\u00e9\" x", 11},
      {"123 ", 3},
      {"\n-1.5e+3,", 8},
      {"12", std::nullopt},
      {"true false", 4},
      {"false", 5},
      {"nul!!", 4},
      {"<html>", 1},
      {"\xEF\xBB\xBF{}", 1},
      {R"({"a":)", std::nullopt},
      {R"({"access_token":"aaaa)", std::nullopt},
      {" \t\r\n", std::nullopt},
      {"", std::nullopt},
      {deep + " ]", deep.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.substr(0, 40));
    FirstValueEnd whole;
    // Fed the whole text, Feed returns the end within that piece, and done() becomes true exactly
    // when an end was found.
    EXPECT_EQ(whole.Feed(c.in), c.end);
    EXPECT_EQ(whole.done(), c.end.has_value());

    FirstValueEnd bytes;
    std::optional<std::size_t> end;
    // Fed one byte at a time, Feed returns an offset within the piece just fed, so adding i gives
    // the end in the whole text. The loop stops at the first end found.
    for (std::size_t i = 0; i < c.in.size() && !end; ++i) {
      if (auto in_piece = bytes.Feed(std::string_view(c.in).substr(i, 1))) end = i + *in_piece;
    }
    EXPECT_EQ(end, c.end);
    if (!c.end) continue;
    // Nothing more belongs to it.
    EXPECT_EQ(bytes.Feed("}]\\\"x"), std::optional<std::size_t>(0));

    // Cutting the text at the end must not change what ParseFirst yields, whether a value or an
    // error.
    auto full = ParseFirst(c.in);
    auto cut = ParseFirst(std::string_view(c.in).substr(0, *c.end));
    ASSERT_EQ(full.has_value(), cut.has_value());
    if (full) {
      EXPECT_EQ(Write(*cut), Write(*full));
    } else {
      EXPECT_EQ(cut.error().text(), full.error().text());
    }
  }
}

TEST(JsonTest, ReadFieldsOfARecord) {
  Value doc = MustParse(R"({"s":"x","n":null,"list":["a","b"],"i":-42,"big":9223372036854775807,
      "num_s":1,"mixed":["a",1],"frac":1.5,"huge":9223372036854775808,"far":1e300,
      "holes":["a",null],"empty":[],"yes":true,"t":"2024-05-06T07:08:09.5+02:00",
      "bad_t":"yesterday","tags":{"latest":"1.0.0","gone":null},"bad_tags":{"a":"x","b":2},
      "obj":{"k":"v"}})");
  // RecordObject gives a pointer to the root object. value() is dereferenced directly because this
  // document is an object.
  const Object& o = *RecordObject(doc).value();

  // Absent and null keys leave every kind of field as it was.
  std::string s = "kept";
  std::vector<std::string> list = {"kept"};
  std::int64_t i = 7;
  bool b = true;
  Time t = Time::ParseRFC3339("2000-01-01T00:00:00Z").value();
  std::map<std::string, std::string> map = {{"kept", ""}};
  const Object* object = &o;
  // A null and an absent key act alike for every field type: the read succeeds and leaves the
  // destination as it was.
  for (const char* key : {"n", "absent"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(ReadField(o, key, s));
    EXPECT_TRUE(ReadField(o, key, list));
    EXPECT_TRUE(ReadField(o, key, i));
    EXPECT_TRUE(ReadField(o, key, b));
    EXPECT_TRUE(ReadField(o, key, t));
    EXPECT_TRUE(ReadField(o, key, map));
    EXPECT_TRUE(ReadField(o, key, object));
    EXPECT_EQ(s, "kept");
    EXPECT_EQ(list, std::vector<std::string>{"kept"});
    EXPECT_EQ(i, 7);
    EXPECT_TRUE(b);
    EXPECT_EQ(t.FormatRFC3339Nano(), "2000-01-01T00:00:00Z");
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(object, &o);
  }

  EXPECT_TRUE(ReadField(o, "s", s));
  EXPECT_EQ(s, "x");
  EXPECT_TRUE(ReadField(o, "list", list));
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
  // NullItem::kEmpty turns null list items into empty strings. Without it, the same list is a type
  // error, as the bad cases show.
  EXPECT_TRUE(ReadField(o, "holes", list, NullItem::kEmpty));
  EXPECT_EQ(list, (std::vector<std::string>{"a", ""}));
  EXPECT_TRUE(ReadField(o, "i", i));
  EXPECT_EQ(i, -42);
  // 9223372036854775807 reads back as the exact int64 maximum, while 9223372036854775808 fails
  // below as not an integer.
  EXPECT_TRUE(ReadField(o, "big", i));
  EXPECT_EQ(i, std::numeric_limits<std::int64_t>::max());
  b = false;
  EXPECT_TRUE(ReadField(o, "yes", b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(ReadField(o, "t", t));
  EXPECT_EQ(t.FormatRFC3339Nano(), "2024-05-06T07:08:09.5+02:00");
  // A null map value reads as an empty string, as "gone" shows.
  EXPECT_TRUE(ReadField(o, "tags", map));
  EXPECT_EQ(map, (std::map<std::string, std::string>{{"latest", "1.0.0"}, {"gone", ""}}));
  // The pointer field is set to the nested object inside doc, so it is valid only as long as doc
  // lives.
  EXPECT_TRUE(ReadField(o, "obj", object));
  EXPECT_EQ(object, &o.Find("obj")->as_object());

  // An optional field tells an empty value given from none.
  std::optional<std::vector<std::string>> maybe;
  // A null leaves the optional empty, while [] sets it to an empty list, so the two can be told
  // apart.
  EXPECT_TRUE(ReadField(o, "n", maybe));
  EXPECT_FALSE(maybe.has_value());
  EXPECT_TRUE(ReadField(o, "empty", maybe));
  EXPECT_EQ(maybe, std::vector<std::string>{});
  EXPECT_TRUE(ReadField(o, "holes", maybe, NullItem::kEmpty));
  EXPECT_EQ(maybe, (std::vector<std::string>{"a", ""}));

  // One form for every type error: the key, quoted, and what was expected.
  const std::string bad_time = Time::ParseRFC3339("yesterday").error().text();
  // Each case pairs a key with a reader for one destination type. "frac", "huge" and "far" show
  // that fractions and values outside int64 fail. "bad_t" carries Time's own parse error after the
  // field prefix, and "bad_tags" shows a nested error prefixed by the outer field.
  struct Bad {
    std::string key;
    std::function<Status(std::string_view)> read;
    std::string error;
  };
  auto as_string = [&](std::string_view key) { return ReadField(o, key, s); };
  auto as_list = [&](std::string_view key) { return ReadField(o, key, list); };
  auto as_integer = [&](std::string_view key) { return ReadField(o, key, i); };
  auto as_bool = [&](std::string_view key) { return ReadField(o, key, b); };
  auto as_time = [&](std::string_view key) { return ReadField(o, key, t); };
  auto as_map = [&](std::string_view key) { return ReadField(o, key, map); };
  auto as_object = [&](std::string_view key) { return ReadField(o, key, object); };
  auto as_maybe = [&](std::string_view key) { return ReadField(o, key, maybe); };
  const Bad bad[] = {
      {"num_s", as_string, R"(field "num_s": expected string)"},
      {"s", as_list, R"(field "s": expected array of strings)"},
      {"mixed", as_list, R"(field "mixed": expected array of strings)"},
      {"holes", as_list, R"(field "holes": expected array of strings)"},
      {"s", as_maybe, R"(field "s": expected array of strings)"},
      {"frac", as_integer, R"(field "frac": expected integer)"},
      {"huge", as_integer, R"(field "huge": expected integer)"},
      {"far", as_integer, R"(field "far": expected integer)"},
      {"list", as_integer, R"(field "list": expected integer)"},
      {"s", as_bool, R"(field "s": expected boolean)"},
      {"i", as_time, R"(field "i": expected string)"},
      {"bad_t", as_time, R"(field "bad_t": )" + bad_time},
      {"list", as_map, R"(field "list": expected object)"},
      {"bad_tags", as_map, R"(field "bad_tags": field "b": expected string)"},
      {"s", as_object, R"(field "s": expected object)"},
  };
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.key);
    // The cases run in order against shared destinations, so the checks after the loop see
    // whatever the failed reads left.
    Status st = c.read(c.key);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), c.error);
  }
  // A failed read leaves no part of a list or map behind.
  EXPECT_EQ(list, (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(map, (std::map<std::string, std::string>{{"latest", "1.0.0"}, {"gone", ""}}));
  EXPECT_EQ(maybe, (std::vector<std::string>{"a", ""}));

  // RecordObject of null gives a null pointer without error, while an array is an error.
  EXPECT_EQ(RecordObject(MustParse("null")).value(), nullptr);
  EXPECT_EQ(RecordObject(MustParse("[]")).error().text(), "expected a JSON object");
}

}  // namespace
}  // namespace tolvane::base::json
