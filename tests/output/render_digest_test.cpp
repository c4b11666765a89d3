#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/crypto.h"
#include "base/io.h"
#include "base/json.h"
#include "base/text.h"
#include "fakes/big_answer.h"
#include "output/renderer.h"

namespace tolvane::output {
namespace {

std::string Digest(std::string_view bytes) {
  const auto sum = base::Sha256(bytes);
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(sum.data()), sum.size()));
}

// Large generated answers rendered in every form must keep every byte: the digests were taken
// from the renderer as it stood before its reader, writer and output paths were reworked for
// speed, and any change to them shows here even where the small cases elsewhere miss it.
TEST(RenderDigestTest, LargeAnswersKeepEveryByte) {
  const std::string envelope = fakes::GenerateAnswer({.bytes = 1 << 20, .seed = 7});
  const std::string wide =
      fakes::GenerateAnswer({.bytes = 256 << 10, .keys_per_record = 40, .seed = 11});
  ASSERT_EQ(Digest(envelope), "705150b807776dce44cbb87455bef3b6f855a429b664a5410748568fe76a32ea");
  ASSERT_EQ(Digest(wide), "37f9d954e4257a01d9180405fabe7e987b3ce5a0afcd24aa623ff690bd0b33bd");

  // The record list of the envelope, decoded once: a table with the union of varied keys, nested
  // cells and strings that hold tabs and line breaks.
  auto parsed = base::json::Parse(envelope);
  ASSERT_TRUE(parsed);
  const base::json::Value items =
      parsed->as_object().Find("data")->as_object().Find("items")->as_array();

  struct Case {
    const char* name;
    const char* format;
    std::string_view body;           // rendered as bytes when set
    const base::json::Value* value;  // otherwise rendered as a decoded value
    std::string digest;
  };
  const std::vector<Case> cases = {
      {"envelope json", "json", envelope, nullptr,
       "2f49ec47697fdc28c5704770b8d51671054cf6837d311ff7e1944e0a26908932"},
      {"envelope yaml", "yaml", envelope, nullptr,
       "21c8a12d9a18cae5fc84e1519ce33e76a9effe3eca812fe5fbabaedfa6d8dc21"},
      {"envelope table", "table", envelope, nullptr,
       "1e847d2aa8397cf0e5cc04e32feda715ad160dd98f3d3e7c4cf24640f93b2595"},
      {"wide json", "json", wide, nullptr,
       "434e56a457b1f717c8dc77a6e740bc2d69fabe5b18a018a328ac2be0d6c2e13b"},
      {"wide yaml", "yaml", wide, nullptr,
       "bbf0cebd72bcde9a26fc3ea0fb7b08df4fbfede7c70408ad1863c5edc76677a8"},
      {"wide table", "table", wide, nullptr,
       "d8936d585329827b16596bc35416ae0e48794b3cd5a021aea163087e642b5d6b"},
      {"items json",
       "json",
       {},
       &items,
       "1d8ee12c136ca11612a3d9bfe8d9a98faea22b139bbe44ed60b5bfbe91d02bdd"},
      {"items yaml",
       "yaml",
       {},
       &items,
       "920e708a368210df6a87c6c9be357c06b55efc9fd7d90a0724a34e0f2aac095d"},
      {"items table",
       "table",
       {},
       &items,
       "c6d29958a835bf977a3bab1454114cc1391d0b704ff1e9f1f50338e90a9d0c0d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::StringWriter out;
    Renderer r(out);
    auto st = c.value != nullptr ? r.Render(c.format, *c.value) : r.Render(c.format, c.body);
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_EQ(Digest(out.str()), c.digest) << "size " << out.str().size();
  }

  base::StringWriter raw;
  ASSERT_TRUE(Renderer(raw).RenderRaw(envelope));
  EXPECT_EQ(raw.str(), envelope);

  // The writer's other forms, with members in the order they were read: files and request bodies.
  EXPECT_EQ(Digest(base::json::Write(*parsed, {.indent = true})),
            "a5a52f3521aa745bcd4776e2d50bf9b1ce80d227b99f7e843fcae71a802aabe7");
  EXPECT_EQ(Digest(base::json::Write(*parsed)),
            "5bc9192f754398ebfcf364649cc0fcce2157f1e7ace5dc46d6ed2422cd0d49e3");
}

}  // namespace
}  // namespace tolvane::output
