/*
 * Tests Renderer, which writes a response body text or a decoded JSON value to a base::Writer as
 * json, yaml or table. Text that is not one complete JSON value is rendered as a string holding
 * the whole body. The table form lays an object out as KEY/VALUE rows and a list of objects as
 * columns over the union of their keys; other shapes fall back to the JSON form, and each table
 * must match base::TabWriter laid out from tab-joined rows. Further tests cover refusal of unknown
 * formats and unwritable numbers before any write, one write for small output, writes of at least
 * 32 KiB for large output, and stopping at the first failed write.
 */
#include "output/renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "base/json.h"
#include "base/tabwriter.h"
#include "base/text.h"
#include "fakes/big_answer.h"

namespace tolvane::output {
namespace {

using base::json::Array;
using base::json::Object;
using base::json::Value;

// Records every write separately and can be told to fail from a given write on.
class RecordingWriter : public base::Writer {
 public:
  // fail_from -1 never fails; otherwise the write at index fail_from and every write after it
  // fail.
  explicit RecordingWriter(int fail_from = -1) : fail_from_(fail_from) {}
  base::Status Write(std::string_view data) override {
    // Failed writes are not recorded, so writes.size() stays at fail_from and every later call
    // fails as well; failed counts these calls.
    if (fail_from_ >= 0 && static_cast<int>(writes.size()) >= fail_from_) {
      ++failed;
      return base::Fail("write /dev/out: broken pipe");
    }
    writes.emplace_back(data);
    return {};
  }
  std::string All() const {
    std::string all;
    for (const auto& w : writes) all += w;
    return all;
  }

  std::vector<std::string> writes;
  int failed = 0;

 private:
  int fail_from_;
};

// Renders text through a fresh Renderer and returns the output, recording a test failure with the
// error text when rendering fails.
std::string RenderBody(const std::string& format, std::string_view body) {
  base::StringWriter out;
  Renderer r(out);
  auto st = r.Render(format, body);
  EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().text());
  return out.str();
}

constexpr std::string_view kWorkedBody =
    R"({"msg":"ok","code":0,"data":{"total":2,"records":[{"id":"7","tags":[]}]}})";

TEST(RendererTest, WorkedExampleInEveryForm) {
  // The JSON form sorts object keys, indents by two spaces and ends with a newline; an empty list
  // stays on one line as [].
  EXPECT_EQ(RenderBody("json", kWorkedBody),
            "{\n"
            "  \"code\": 0,\n"
            "  \"data\": {\n"
            "    \"records\": [\n"
            "      {\n"
            "        \"id\": \"7\",\n"
            "        \"tags\": []\n"
            "      }\n"
            "    ],\n"
            "    \"total\": 2\n"
            "  },\n"
            "  \"msg\": \"ok\"\n"
            "}\n");
  // An empty format name selects the JSON form.
  EXPECT_EQ(RenderBody("", kWorkedBody), RenderBody("json", kWorkedBody));
  // YAML quotes strings and leaves numbers bare; a list item is a dash on its own line with its
  // members indented below, and an empty list is its key alone.
  EXPECT_EQ(RenderBody("yaml", kWorkedBody),
            "code: 0\n"
            "data:\n"
            "  records:\n"
            "    -\n"
            "      id: \"7\"\n"
            "      tags:\n"
            "  total: 2\n"
            "msg: \"ok\"\n");
  // Nested values become compact JSON with sorted keys, and strings print unquoted; code is the
  // widest key at 4, so VALUE starts at column 6, two spaces past it.
  EXPECT_EQ(RenderBody("table", kWorkedBody),
            "KEY   VALUE\n"
            "code  0\n"
            "data  {\"records\":[{\"id\":\"7\",\"tags\":[]}],\"total\":2}\n"
            "msg   ok\n");
}

// One body text and the expected output of each form for it.
struct Case {
  const char* name;
  std::string body;
  std::string json;
  std::string yaml;
  std::string table;
};

TEST(RendererTest, EdgeCases) {
  // Trailing text and a number beyond the double range make a body not one JSON value, so it
  // renders as a string; an empty body renders like an empty object. A table of a list has a
  // header of the sorted union of keys with a null or missing cell left empty: column a holds yy,
  // so it is 2 plus 2 wide. A mixed list falls back to the JSON form.
  const std::vector<Case> cases = {
      {"null", "null", "null\n", "null\n", "null\n"},
      {"not json", "Bad Gateway", "\"Bad Gateway\"\n", "\"Bad Gateway\"\n", "\"Bad Gateway\"\n"},
      // The whole body, byte for byte: each form escapes it its own way.
      {"not json with control and invalid bytes", "  a\tb\xff<", "\"  a\\tb\\ufffd\\u003c\"\n",
       "\"  a\\tb\\xff<\"\n", "\"  a\\tb\\ufffd\\u003c\"\n"},
      {"trailing text after the value", "{\"a\":1} x", "\"{\\\"a\\\":1} x\"\n",
       "\"{\\\"a\\\":1} x\"\n", "\"{\\\"a\\\":1} x\"\n"},
      {"number beyond the double range", "{\"a\":1e400}", "\"{\\\"a\\\":1e400}\"\n",
       "\"{\\\"a\\\":1e400}\"\n", "\"{\\\"a\\\":1e400}\"\n"},
      {"white space around the value", " \n[1]\t\n", "[\n  1\n]\n", "- 1\n", "[\n  1\n]\n"},
      {"empty body", "", "{}\n", "", "KEY  VALUE\n"},
      {"empty object", "{}", "{}\n", "", "KEY  VALUE\n"},
      {"empty list", "[]", "[]\n", "", "\n"},
      {"list of empty objects", "[{},{}]", "[\n  {},\n  {}\n]\n", "-\n-\n", "\n\n\n"},
      {"list of objects with different keys", R"([{"b":1,"a":"x"},{"c":null,"a":"yy"}])",
       "[\n"
       "  {\n"
       "    \"a\": \"x\",\n"
       "    \"b\": 1\n"
       "  },\n"
       "  {\n"
       "    \"a\": \"yy\",\n"
       "    \"c\": null\n"
       "  }\n"
       "]\n",
       "-\n"
       "  a: \"x\"\n"
       "  b: 1\n"
       "-\n"
       "  a: \"yy\"\n"
       "  c: null\n",
       "a   b  c\n"
       "x   1  \n"
       "yy     \n"},
      {"mixed list", R"([{"a":1},2])", "[\n  {\n    \"a\": 1\n  },\n  2\n]\n", "-\n  a: 1\n- 2\n",
       "[\n  {\n    \"a\": 1\n  },\n  2\n]\n"},
      {"nested cells", R"({"s":"plain text","n":{"z":[1,2],"a":{"y":true}}})",
       "{\n"
       "  \"n\": {\n"
       "    \"a\": {\n"
       "      \"y\": true\n"
       "    },\n"
       "    \"z\": [\n"
       "      1,\n"
       "      2\n"
       "    ]\n"
       "  },\n"
       "  \"s\": \"plain text\"\n"
       "}\n",
       "n:\n"
       "  a:\n"
       "    y: true\n"
       "  z:\n"
       "    - 1\n"
       "    - 2\n"
       "s: \"plain text\"\n",
       "KEY  VALUE\n"
       "n    {\"a\":{\"y\":true},\"z\":[1,2]}\n"
       "s    plain text\n"},
      {"html characters", R"({"h":"<a&b>","x":["<&>"]})",
       "{\n"
       "  \"h\": \"\\u003ca\\u0026b\\u003e\",\n"
       "  \"x\": [\n"
       "    \"\\u003c\\u0026\\u003e\"\n"
       "  ]\n"
       "}\n",
       "h: \"<a&b>\"\n"
       "x:\n"
       "  - \"<&>\"\n",
       "KEY  VALUE\n"
       "h    <a&b>\n"
       "x    [\"\\u003c\\u0026\\u003e\"]\n"},
      // Columns count code points: the one-character key is padded like an ASCII one.
      {"chinese and ideographic space", "{\"名\":\"合同\u3000甲\"}",
       "{\n  \"名\": \"合同\u3000甲\"\n}\n", "名: \"合同\\u3000甲\"\n",
       "KEY  VALUE\n名    合同\u3000甲\n"},
      {"yaml control escapes", R"(["\u0007\u000b\u0001\u007f\u200b\"\\"])",
       "[\n  \"\\u0007\\u000b\\u0001\x7f\u200b\\\"\\\\\"\n]\n",
       "- \"\\a\\v\\x01\\x7f\\u200b\\\"\\\\\"\n",
       "[\n  \"\\u0007\\u000b\\u0001\x7f\u200b\\\"\\\\\"\n]\n"},
      {"yaml keys are never quoted", R"({"a: b":1,"":2," x":"y"})",
       "{\n  \"\": 2,\n  \" x\": \"y\",\n  \"a: b\": 1\n}\n", ": 2\n x: \"y\"\na: b: 1\n",
       "KEY   VALUE\n      2\n x    y\na: b  1\n"},
      {"empty containers under keys and dashes", R"({"a":{},"b":[],"c":[[],{}]})",
       "{\n  \"a\": {},\n  \"b\": [],\n  \"c\": [\n    [],\n    {}\n  ]\n}\n",
       "a:\nb:\nc:\n  -\n  -\n", "KEY  VALUE\na    {}\nb    []\nc    [[],{}]\n"},
      {"scalars at the top", "\"hi\"", "\"hi\"\n", "\"hi\"\n", "\"hi\"\n"},
      {"boolean at the top", "false", "false\n", "false\n", "false\n"},
      {"empty string", R"({"e":""})", "{\n  \"e\": \"\"\n}\n", "e: \"\"\n", "KEY  VALUE\ne    \n"},
      {"number forms",
       R"({"a":20,"b":0.5,"c":1000000,"d":0.00001,"e":1e-7,"f":1e21,"g":-0,"h":123456,)"
       R"("i":0.0001,"j":1.5e7,"k":9007199254740992})",
       "{\n"
       "  \"a\": 20,\n"
       "  \"b\": 0.5,\n"
       "  \"c\": 1000000,\n"
       "  \"d\": 0.00001,\n"
       "  \"e\": 1e-7,\n"
       "  \"f\": 1e+21,\n"
       "  \"g\": -0,\n"
       "  \"h\": 123456,\n"
       "  \"i\": 0.0001,\n"
       "  \"j\": 15000000,\n"
       "  \"k\": 9007199254740992\n"
       "}\n",
       "a: 20\n"
       "b: 0.5\n"
       "c: 1e+06\n"
       "d: 1e-05\n"
       "e: 1e-07\n"
       "f: 1e+21\n"
       "g: -0\n"
       "h: 123456\n"
       "i: 0.0001\n"
       "j: 1.5e+07\n"
       "k: 9.007199254740992e+15\n",
       "KEY  VALUE\n"
       "a    20\n"
       "b    0.5\n"
       "c    1000000\n"
       "d    0.00001\n"
       "e    1e-7\n"
       "f    1e+21\n"
       "g    -0\n"
       "h    123456\n"
       "i    0.0001\n"
       "j    15000000\n"
       "k    9007199254740992\n"},
      // Ids above 2^53 keep their own digits everywhere instead of the nearest double.
      {"big integer literals",
       R"({"id":9007199254740993,"neg":-12345678901234567891,"x":[18446744073709551617]})",
       "{\n"
       "  \"id\": 9007199254740993,\n"
       "  \"neg\": -12345678901234567891,\n"
       "  \"x\": [\n"
       "    18446744073709551617\n"
       "  ]\n"
       "}\n",
       "id: 9007199254740993\n"
       "neg: -12345678901234567891\n"
       "x:\n"
       "  - 18446744073709551617\n",
       "KEY  VALUE\n"
       "id   9007199254740993\n"
       "neg  -12345678901234567891\n"
       "x    [18446744073709551617]\n"},
      {"big integer literal at the top", "9007199254740993", "9007199254740993\n",
       "9007199254740993\n", "9007199254740993\n"},
      // A tab or line break inside a string cell acts on the layout like any other.
      {"tab inside a string cell", R"({"a":"x\ty","bb":"z"})",
       "{\n  \"a\": \"x\\ty\",\n  \"bb\": \"z\"\n}\n", "a: \"x\\ty\"\nbb: \"z\"\n",
       "KEY  VALUE\na    x  y\nbb   z\n"},
  };
  // Each case drives all three forms from the same body text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RenderBody("json", c.body), c.json);
    EXPECT_EQ(RenderBody("yaml", c.body), c.yaml);
    EXPECT_EQ(RenderBody("table", c.body), c.table);
  }
}

// The table as the column writer lays it out from rows of tab-joined cells, each cell found by a
// search of its row: what the table form must print, however it gets there.
std::string ColumnWriterTable(const Value& value) {
  // A null or missing cell prints empty, a string prints raw, and any other value prints as
  // compact JSON with sorted keys.
  const auto cell = [](const Value* v) -> std::string {
    if (v == nullptr || v->is_null()) return "";
    if (v->is_string()) return v->as_string();
    return base::json::Write(*v, {.sort_keys = true});
  };
  base::StringWriter out;
  base::TabWriter tw(out, 0, 0, 2, ' ');
  if (value.is_object()) {
    tw.Write("KEY\tVALUE\n");
    for (const auto* m : value.as_object().Sorted())
      tw.Write(m->first + "\t" + cell(&m->second) + "\n");
  } else {
    // The set gives the union of keys over all rows, each once and in sorted order.
    std::set<std::string> keys;
    for (const Value& row : value.as_array()) {
      for (const auto& m : row.as_object().members()) keys.insert(m.first);
    }
    tw.Write(base::Join(keys, "\t") + "\n");
    for (const Value& row : value.as_array()) {
      std::vector<std::string> cells;
      // Find yields the first member with the key, and a null pointer for a missing key, which
      // cell prints empty.
      for (const std::string& k : keys) cells.push_back(cell(row.as_object().Find(k)));
      tw.Write(base::Join(cells, "\t") + "\n");
    }
  }
  // The output is read only after Flush has written out the buffered rows.
  EXPECT_TRUE(tw.Flush());
  return out.str();
}

TEST(RendererTest, TableMatchesTheColumnWriter) {
  // A row built by hand may repeat a key: the first one counts, as a search finds it.
  Object repeated;
  // Appending to members() keeps both k entries, so the renderer must take the first, as Find
  // does.
  repeated.members().emplace_back("k", Value("first"));
  repeated.members().emplace_back("a", Value(1));
  repeated.members().emplace_back("k", Value("second"));
  // The cases mix keys that appear only in later rows, invalid UTF-8, wide text, a number with its
  // own literal, -0, a tab in a cell and a line break in a key; each layout is checked against the
  // column writer.
  const std::vector<std::pair<const char*, Value>> cases = {
      {"keys that come late",
       Value(Array{Value(Object{{"b", Value(1)}}),
                   Value(Object{{"c", Value(2)}, {"a", Value("x")}}),
                   Value(Object{{"d", Value(Array{Value(1), Value(Object{{"z", Value("<")}})})},
                                {"a", Value("名称")}}),
                   Value(Object{}), Value(Object{{"A", Value(nullptr)}, {"é", Value(1e21)}})})},
      {"repeated key", Value(Array{Value(repeated), Value(Object{{"k", Value("")}})})},
      {"invalid UTF-8 and wide text",
       Value(Array{Value(Object{{"a", Value("\xc3")}, {"b", Value("合同编号合同编号")}}),
                   Value(Object{{"a", Value("abc")}, {"b", Value(0.5)}})})},
      {"numbers", Value(Array{Value(Object{{"n", Value::Number(1e20, "100000000000000000001")},
                                           {"m", Value(-0.0)},
                                           {"o", Value(1e-7)}}),
                              Value(Object{{"n", Value(true)}, {"m", Value(123456789)}})})},
      {"one column", Value(Array{Value(Object{{"only", Value("x")}}), Value(Object{})})},
      {"keys and values of an object",
       Value(Object{{"名", Value("值")},
                    {"a long key", Value(Array{})},
                    {"", Value(false)},
                    {"z", Value(Object{{"b", Value(1)}, {"a", Value(2)}})}})},
      {"a tab in a cell", Value(Array{Value(Object{{"a", Value("x\ty")}, {"b", Value(1)}}),
                                      Value(Object{{"a", Value("zz")}, {"b", Value(22)}})})},
      {"a line break in a key", Value(Object{{"a\nb", Value(1)}, {"c", Value(2)}})},
  };
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    base::StringWriter out;
    // This takes the decoded value overload, not body text.
    ASSERT_TRUE(Renderer(out).Render("table", value));
    EXPECT_EQ(out.str(), ColumnWriterTable(value));
  }
}

TEST(RendererTest, DecodedValuesRenderUnchanged) {
  // A double cannot hold 9007199254740993 exactly, so each form must print the literal kept with
  // the number.
  Value value(Object{
      {"b", Value(Array{Value(Object{{"y", Value(1)}}), Value(Object{{"x", Value("<")}})})},
      {"a", Value::Number(9007199254740993.0, "9007199254740993")},
  });
  base::StringWriter out;
  Renderer r(out);
  ASSERT_TRUE(r.Render("table", value));
  EXPECT_EQ(out.str(),
            "KEY  VALUE\n"
            "a    9007199254740993\n"
            "b    [{\"y\":1},{\"x\":\"\\u003c\"}]\n");

  // The same Renderer is reused; clear empties the writer so each render is checked alone.
  out.clear();
  // The list alone is a table with columns x and y. Column x is 1 wide plus 2, so the first row,
  // which lacks x, opens with three spaces. The < prints raw here, while inside the compact cell
  // above it is escaped.
  ASSERT_TRUE(r.Render("table", value.as_object().Find("b")->as_array()));
  EXPECT_EQ(out.str(), "x  y\n   1\n<  \n");

  out.clear();
  ASSERT_TRUE(r.Render("yaml", value));
  EXPECT_EQ(out.str(), "a: 9007199254740993\nb:\n  -\n    y: 1\n  -\n    x: \"<\"\n");

  // A decoded string is a string, not a body to read again.
  out.clear();
  ASSERT_TRUE(r.Render("json", Value("{}")));
  EXPECT_EQ(out.str(), "\"{}\"\n");
  out.clear();
  // A default Value renders as null.
  ASSERT_TRUE(r.Render("json", Value()));
  EXPECT_EQ(out.str(), "null\n");
}

// A value handed in already decoded can hold what JSON cannot carry: the JSON form (and the
// table form falling back to it) refuses it and writes nothing.
TEST(RendererTest, UnmarshalableValuesAreRefused) {
  struct Case {
    const char* format;
    Value value;
    std::string want;
  };
  // An empty format takes the JSON form, and a table of a list holding a non-object falls back to
  // it, so all three cases reach the same refusal.
  const std::vector<Case> cases = {
      {"json", Value(std::nan("")), "marshal json output: NaN cannot be written as a JSON number"},
      {"", Value(Array{Value(1), Value(HUGE_VAL)}),
       "marshal json output: infinity cannot be written as a JSON number"},
      {"table", Value(Array{Value(Object{}), Value(-HUGE_VAL)}),
       "marshal json output: minus infinity cannot be written as a JSON number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    RecordingWriter out;
    auto st = Renderer(out).Render(c.format, c.value);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), c.want);
    // Nothing reaches the writer, even when the bad number follows valid elements.
    EXPECT_TRUE(out.writes.empty());
  }
}

TEST(RendererTest, TextArgumentsAreRawBytes) {
  base::StringWriter out;
  Renderer r(out);
  const std::string body = "{\"a\":1}";
  // Both a std::string and a literal are taken as body text and parsed, not rendered as JSON
  // strings.
  ASSERT_TRUE(r.Render("json", body));
  ASSERT_TRUE(r.Render("json", "[2]"));
  EXPECT_EQ(out.str(), "{\n  \"a\": 1\n}\n[\n  2\n]\n");
}

TEST(RendererTest, UnsupportedFormatsAreRefusedBeforeWriting) {
  // Format names must match exactly: a different case, surrounding spaces or a near name is
  // refused.
  for (const std::string format : {"JSON", " json", "json ", "Yaml", "tables", "xml"}) {
    SCOPED_TRACE(format);
    RecordingWriter out;
    Renderer r(out);
    const std::string want = "unsupported output format \"" + format + "\"";
    auto st = r.Render(format, std::string_view("{\"a\":1}"));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), want);
    st = r.Render(format, Value(Object{{"a", Value(1)}}));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), want);
    EXPECT_TRUE(out.writes.empty());
    // The writer got no call at all, not even a failing one.
    EXPECT_EQ(out.failed, 0);
  }
  base::StringWriter out;
  auto st = Renderer(out).Render("\x01", std::string_view("1"));
  ASSERT_FALSE(st);
  // A control byte in the format name is escaped in the message.
  EXPECT_EQ(st.error().text(), "unsupported output format \"\\x01\"");
}

TEST(RendererTest, RenderRawWritesTheBodyUnchanged) {
  // Length 16 keeps the NUL and the bytes after it, which a C string would cut off.
  const std::string body = std::string("Bad Gateway \x00\xff\n{", 16);
  RecordingWriter out;
  Renderer r(out);
  ASSERT_TRUE(r.RenderRaw(body));
  ASSERT_EQ(out.writes.size(), 1u);
  EXPECT_EQ(out.writes[0], body);

  ASSERT_TRUE(r.RenderRaw(""));
  EXPECT_EQ(out.writes.size(), 1u) << "an empty body writes nothing";
}

// Output this small reaches the writer in a single call.
TEST(RendererTest, SmallOutputIsOneWrite) {
  for (const char* format : {"json", "table", "yaml"}) {
    SCOPED_TRACE(format);
    RecordingWriter out;
    ASSERT_TRUE(Renderer(out).Render(format, kWorkedBody));
    EXPECT_EQ(out.writes.size(), 1u);
  }
}

TEST(RendererTest, WriteFailuresAreReturned) {
  for (const char* format : {"json", "table", "yaml"}) {
    SCOPED_TRACE(format);
    RecordingWriter out(/*fail_from=*/0);
    auto st = Renderer(out).Render(format, kWorkedBody);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "write /dev/out: broken pipe");
    // With fail_from 0 the first write fails; a count of 1 shows the renderer makes no further
    // attempt.
    EXPECT_EQ(out.failed, 1) << "nothing is retried";
  }
  {
    // A table that falls back to the JSON form reports its write too.
    RecordingWriter out(0);
    auto st = Renderer(out).Render("table", std::string_view("[1]"));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "write /dev/out: broken pipe");
  }
  {
    RecordingWriter out(0);
    auto st = Renderer(out).RenderRaw("x");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "write /dev/out: broken pipe");
  }
}

// Large output goes out through one buffer in large writes; the first failed write stops the
// rendering at once, with what came before it written and nothing after it.
TEST(RendererTest, LargeOutputInLargeWrites) {
  const std::string envelope = fakes::GenerateAnswer({.bytes = 300 << 10, .seed = 3});
  const std::string wide =
      fakes::GenerateAnswer({.bytes = 300 << 10, .keys_per_record = 30, .seed = 5});
  auto parsed = base::json::Parse(envelope);
  ASSERT_TRUE(parsed);
  // Records whose strings hold tabs and line breaks: the table goes through the column writer.
  const std::string items =
      base::json::Write(*parsed->as_object().Find("data")->as_object().Find("items"));
  struct Case {
    const char* name;
    const char* format;
    const std::string& body;
  };
  const std::vector<Case> cases = {
      {"json", "json", envelope},           {"yaml", "yaml", envelope},
      {"table of keys", "table", envelope}, {"table of records", "table", wide},
      {"table with tabs", "table", items},
  };
  // Every write but the last must be at least this large.
  constexpr std::size_t kLargeWrite = 32 << 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::StringWriter whole;
    ASSERT_TRUE(Renderer(whole).Render(c.format, c.body));
    // Output of more than four large writes means several writes, so a failure at the third falls
    // mid-output.
    ASSERT_GT(whole.str().size(), 4 * kLargeWrite);

    RecordingWriter out;
    ASSERT_TRUE(Renderer(out).Render(c.format, c.body));
    EXPECT_EQ(out.All(), whole.str());
    ASSERT_GT(out.writes.size(), 1u);
    for (std::size_t i = 0; i + 1 < out.writes.size(); ++i) {
      EXPECT_GE(out.writes[i].size(), kLargeWrite) << "write " << i;
    }

    RecordingWriter failing(/*fail_from=*/2);
    // Writes 0 and 1 succeed and write 2 fails; what got through must equal the first two writes
    // of the successful run.
    auto st = Renderer(failing).Render(c.format, c.body);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "write /dev/out: broken pipe");
    EXPECT_EQ(failing.failed, 1) << "nothing is written after the failed write";
    EXPECT_EQ(failing.All(), out.writes[0] + out.writes[1]);
  }
}

// Keeps the start of the output and counts the rest: deep bodies print a lot of indentation.
class CountingWriter : public base::Writer {
 public:
  base::Status Write(std::string_view data) override {
    // Keeps only the first 8 bytes for comparison, while bytes counts everything.
    if (head.size() < 8) head.append(data.substr(0, 8 - head.size()));
    bytes += data.size();
    return {};
  }
  std::string head;
  std::size_t bytes = 0;
};

// Bodies nested as deep as the reader allows render without exhausting the stack.
TEST(RendererTest, DeepNesting) {
  constexpr std::size_t kDepth = 10000;
  // 10000 levels of nested lists, 20000 bytes of brackets in all.
  const std::string lists = std::string(kDepth, '[') + std::string(kDepth, ']');
  {
    CountingWriter out;
    ASSERT_TRUE(Renderer(out).Render("yaml", lists));
    // Each nested list is a dash line, and the next level is indented two spaces further.
    EXPECT_EQ(out.head, "-\n  -\n  ");
  }
  {
    // Under an object the whole nest is one compact cell.
    CountingWriter out;
    // substr(1, 2*kDepth-2) drops the outer pair of brackets, leaving 9999 levels as the value of
    // a.
    ASSERT_TRUE(Renderer(out).Render("table", "{\"a\":" + lists.substr(1, 2 * kDepth - 2) + "}"));
    EXPECT_EQ(out.head, "KEY  VAL");
    // 11 bytes for the KEY  VALUE line, 5 for a padded to the VALUE column, the 19998-byte compact
    // nest and a newline: 20015 bytes in all.
    EXPECT_EQ(out.bytes, 11 + 5 + (2 * kDepth - 2) + 1);
  }
}

}  // namespace
}  // namespace tolvane::output
