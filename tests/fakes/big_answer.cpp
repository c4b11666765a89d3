/*
 * Builds a large JSON body from a seed, one byte sequence per set of options. GenerateAnswer
 * creates one Rng and passes it by reference to every helper, so each Pick, Below and shuffle
 * takes values in a fixed order. It either writes a bare array of WideRecord objects or an
 * envelope of Record objects, adding records until the text reaches the requested size. Each
 * record is a list of key/value pairs whose values are already JSON text; ObjectOf shuffles the
 * pairs and joins them. Moving or adding any rng call changes every byte generated after it.
 */
#include "fakes/big_answer.h"

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::fakes {
namespace {

// splitmix64: the same sequence everywhere, unlike the standard distributions.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Reduces modulo n, so n must be above zero and the result lies in [0, n); for example Next()
  // returning 17 with n = 5 gives 2.
  std::size_t Below(std::size_t n) { return static_cast<std::size_t>(Next() % n); }
  template <typename T, std::size_t N>
  const T& Pick(const std::array<T, N>& items) {
    // Takes exactly one draw whatever N is, so swapping in a longer array changes the picked
    // values but not the number of draws.
    return items[Below(N)];
  }

 private:
  std::uint64_t state_;
};

// Number literals in the forms a service may send, each printed differently by some output.
constexpr std::array<std::string_view, 22> kNumbers = {"0.5",
                                                       "1e21",
                                                       "1E-7",
                                                       "1.5e-7",
                                                       "-0",
                                                       "0.0001",
                                                       "0.00001",
                                                       "1000000",
                                                       "123456",
                                                       "1e+06",
                                                       "-2.5e300",
                                                       "4.9e-324",
                                                       "1e-400",
                                                       "0.1",
                                                       "100",
                                                       "-1234567.125",
                                                       "3.141592653589793",
                                                       "2.2250738585072014e-308",
                                                       "9007199254740992",
                                                       "9007199254740993",
                                                       "-12345678901234567891",
                                                       "18446744073709551617"};

// String literals as JSON text (escapes included), some with raw invalid UTF-8 bytes.
constexpr std::array<std::string_view, 12> kRemarks = {
    R"("line1\nline2\r\n\ttabbed \"quoted\" back\\slash /slash \/")",
    R"("controls \u0000\u0001\u001f\u007f\b\f\u000b\u0007 end")",
    R"("html <b>&amp;</b> \u003c\u003e\u0026")",
    R"("separators \u2028 and \u2029 inside")",
    "\"astral \\ud83d\\ude00 \xF0\x9F\x98\x80 lone \\ud800 \\udc00 high-high \\ud800\\ud800 end\"",
    "\"bad \xFF\xFE \xC3( \xE2\x82 \xED\xA0\x80 overlong \xC0\xAF end\"",
    "\"spaces\xE3\x80\x80\xC2\xA0\xE2\x80\x8B\xEF\xBB\xBF\xEE\x80\x80 zw\"",
    "\"\xE4\xB8\xAD\xE6\x96\x87\xE5\xA4\x87\xE6\xB3\xA8\xEF\xBC\x9A\xE5\x90\x88\xE5\x90\x8C\xE5\xB7"
    "\xB2\xE7\xAD\xBE\xE7\xBD\xB2\xE3\x80\x82\"",
    R"("")",
    "null",
    R"("tab\tin\tcell and a line\nbreak")",
    R"("unicode escapes \u00e9\u4e2d\u6587 \uFFFF \uE000")"};

constexpr std::array<std::string_view, 6> kNames = {"采购合同",         "Service Agreement",
                                                    "租赁合同（二期）", "NDA <draft> & notes",
                                                    "框架协议 v2",      "Überweisung"};

constexpr std::array<std::string_view, 5> kPeople = {"张三", "李四", "王五", "Ada", "赵六"};

// Adds quotes without escaping anything, so s must already be valid JSON string content; every
// caller passes text with no quote or backslash.
std::string Quoted(std::string_view s) { return fmt::format("\"{}\"", s); }

// Joins members in a shuffled order: the renderer must sort them itself.
std::string ObjectOf(std::vector<std::pair<std::string, std::string>> members, Rng& rng,
                     std::string_view sep) {
  // Fisher–Yates from the back: slot i-1 swaps with a random slot in [0, i), which takes size-1
  // draws, so a record with 3 members uses 2.
  for (std::size_t i = members.size(); i > 1; --i) std::swap(members[i - 1], members[rng.Below(i)]);
  std::string out = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    // The separator goes only between members, so an empty list gives "{}".
    if (i > 0) out += sep;
    out += Quoted(members[i].first);
    out += ':';
    // Values go in unchanged because callers pass ready JSON text: numbers, literals, arrays or
    // Quoted strings.
    out += members[i].second;
  }
  out += '}';
  return out;
}

// party_type is j counted from 1. Only odd j draws a person, because the ternary builds the
// contacts text only then; i = 12345, j = 1 gives the phone "+86 138 2345 0001". Braced
// initializers run left to right, so the name is always drawn before the person.
std::string Party(std::size_t i, std::size_t j, Rng& rng) {
  std::vector<std::pair<std::string, std::string>> m = {
      {"party_type", std::to_string(j + 1)},
      {"name", Quoted(fmt::format("{} {}-{}", rng.Pick(kNames), i, j))},
      {"contacts", j % 2 == 0 ? "[]"
                              : fmt::format(R"(["{}","+86 138 {:04} {:04}"])", rng.Pick(kPeople),
                                            i % 10000, j)},
  };
  return ObjectOf(std::move(m), rng, ",");
}

std::string Remark(Rng& rng, bool lone_high_surrogates) {
  std::string_view remark = rng.Pick(kRemarks);
  if (!lone_high_surrogates && remark.find("\\ud800") != std::string_view::npos) {
    return R"("astral \ud83d\ude00 lone low \udc00 end")";
  }
  return std::string(remark);
}

std::string Record(std::size_t i, Rng& rng, bool lone_high_surrogates) {
  std::vector<std::pair<std::string, std::string>> m;
  m.reserve(24);  // also keeps g++ 12 at -O3 from a false -Warray-bounds on the first emplace
  // "7" followed by 18 zero-padded digits gives a 19-character quoted id.
  m.emplace_back("contract_id",
                 Quoted(fmt::format("7{:018}", rng.Next() % 1000000000000000000ULL)));
  // An unquoted integer from 7e18 up to 7e18 + 1e15 - 1, which stays below 2^64 and fits the
  // unsigned arithmetic.
  m.emplace_back("id",
                 fmt::format("{}", 7000000000000000000ULL + rng.Next() % 1000000000000000ULL));
  m.emplace_back("seq", std::to_string(i));
  m.emplace_back("contract_number", Quoted(fmt::format("HT-2024-{:06}", i)));
  m.emplace_back("contract_name", Quoted(fmt::format("{} #{}", rng.Pick(kNames), i)));
  m.emplace_back("status", std::to_string(rng.Below(5)));
  // Two draws form a decimal with two fraction digits; draws 1234567 and 5 give 1234567.05.
  m.emplace_back("amount", fmt::format("{}.{:02}", rng.Below(10000000), rng.Below(100)));
  m.emplace_back("ratio", std::string(rng.Pick(kNumbers)));
  m.emplace_back("create_time", Quoted(fmt::format("17{:011}", rng.Below(100000000000))));
  m.emplace_back("creator", ObjectOf({{"user_id", Quoted(fmt::format("ou_{:016x}", rng.Next()))},
                                      {"name", Quoted(rng.Pick(kPeople))},
                                      {"email", Quoted(fmt::format("u{}@example.com", i))}},
                                     rng, ","));
  std::string parties = "[";
  // Each record has one to three parties.
  const std::size_t party_count = 1 + rng.Below(3);
  for (std::size_t j = 0; j < party_count; ++j) {
    if (j > 0) parties += ",";
    parties += Party(i, j, rng);
  }
  m.emplace_back("parties", parties + "]");
  m.emplace_back("tags", rng.Below(3) == 0 ? "[]" : R"(["urgent","a<b>","标签"])");
  m.emplace_back("remark", Remark(rng, lone_high_surrogates));
  m.emplace_back("is_archived", rng.Below(2) == 0 ? "true" : "false");
  m.emplace_back("deleted_at", "null");
  // Each record gets one of six extra shapes, and each case consumes no further draws except the
  // last.
  switch (rng.Below(6)) {
    case 0:
      m.emplace_back("extra", "{}");
      break;
    case 1:
      m.emplace_back("extra", R"({"nested":{"deeper":{"deepest":[1,[2,[3,{}]]],"e":[]}}})");
      break;
    case 2:
      m.emplace_back("matrix", R"([[1,2.5],[true,null,"s"],[],[{}],[[]]])");
      break;
    case 3:
      // Keys that YAML writes unquoted and that sort before and after the letters.
      m.emplace_back("a: b", "1");
      m.emplace_back(" lead", R"("x")");
      m.emplace_back("", R"("empty key")");
      m.emplace_back("名称", R"("值")");
      m.emplace_back("UPPER", "2");
      break;
    case 4:
      // A duplicate key: the last value counts.
      m.emplace_back("status", R"("duplicate")");
      break;
    default:
      m.emplace_back("mixed",
                     fmt::format(R"([1,"two",null,true,{{"x":{}}},[],{{}}])", rng.Pick(kNumbers)));
      break;
  }
  // White space between members now and then, as a pretty-printing service sends it.
  return ObjectOf(std::move(m), rng, rng.Below(4) == 0 ? ",\n    " : ",");
}

// Keys are skipped where (i*7 + j) % 53 == 0, so record 0 lacks field_0000 and field_0053. The
// value kind rotates with (i + j) % 7, which makes each column hold mixed types across records.
// Only the decimal and boolean cases draw from rng.
std::string WideRecord(std::size_t i, std::size_t keys, Rng& rng) {
  std::vector<std::pair<std::string, std::string>> m;
  m.reserve(keys);
  for (std::size_t j = 0; j < keys; ++j) {
    if ((i * 7 + j) % 53 == 0) continue;  // some records lack some columns
    std::string value;
    switch ((i + j) % 7) {
      case 0:
        value = std::to_string(i * j);
        break;
      case 1:
        value = Quoted(fmt::format("v{}-{}", i, j));
        break;
      case 2:
        value = fmt::format("{}.{}", j, rng.Below(1000));
        break;
      case 3:
        value = rng.Below(2) == 0 ? "true" : "false";
        break;
      case 4:
        value = "null";
        break;
      case 5:
        value = Quoted(rng.Pick(kPeople));
        break;
      default:
        value = fmt::format("{}", 9007199254740993ULL + i);
        break;
    }
    // Four-digit zero padding keeps the columns in numeric order when sorted as text, up to 10000
    // keys.
    m.emplace_back(fmt::format("field_{:04}", j), std::move(value));
  }
  return ObjectOf(std::move(m), rng, ",");
}

}  // namespace

std::string GenerateAnswer(const AnswerOptions& options) {
  Rng rng(options.seed);
  std::string out;
  // The loop stops only after passing the target, so the buffer gets 64 KiB of headroom for the
  // last record and the closing text.
  out.reserve(options.bytes + (64 << 10));
  if (options.keys_per_record > 0) {
    out += '[';
    // The size is checked before each record, so bytes = 0 still gives a valid "[]\n".
    for (std::size_t i = 0; out.size() < options.bytes; ++i) {
      if (i > 0) out += ',';
      out += WideRecord(i, options.keys_per_record, rng);
    }
    out += "]\n";
    return out;
  }
  out +=
      "{\"msg\":\"success\",\"data\":{\"has_more\":true,\"page_token\":\"7\\u003d=\",\"items\":[\n "
      " ";
  std::size_t count = 0;
  // With bytes too small for even the envelope header, no record is written and total is 0.
  for (; out.size() < options.bytes; ++count) {
    if (count > 0) out += ",\n  ";
    out += Record(count, rng, options.lone_high_surrogates);
  }
  // The doubled braces close data and then the envelope; total equals the number of records
  // written.
  out += fmt::format("\n],\"total\":{}}},\"code\":0}}\n", count);
  return out;
}

}  // namespace tolvane::fakes
