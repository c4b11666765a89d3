#include "base/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/numbers.h"
#include "base/text.h"

namespace tolvane::base::json {

// ---------------------------------------------------------------------------------------------
// Object and Value

namespace {
const std::vector<Object::Member>& EmptyMembers() {
  static const std::vector<Object::Member> empty;
  return empty;
}
}  // namespace

// members_ stays null until the first member arrives, so the many Values that are not objects
// allocate nothing for their (unused) object.
Object::Object() : members_(nullptr) {}

Object::Object(std::initializer_list<Member> members) : members_(nullptr) {
  for (const Member& m : members) Set(m.first, m.second);
}

Object::Object(const Object& other)
    : members_(other.members_ ? new std::vector<Member>(*other.members_) : nullptr) {}

Object::Object(Object&& other) noexcept : members_(other.members_) { other.members_ = nullptr; }

Object& Object::operator=(const Object& other) {
  if (this != &other) {
    std::vector<Member>* copy = other.members_ ? new std::vector<Member>(*other.members_) : nullptr;
    delete members_;
    members_ = copy;
  }
  return *this;
}

Object& Object::operator=(Object&& other) noexcept {
  if (this != &other) {
    delete members_;
    members_ = other.members_;
    other.members_ = nullptr;
  }
  return *this;
}

Object::~Object() { delete members_; }

const Value* Object::Find(std::string_view key) const {
  if (members_ == nullptr) return nullptr;
  for (const Member& m : *members_) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

Value* Object::Find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Object*>(this)->Find(key));
}

void Object::Set(std::string key, Value value) {
  if (Value* existing = Find(key)) {
    *existing = std::move(value);
    return;
  }
  members().emplace_back(std::move(key), std::move(value));
}

bool Object::Erase(std::string_view key) {
  if (members_ == nullptr) return false;
  auto it = std::find_if(members_->begin(), members_->end(),
                         [key](const Member& m) { return m.first == key; });
  if (it == members_->end()) return false;
  members_->erase(it);
  return true;
}

std::size_t Object::size() const { return members_ ? members_->size() : 0; }

const std::vector<Object::Member>& Object::members() const {
  return members_ ? *members_ : EmptyMembers();
}

std::vector<Object::Member>& Object::members() {
  if (members_ == nullptr) members_ = new std::vector<Member>();
  return *members_;
}

std::vector<const Object::Member*> Object::Sorted() const {
  std::vector<const Member*> sorted;
  sorted.reserve(size());
  for (const Member& m : members()) sorted.push_back(&m);
  // std::string compares through char_traits, which orders bytes as unsigned: byte order.
  std::sort(sorted.begin(), sorted.end(),
            [](const Member* a, const Member* b) { return a->first < b->first; });
  return sorted;
}

namespace {
constexpr double kMaxExactInteger = 9007199254740992.0;  // 2^53
}  // namespace

Value::Value(std::int64_t i) : type_(Type::kNumber), number_(static_cast<double>(i)) {
  if (i > static_cast<std::int64_t>(kMaxExactInteger) ||
      i < -static_cast<std::int64_t>(kMaxExactInteger)) {
    literal_ = std::to_string(i);
  }
}

Value Value::Number(double d, std::string exact_literal) {
  Value v(d);
  v.literal_ = std::move(exact_literal);
  return v;
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

constexpr std::size_t kMaxDepth = 10000;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// A byte in an error message, as the conventional decoder shows it: the byte taken as a code
// point in %q form between single quotes ('x', '\x01', 'ï' for 0xEF).
std::string QuoteChar(unsigned char c) {
  if (c == '\'') return R"('\'')";
  if (c == '"') return R"('"')";
  std::string rune;
  AppendRune(rune, c);
  std::string quoted = Quote(rune);
  return "'" + quoted.substr(1, quoted.size() - 2) + "'";
}

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

int HexValue(unsigned char c) { return HexDigitValue(static_cast<char>(c)); }

// The four hex digits of a \u escape starting at s[pos] (after "\u"), or -1.
int ReadHex4(std::string_view s, std::size_t pos) {
  if (pos + 4 > s.size()) return -1;
  int r = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    int h = HexValue(static_cast<unsigned char>(s[pos + i]));
    if (h < 0) return -1;
    r = r * 16 + h;
  }
  return r;
}

// For a literal that from_chars found out of range: whether it is too small (it then reads as
// zero, as the conventional conversion does) rather than too large.
bool Underflows(std::string_view literal) {
  std::size_t i = 0;
  if (i < literal.size() && literal[i] == '-') ++i;
  // Decimal exponent of the first significant digit, before the explicit exponent.
  long long lead = 0;
  bool seen_point = false;
  bool found = false;
  long long int_digits = 0;
  long long frac_zeros = 0;
  for (; i < literal.size() && literal[i] != 'e' && literal[i] != 'E'; ++i) {
    char c = literal[i];
    if (c == '.') {
      seen_point = true;
      continue;
    }
    if (!seen_point) {
      if (found || c != '0') {
        found = true;
        ++int_digits;
      }
    } else if (!found) {
      if (c != '0') {
        found = true;
      } else {
        ++frac_zeros;
      }
    }
  }
  lead = int_digits > 0 ? int_digits - 1 : -(frac_zeros + 1);
  long long exp = 0;
  bool negative_exp = false;
  if (i < literal.size()) {
    ++i;
    if (i < literal.size() && (literal[i] == '+' || literal[i] == '-')) {
      negative_exp = literal[i] == '-';
      ++i;
    }
    for (; i < literal.size(); ++i) {
      exp = std::min<long long>(exp * 10 + (literal[i] - '0'), 1'000'000'000);
    }
  }
  return lead + (negative_exp ? -exp : exp) < 0;
}

// An integer literal whose magnitude is above 2^53.
bool BeyondExactIntegers(std::string_view digits) {
  constexpr std::string_view kLimit = "9007199254740992";
  if (digits.size() != kLimit.size()) return digits.size() > kLimit.size();
  return digits > kLimit;
}

class Parser {
 public:
  explicit Parser(std::string_view in, bool first_only = false)
      : in_(in), first_only_(first_only) {}

  Result<Value> Run();

 private:
  struct Frame {
    bool object = false;
    Array array;
    std::vector<Object::Member> members;
    std::string key;  // the key whose value is being read
  };

  bool AtEnd() const { return pos_ >= in_.size(); }
  unsigned char Peek() const { return static_cast<unsigned char>(in_[pos_]); }
  void SkipSpace() {
    while (!AtEnd()) {
      unsigned char c = Peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }
  // The error for the byte at pos_.
  std::unexpected<Error> Invalid(std::string_view context) const {
    return Fail(Errorf("invalid character {} {}", QuoteChar(Peek()), context));
  }
  static std::unexpected<Error> Eof() { return Fail("unexpected end of JSON input"); }

  Result<std::string> ParseKey();
  Result<std::string> ParseString();
  Status ParseEscape(std::string& out);
  Result<Value> ParseNumber();
  Result<Value> ParseLiteral();
  static Value Close(std::vector<Frame>& stack);

  std::string_view in_;
  bool first_only_;  // what follows the first value is left unread
  std::size_t pos_ = 0;
  // A number out of range is reported only when the text is otherwise well formed, so that a
  // syntax error later in the text takes precedence, as with the conventional decoder.
  std::optional<Error> range_error_;
};

// An explicit stack instead of recursion: ten thousand levels of nesting must not exhaust the
// (sanitizer-enlarged) call stack.
Result<Value> Parser::Run() {
  std::vector<Frame> stack;
  while (true) {
    // A value is expected here.
    SkipSpace();
    if (AtEnd()) return Eof();
    Value value;
    bool complete = true;
    const unsigned char c = Peek();
    switch (c) {
      case '{':
      case '[': {
        if (stack.size() >= kMaxDepth) return Invalid("exceeded max depth");
        ++pos_;
        stack.emplace_back();
        stack.back().object = c == '{';
        SkipSpace();
        if (AtEnd()) return Eof();
        if (Peek() == (c == '{' ? '}' : ']')) {
          ++pos_;
          value = Close(stack);
        } else if (c == '{') {
          auto key = ParseKey();
          if (!key) return std::unexpected(std::move(key.error()));
          stack.back().key = std::move(*key);
          complete = false;
        } else {
          complete = false;
        }
        break;
      }
      case '"': {
        auto s = ParseString();
        if (!s) return std::unexpected(std::move(s.error()));
        value = Value(std::move(*s));
        break;
      }
      case 't':
      case 'f':
      case 'n': {
        auto v = ParseLiteral();
        if (!v) return v;
        value = std::move(*v);
        break;
      }
      default: {
        if (c != '-' && !IsDigit(c)) return Invalid("looking for beginning of value");
        auto v = ParseNumber();
        if (!v) return v;
        value = std::move(*v);
        break;
      }
    }
    if (!complete) continue;

    // Hand the value to its container; each container that ends here becomes the next value.
    while (true) {
      if (stack.empty()) {
        SkipSpace();
        if (!first_only_ && !AtEnd()) return Invalid("after top-level value");
        if (range_error_) return Fail(*range_error_);
        return value;
      }
      Frame& top = stack.back();
      if (top.object) {
        top.members.emplace_back(std::move(top.key), std::move(value));
      } else {
        top.array.push_back(std::move(value));
      }
      SkipSpace();
      if (AtEnd()) return Eof();
      const unsigned char next = Peek();
      if (next == ',') {
        ++pos_;
        if (top.object) {
          auto key = ParseKey();
          if (!key) return std::unexpected(std::move(key.error()));
          top.key = std::move(*key);
        }
        break;
      }
      if (next == (top.object ? '}' : ']')) {
        ++pos_;
        value = Close(stack);
        continue;
      }
      return Invalid(top.object ? "after object key:value pair" : "after array element");
    }
  }
}

Result<std::string> Parser::ParseKey() {
  SkipSpace();
  if (AtEnd()) return Eof();
  if (Peek() != '"') return Invalid("looking for beginning of object key string");
  auto key = ParseString();
  if (!key) return key;
  SkipSpace();
  if (AtEnd()) return Eof();
  if (Peek() != ':') return Invalid("after object key");
  ++pos_;
  return key;
}

Result<std::string> Parser::ParseString() {
  ++pos_;  // the opening quote
  std::string out;
  while (true) {
    if (AtEnd()) return Eof();
    const unsigned char c = Peek();
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (c == '\\') {
      auto st = ParseEscape(out);
      if (!st) return std::unexpected(std::move(st.error()));
    } else if (c < 0x20) {
      return Invalid("in string literal");
    } else if (c < 0x80) {
      const std::size_t start = pos_;
      while (!AtEnd()) {
        const unsigned char b = Peek();
        if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
        ++pos_;
      }
      out.append(in_.substr(start, pos_ - start));
    } else {
      std::size_t len = 1;
      bool valid = false;
      DecodeRune(in_, pos_, &len, &valid);
      if (len == 0) len = 1;
      if (valid) {
        out.append(in_.substr(pos_, len));
      } else {
        out.append(kReplacement);
      }
      pos_ += len;
    }
  }
}

Status Parser::ParseEscape(std::string& out) {
  ++pos_;  // the backslash
  if (AtEnd()) return Eof();
  const unsigned char c = Peek();
  switch (c) {
    case '"':
    case '\\':
    case '/':
      out += static_cast<char>(c);
      break;
    case 'b':
      out += '\b';
      break;
    case 'f':
      out += '\f';
      break;
    case 'n':
      out += '\n';
      break;
    case 'r':
      out += '\r';
      break;
    case 't':
      out += '\t';
      break;
    case 'u': {
      ++pos_;
      int r = 0;
      for (int i = 0; i < 4; ++i) {
        if (AtEnd()) return Eof();
        const int h = HexValue(Peek());
        if (h < 0) return Invalid("in \\u hexadecimal character escape");
        r = r * 16 + h;
        ++pos_;
      }
      if (r >= 0xD800 && r <= 0xDFFF) {
        // A high surrogate followed by an escaped low one is one character; any other
        // surrogate stands alone and reads as U+FFFD.
        const int low = (pos_ + 1 < in_.size() && in_[pos_] == '\\' && in_[pos_ + 1] == 'u')
                            ? ReadHex4(in_, pos_ + 2)
                            : -1;
        if (r < 0xDC00 && low >= 0xDC00 && low <= 0xDFFF) {
          AppendRune(out, 0x10000 + ((static_cast<char32_t>(r) - 0xD800) << 10) +
                              (static_cast<char32_t>(low) - 0xDC00));
          pos_ += 6;
        } else {
          out.append(kReplacement);
        }
      } else {
        AppendRune(out, static_cast<char32_t>(r));
      }
      return {};
    }
    default:
      return Invalid("in string escape code");
  }
  ++pos_;
  return {};
}

Result<Value> Parser::ParseNumber() {
  const std::size_t start = pos_;
  if (Peek() == '-') {
    ++pos_;
    if (AtEnd()) return Eof();
  }
  if (Peek() == '0') {
    ++pos_;
  } else if (IsDigit(Peek())) {
    while (!AtEnd() && IsDigit(Peek())) ++pos_;
  } else {
    return Invalid("in numeric literal");
  }
  bool integer = true;
  if (!AtEnd() && Peek() == '.') {
    integer = false;
    ++pos_;
    if (AtEnd()) return Eof();
    if (!IsDigit(Peek())) return Invalid("after decimal point in numeric literal");
    while (!AtEnd() && IsDigit(Peek())) ++pos_;
  }
  if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
    integer = false;
    ++pos_;
    if (AtEnd()) return Eof();
    if (Peek() == '+' || Peek() == '-') {
      ++pos_;
      if (AtEnd()) return Eof();
    }
    if (!IsDigit(Peek())) return Invalid("in exponent of numeric literal");
    while (!AtEnd() && IsDigit(Peek())) ++pos_;
  }
  const std::string_view literal = in_.substr(start, pos_ - start);
  double d = 0;
  const auto res = std::from_chars(literal.data(), literal.data() + literal.size(), d);
  if (res.ec == std::errc::result_out_of_range) {
    if (Underflows(literal)) {
      d = literal.front() == '-' ? -0.0 : 0.0;
    } else {
      if (!range_error_) range_error_ = Errorf("number {} out of range", literal);
      d = 0;
    }
  } else if (res.ec != std::errc() || res.ptr != literal.data() + literal.size()) {
    // Cannot happen for text of the grammar above; refuse rather than guess.
    return Fail(Errorf("invalid number {}", literal));
  }
  const std::string_view digits = literal.front() == '-' ? literal.substr(1) : literal;
  if (integer && BeyondExactIntegers(digits)) return Value::Number(d, std::string(literal));
  return Value(d);
}

Result<Value> Parser::ParseLiteral() {
  std::string_view word;
  Value value;
  switch (Peek()) {
    case 't':
      word = "true";
      value = Value(true);
      break;
    case 'f':
      word = "false";
      value = Value(false);
      break;
    default:
      word = "null";
      break;
  }
  ++pos_;
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (AtEnd()) return Eof();
    if (Peek() != static_cast<unsigned char>(word[i])) {
      return Invalid(fmt::format("in literal {} (expecting {})", word,
                                 QuoteChar(static_cast<unsigned char>(word[i]))));
    }
    ++pos_;
  }
  return value;
}

// Duplicate keys: the last value wins, at the place where the key first appeared.
void RemoveDuplicateKeys(std::vector<Object::Member>& members) {
  if (members.size() < 2) return;
  std::size_t kept = 0;
  if (members.size() <= 8) {
    for (std::size_t i = 0; i < members.size(); ++i) {
      std::size_t j = 0;
      while (j < kept && members[j].first != members[i].first) ++j;
      if (j < kept) {
        members[j].second = std::move(members[i].second);
      } else {
        if (kept != i) members[kept] = std::move(members[i]);
        ++kept;
      }
    }
  } else {
    // Views point into members[0, kept), which are never moved again once placed.
    std::unordered_map<std::string_view, std::size_t> index;
    for (std::size_t i = 0; i < members.size(); ++i) {
      auto it = index.find(members[i].first);
      if (it != index.end()) {
        members[it->second].second = std::move(members[i].second);
      } else {
        if (kept != i) members[kept] = std::move(members[i]);
        index.emplace(members[kept].first, kept);
        ++kept;
      }
    }
  }
  members.resize(kept);
}

Value Parser::Close(std::vector<Frame>& stack) {
  Frame frame = std::move(stack.back());
  stack.pop_back();
  if (!frame.object) return Value(std::move(frame.array));
  RemoveDuplicateKeys(frame.members);
  Object object;
  if (!frame.members.empty()) object.members() = std::move(frame.members);
  return Value(std::move(object));
}

}  // namespace

Result<Value> Parse(std::string_view text) { return Parser(text).Run(); }

Result<Value> ParseFirst(std::string_view text) { return Parser(text, true).Run(); }

namespace {

Error FieldTypeError(std::string_view key, std::string_view want) {
  return Errorf("field {}: expected {}", Quote(key), want);
}

// The value under key, or null when the key is absent or null.
const Value* FieldValue(const Object& obj, std::string_view key) {
  const Value* v = obj.Find(key);
  return v == nullptr || v->is_null() ? nullptr : v;
}

}  // namespace

Result<const Object*> RecordObject(const Value& value) {
  if (value.is_null()) return nullptr;
  if (!value.is_object()) return Fail("expected a JSON object");
  return &value.as_object();
}

Status ReadField(const Object& obj, std::string_view key, std::string& out) {
  const Value* v = FieldValue(obj, key);
  if (v == nullptr) return {};
  if (!v->is_string()) return Fail(FieldTypeError(key, "string"));
  out = v->as_string();
  return {};
}

Status ReadField(const Object& obj, std::string_view key, std::vector<std::string>& out) {
  const Value* v = FieldValue(obj, key);
  if (v == nullptr) return {};
  if (!v->is_array()) return Fail(FieldTypeError(key, "array of strings"));
  std::vector<std::string> list;
  for (const Value& item : v->as_array()) {
    if (!item.is_string()) return Fail(FieldTypeError(key, "array of strings"));
    list.push_back(item.as_string());
  }
  out = std::move(list);
  return {};
}

Status ReadField(const Object& obj, std::string_view key, std::int64_t& out) {
  const Value* v = FieldValue(obj, key);
  if (v == nullptr) return {};
  if (!v->is_number()) return Fail(FieldTypeError(key, "integer"));
  if (const std::string& digits = v->number_literal(); !digits.empty()) {
    std::int64_t n = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) {
      return Fail(FieldTypeError(key, "integer"));
    }
    out = n;
    return {};
  }
  // Without kept digits the value is at most 2^53 in magnitude, so the double is exact.
  double d = v->as_number();
  if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > kMaxExactInteger) {
    return Fail(FieldTypeError(key, "integer"));
  }
  out = static_cast<std::int64_t>(d);
  return {};
}

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

void AppendQuoted(std::string& out, std::string_view s) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '<':
        case '>':
        case '&':
          // Keeps the text safe to embed in HTML.
          out += "\\u00";
          AppendHex(out, c);
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            AppendHex(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    std::size_t len = 1;
    bool valid = false;
    const char32_t r = DecodeRune(s, i, &len, &valid);
    if (len == 0) len = 1;
    if (!valid) {
      out += "\\ufffd";
    } else if (r == 0x2028 || r == 0x2029) {
      // Line terminators in JavaScript source.
      out += r == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
}

// Iterative, like the reader: a value nested ten thousand deep must not exhaust the stack.
class Writer {
 public:
  explicit Writer(const WriteOptions& options) : options_(options) {}

  void Run(const Value& root) {
    struct Frame {
      const Value* container;
      std::vector<const Object::Member*> members;  // objects only, in writing order
      std::size_t next = 0;
    };
    std::vector<Frame> stack;
    const Value* pending = &root;
    while (true) {
      if (pending != nullptr) {
        const Value& v = *pending;
        pending = nullptr;
        if (v.is_array() && !v.as_array().empty()) {
          out_ += '[';
          stack.push_back(Frame{&v, {}, 0});
        } else if (v.is_object() && !v.as_object().empty()) {
          out_ += '{';
          Frame frame{&v, {}, 0};
          if (options_.sort_keys) {
            frame.members = v.as_object().Sorted();
          } else {
            for (const Object::Member& m : v.as_object().members()) frame.members.push_back(&m);
          }
          stack.push_back(std::move(frame));
        } else {
          WriteScalar(v);
        }
      }
      if (stack.empty()) return;
      Frame& top = stack.back();
      const bool is_array = top.container->is_array();
      const std::size_t size = is_array ? top.container->as_array().size() : top.members.size();
      if (top.next < size) {
        if (top.next > 0) out_ += ',';
        NewLine(stack.size());
        if (is_array) {
          pending = &top.container->as_array()[top.next];
        } else {
          const Object::Member* m = top.members[top.next];
          AppendQuoted(out_, m->first);
          out_ += options_.indent ? ": " : ":";
          pending = &m->second;
        }
        ++top.next;
      } else {
        NewLine(stack.size() - 1);
        out_ += is_array ? ']' : '}';
        stack.pop_back();
      }
    }
  }

  std::string& out() { return out_; }
  const std::optional<double>& unsupported() const { return unsupported_; }

 private:
  // Scalars and empty containers.
  void WriteScalar(const Value& v) {
    switch (v.type()) {
      case Value::Type::kNull:
        out_ += "null";
        break;
      case Value::Type::kBool:
        out_ += v.as_bool() ? "true" : "false";
        break;
      case Value::Type::kNumber:
        WriteNumber(v);
        break;
      case Value::Type::kString:
        AppendQuoted(out_, v.as_string());
        break;
      case Value::Type::kArray:
        out_ += "[]";
        break;
      case Value::Type::kObject:
        out_ += "{}";
        break;
    }
  }

  void WriteNumber(const Value& v) {
    if (!v.number_literal().empty()) {
      out_ += v.number_literal();
      return;
    }
    const double d = v.as_number();
    if (!std::isfinite(d)) {
      if (!unsupported_) unsupported_ = d;
      out_ += "null";
      return;
    }
    out_ += FormatJSONNumber(d);
  }

  void NewLine(std::size_t depth) {
    if (!options_.indent) return;
    out_ += '\n';
    out_.append(depth * 2, ' ');
  }

  const WriteOptions& options_;
  std::string out_;
  std::optional<double> unsupported_;
};

}  // namespace

std::string Write(const Value& value, const WriteOptions& options) {
  Writer w(options);
  w.Run(value);
  return std::move(w.out());
}

Result<std::string> Marshal(const Value& value, const WriteOptions& options) {
  Writer w(options);
  w.Run(value);
  if (w.unsupported()) {
    return Fail(Errorf("json: unsupported value: {}", FormatJSONNumber(*w.unsupported())));
  }
  return std::move(w.out());
}

std::string QuoteString(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuoted(out, s);
  return out;
}

}  // namespace tolvane::base::json
