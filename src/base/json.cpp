#include "base/json.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <string>

#include "base/numbers.h"
#include "base/text.h"

namespace tolvane::base::json {

// ---------------------------------------------------------------------------------------------
// Object and Value

Object::Object() = default;

Object::Object(std::initializer_list<Member> members) {
  members_.reserve(members.size());
  for (const Member& m : members) Set(m.first, m.second);
}

Object::Object(const Object&) = default;
Object::Object(Object&&) noexcept = default;
Object& Object::operator=(const Object&) = default;
Object& Object::operator=(Object&&) noexcept = default;
Object::~Object() = default;

const Value* Object::Find(std::string_view key) const {
  for (const Member& m : members_) {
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
  members_.emplace_back(std::move(key), std::move(value));
}

bool Object::Erase(std::string_view key) {
  auto it = std::find_if(members_.begin(), members_.end(),
                         [key](const Member& m) { return m.first == key; });
  if (it == members_.end()) return false;
  members_.erase(it);
  return true;
}

std::vector<const Object::Member*> Object::Sorted() const {
  std::vector<const Member*> sorted;
  sorted.reserve(size());
  for (const Member& m : members_) sorted.push_back(&m);
  // std::string compares through char_traits, which orders bytes as unsigned: byte order.
  std::sort(sorted.begin(), sorted.end(),
            [](const Member* a, const Member* b) { return a->first < b->first; });
  return sorted;
}

struct Value::Literal::Data {
  double number;
  std::string digits;
};

Value::Literal::Literal(double d, std::string digits)
    : data_(std::make_unique<Data>(Data{d, std::move(digits)})) {}
Value::Literal::Literal(const Literal& other) : data_(std::make_unique<Data>(*other.data_)) {}
Value::Literal::Literal(Literal&&) noexcept = default;
Value::Literal& Value::Literal::operator=(const Literal& other) {
  if (this != &other) data_ = std::make_unique<Data>(*other.data_);
  return *this;
}
Value::Literal& Value::Literal::operator=(Literal&&) noexcept = default;
Value::Literal::~Literal() = default;
double Value::Literal::number() const { return data_->number; }
const std::string& Value::Literal::digits() const { return data_->digits; }

namespace {
constexpr double kMaxExactInteger = 9007199254740992.0;  // 2^53

const std::string& EmptyString() {
  static const std::string empty;
  return empty;
}

const Array& EmptyArray() {
  static const Array empty;
  return empty;
}

const Object& EmptyObject() {
  static const Object empty;
  return empty;
}
}  // namespace

Value::Value(std::int64_t i) : data_(std::in_place_index<kNumberIndex>, static_cast<double>(i)) {
  if (i > static_cast<std::int64_t>(kMaxExactInteger) ||
      i < -static_cast<std::int64_t>(kMaxExactInteger)) {
    data_.emplace<kLiteralIndex>(static_cast<double>(i), std::to_string(i));
  }
}

Value Value::Number(double d, std::string exact_literal) {
  Value v(d);
  if (!exact_literal.empty()) v.data_.emplace<kLiteralIndex>(d, std::move(exact_literal));
  return v;
}

double Value::as_number() const {
  if (const double* d = std::get_if<kNumberIndex>(&data_)) return *d;
  if (const Literal* l = std::get_if<kLiteralIndex>(&data_)) return l->number();
  return 0;
}

const std::string& Value::number_literal() const {
  const Literal* l = std::get_if<kLiteralIndex>(&data_);
  return l ? l->digits() : EmptyString();
}

const std::string& Value::as_string() const {
  const std::string* s = std::get_if<kStringIndex>(&data_);
  return s ? *s : EmptyString();
}

const Array& Value::as_array() const {
  const Array* a = std::get_if<kArrayIndex>(&data_);
  return a ? *a : EmptyArray();
}

const Object& Value::as_object() const {
  const Object* o = std::get_if<kObjectIndex>(&data_);
  return o ? *o : EmptyObject();
}

static_assert(sizeof(Value) <= 40, "a value takes the room of a string and its tag");

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

constexpr std::size_t kMaxDepth = 10000;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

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

// The length of the valid UTF-8 sequence at s[pos] (a byte of 0x80 or above), or 0 when it is
// not one; the same rule as DecodeRune (no overlong forms, surrogates or values past U+10FFFF),
// inline because strings of Chinese text run through it once per character.
inline std::size_t ValidSequenceLength(std::string_view s, std::size_t pos) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  const unsigned char b0 = at(0);
  const std::size_t left = s.size() - pos;
  const auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) return left >= 2 && cont(at(1)) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3) return 0;
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    return at(1) >= lo && at(1) <= hi && cont(at(2)) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4) return 0;
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return at(1) >= lo && at(1) <= hi && cont(at(2)) && cont(at(3)) ? 4 : 0;
  }
  return 0;
}

// Bytes that stand for themselves inside a string literal being read: printable ASCII other
// than the quote and the backslash.
constexpr std::array<bool, 256> kPlainInString = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

class Parser {
 public:
  explicit Parser(std::string_view in, bool first_only = false)
      : in_(in), first_only_(first_only) {}

  Result<Value> Run();

 private:
  // One open object or list. Its members or elements gather in the scratch list of its depth,
  // which every container at that depth reuses, and move once into a list of their exact size
  // when it closes: no list is left with the spare room of its growth.
  struct Open {
    bool object = false;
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
  // The error for the byte at pos_, which cannot stand where it does.
  std::unexpected<Error> Invalid(std::string_view where) const {
    return Fail(Errorf("unexpected {} {}", Quote(in_.substr(pos_, 1)), where));
  }
  std::unexpected<Error> Eof() const {
    if (in_.find_first_not_of(" \t\n\r") == std::string_view::npos) {
      return Fail("the JSON text is empty");
    }
    return Fail("the JSON text ends before its value is complete");
  }

  void Push(bool object);
  Value Close();
  Result<std::string> ParseKey();
  Result<std::string> ParseString();
  Status ParseEscape(std::string& out);
  Result<Value> ParseNumber();
  Result<Value> ParseLiteral();

  std::string_view in_;
  bool first_only_;  // what follows the first value is left unread
  std::size_t pos_ = 0;
  std::vector<Open> open_;
  std::vector<Array> elements_;                       // scratch by depth
  std::vector<std::vector<Object::Member>> members_;  // scratch by depth
  std::vector<std::uint32_t> slots_;                  // key index for duplicate keys
  // A number out of range is reported only when the text is otherwise well formed, so that a
  // syntax error later in the text takes precedence, as with the conventional decoder.
  std::optional<Error> range_error_;
};

void Parser::Push(bool object) {
  open_.push_back(Open{object, {}});
  if (elements_.size() < open_.size()) {
    elements_.resize(open_.size());
    members_.resize(open_.size());
  }
}

// An explicit stack instead of recursion: ten thousand levels of nesting must not exhaust the
// (sanitizer-enlarged) call stack.
Result<Value> Parser::Run() {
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
        if (open_.size() >= kMaxDepth) {
          return Fail(Errorf("JSON nested deeper than {} levels", kMaxDepth));
        }
        ++pos_;
        Push(c == '{');
        SkipSpace();
        if (AtEnd()) return Eof();
        if (Peek() == (c == '{' ? '}' : ']')) {
          ++pos_;
          value = Close();
        } else if (c == '{') {
          auto key = ParseKey();
          if (!key) return std::unexpected(std::move(key.error()));
          open_.back().key = std::move(*key);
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
        if (c != '-' && !IsDigit(c)) return Invalid("where a value should begin");
        auto v = ParseNumber();
        if (!v) return v;
        value = std::move(*v);
        break;
      }
    }
    if (!complete) continue;

    // Hand the value to its container; each container that ends here becomes the next value.
    while (true) {
      if (open_.empty()) {
        SkipSpace();
        if (!first_only_ && !AtEnd()) return Invalid("after the JSON value");
        if (range_error_) return Fail(*range_error_);
        return value;
      }
      Open& top = open_.back();
      const std::size_t depth = open_.size() - 1;
      if (top.object) {
        members_[depth].emplace_back(std::move(top.key), std::move(value));
      } else {
        elements_[depth].push_back(std::move(value));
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
        value = Close();
        continue;
      }
      return Invalid(top.object ? "after an object member" : "after an array element");
    }
  }
}

Result<std::string> Parser::ParseKey() {
  SkipSpace();
  if (AtEnd()) return Eof();
  if (Peek() != '"') return Invalid("where an object key should begin");
  auto key = ParseString();
  if (!key) return key;
  SkipSpace();
  if (AtEnd()) return Eof();
  if (Peek() != ':') return Invalid("after an object key");
  ++pos_;
  return key;
}

Result<std::string> Parser::ParseString() {
  ++pos_;  // the opening quote
  // Most strings hold no escape and no invalid byte: they are taken from the text as they
  // stand, in one piece.
  const std::size_t start = pos_;
  while (!AtEnd()) {
    const unsigned char c = Peek();
    if (kPlainInString[c]) {
      ++pos_;
    } else if (c == '"') {
      std::string out(in_.substr(start, pos_ - start));
      ++pos_;
      return out;
    } else if (c >= 0x80) {
      const std::size_t len = ValidSequenceLength(in_, pos_);
      if (len == 0) break;
      pos_ += len;
    } else {
      break;
    }
  }
  std::string out(in_.substr(start, pos_ - start));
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
      return Invalid("in a string");
    } else if (c < 0x80) {
      const std::size_t run = pos_;
      while (!AtEnd() && kPlainInString[Peek()]) ++pos_;
      out.append(in_.substr(run, pos_ - run));
    } else {
      const std::size_t len = ValidSequenceLength(in_, pos_);
      if (len > 0) {
        out.append(in_.substr(pos_, len));
        pos_ += len;
      } else {
        out.append(kReplacement);
        ++pos_;
      }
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
        if (h < 0) return Invalid("in a \\u escape");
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
      return Invalid("in a string escape");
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
    return Invalid("in a number");
  }
  bool integer = true;
  if (!AtEnd() && Peek() == '.') {
    integer = false;
    ++pos_;
    if (AtEnd()) return Eof();
    if (!IsDigit(Peek())) return Invalid("after a decimal point");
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
    if (!IsDigit(Peek())) return Invalid("in an exponent");
    while (!AtEnd() && IsDigit(Peek())) ++pos_;
  }
  const std::string_view literal = in_.substr(start, pos_ - start);
  const bool negative = literal.front() == '-';
  const std::string_view digits = negative ? literal.substr(1) : literal;
  // An integer of up to 15 digits is exact in a double: no need for the general conversion.
  if (integer && digits.size() <= 15) {
    std::uint64_t n = 0;
    for (char d : digits) n = n * 10 + static_cast<std::uint64_t>(d - '0');
    const double d = static_cast<double>(n);
    return Value(negative ? -d : d);
  }
  double d = 0;
  const auto res = std::from_chars(literal.data(), literal.data() + literal.size(), d);
  if (res.ec == std::errc::result_out_of_range) {
    if (Underflows(literal)) {
      d = negative ? -0.0 : 0.0;
    } else {
      if (!range_error_) range_error_ = Errorf("number {} out of range", literal);
      d = 0;
    }
  } else if (res.ec != std::errc() || res.ptr != literal.data() + literal.size()) {
    // Cannot happen for text of the grammar above; refuse rather than guess.
    return Fail(Errorf("invalid number {}", literal));
  }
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
      return Invalid(fmt::format("in the literal {}", word));
    }
    ++pos_;
  }
  return value;
}

std::uint64_t HashKey(std::string_view key) {
  std::uint64_t h = 14695981039346656037ULL;  // FNV-1a
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  return h;
}

// Duplicate keys: the last value wins, at the place where the key first appeared. Larger objects
// are indexed in an open-addressed table that the parser reuses, so no key costs an allocation.
void RemoveDuplicateKeys(std::vector<Object::Member>& members, std::vector<std::uint32_t>& slots) {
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
    members.resize(kept);
    return;
  }
  // Slots hold 1 + the place of a kept member, 0 when free; members[0, kept) never move again.
  const std::size_t mask = std::bit_ceil(members.size() * 2) - 1;
  slots.assign(mask + 1, 0);
  for (std::size_t i = 0; i < members.size(); ++i) {
    std::size_t h = HashKey(members[i].first) & mask;
    bool repeated = false;
    while (slots[h] != 0) {
      Object::Member& earlier = members[slots[h] - 1];
      if (earlier.first == members[i].first) {
        earlier.second = std::move(members[i].second);
        repeated = true;
        break;
      }
      h = (h + 1) & mask;
    }
    if (repeated) continue;
    if (kept != i) members[kept] = std::move(members[i]);
    slots[h] = static_cast<std::uint32_t>(++kept);
  }
  members.resize(kept);
}

Value Parser::Close() {
  const std::size_t depth = open_.size() - 1;
  const bool object = open_.back().object;
  open_.pop_back();
  if (!object) {
    Array& scratch = elements_[depth];
    Array exact(std::make_move_iterator(scratch.begin()), std::make_move_iterator(scratch.end()));
    scratch.clear();
    return Value(std::move(exact));
  }
  std::vector<Object::Member>& scratch = members_[depth];
  RemoveDuplicateKeys(scratch, slots_);
  Object object_value;
  object_value.members().assign(std::make_move_iterator(scratch.begin()),
                                std::make_move_iterator(scratch.end()));
  scratch.clear();
  return Value(std::move(object_value));
}

}  // namespace

std::optional<std::size_t> FirstValueEnd::Feed(std::string_view piece) {
  for (std::size_t i = 0; i < piece.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(piece[i]);
    switch (state_) {
      case State::kBefore:
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') break;
        if (c == '{' || c == '[') {
          state_ = State::kNested;
          depth_ = 1;
        } else if (c == '"') {
          state_ = State::kNested;
          in_string_ = true;
        } else if (c == '-' || IsDigit(c)) {
          state_ = State::kNumber;
        } else if (c == 't' || c == 'n' || c == 'f') {
          state_ = State::kWord;
          word_left_ = c == 'f' ? 4 : 3;
        } else {
          state_ = State::kDone;
          return i + 1;
        }
        break;
      case State::kNested:
        if (in_string_) {
          if (escaped_) {
            escaped_ = false;
          } else if (c == '\\') {
            escaped_ = true;
          } else if (c == '"') {
            in_string_ = false;
            if (depth_ == 0) {
              state_ = State::kDone;
              return i + 1;
            }
          }
        } else if (c == '"') {
          in_string_ = true;
        } else if (c == '{' || c == '[') {
          ++depth_;
        } else if (c == '}' || c == ']') {
          if (--depth_ == 0) {
            state_ = State::kDone;
            return i + 1;
          }
        }
        break;
      case State::kNumber:
        if (!IsDigit(c) && c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-') {
          state_ = State::kDone;
          return i;
        }
        break;
      case State::kWord:
        if (--word_left_ == 0) {
          state_ = State::kDone;
          return i + 1;
        }
        break;
      case State::kDone:
        return 0;
    }
  }
  if (state_ == State::kDone) return 0;
  return std::nullopt;
}

Result<Value> Parse(std::string_view text) { return Parser(text).Run(); }

Result<Value> ParseFirst(std::string_view text) { return Parser(text, true).Run(); }

namespace {

Error FieldTypeError(std::string_view key, std::string_view want) {
  return Errorf("field {}: expected {}", Quote(key), want);
}

// A field whose value has the right type but cannot be read: the cause under its key.
Error FieldError(std::string_view key, Error cause) {
  return Error::Wrap(fmt::format("field {}", Quote(key)), std::move(cause));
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

Status ReadField(const Object& obj, std::string_view key, std::vector<std::string>& out,
                 NullItem null_item) {
  const Value* v = FieldValue(obj, key);
  if (v == nullptr) return {};
  if (!v->is_array()) return Fail(FieldTypeError(key, "array of strings"));
  std::vector<std::string> list;
  list.reserve(v->as_array().size());
  for (const Value& item : v->as_array()) {
    if (item.is_null() && null_item == NullItem::kEmpty) {
      list.emplace_back();
      continue;
    }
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

Status ReadField(const Object& obj, std::string_view key, bool& out) {
  const Value* v = FieldValue(obj, key);
  if (v == nullptr) return {};
  if (!v->is_bool()) return Fail(FieldTypeError(key, "boolean"));
  out = v->as_bool();
  return {};
}

Status ReadField(const Object& obj, std::string_view key, Time& out) {
  const Value* v = FieldValue(obj, key);
  if (v == nullptr) return {};
  if (!v->is_string()) return Fail(FieldTypeError(key, "string"));
  auto t = Time::ParseRFC3339(v->as_string());
  if (!t) return Fail(FieldError(key, t.error()));
  out = *t;
  return {};
}

Status ReadField(const Object& obj, std::string_view key, std::map<std::string, std::string>& out) {
  const Value* v = FieldValue(obj, key);
  if (v == nullptr) return {};
  if (!v->is_object()) return Fail(FieldTypeError(key, "object"));
  std::map<std::string, std::string> map;
  for (const auto& [name, item] : v->as_object().members()) {
    if (!item.is_null() && !item.is_string()) {
      return Fail(FieldError(key, FieldTypeError(name, "string")));
    }
    map[name] = item.as_string();
  }
  out = std::move(map);
  return {};
}

Status ReadField(const Object& obj, std::string_view key, const Object*& out) {
  const Value* v = FieldValue(obj, key);
  if (v == nullptr) return {};
  if (!v->is_object()) return Fail(FieldTypeError(key, "object"));
  out = &v->as_object();
  return {};
}

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

// ASCII bytes written as they are inside a string: printable, other than the quote, the
// backslash and the three characters kept out for HTML.
constexpr std::array<bool, 128> kPlainOutASCII = [] {
  std::array<bool, 128> t{};
  for (int c = 0x20; c < 0x80; ++c)
    t[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return t;
}();

void AppendQuoted(std::string& out, std::string_view s) {
  out += '"';
  // Runs of bytes that need no escape are appended in one piece.
  std::size_t run = 0;
  std::size_t i = 0;
  const auto flush_run = [&] { out.append(s.data() + run, i - run); };
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (kPlainOutASCII[c]) {
        ++i;
        continue;
      }
      flush_run();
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
        default:
          // Other controls; and < > &, which keeps the text safe to embed in HTML.
          out += "\\u00";
          AppendHex(out, c);
      }
      run = ++i;
      continue;
    }
    const std::size_t len = ValidSequenceLength(s, i);
    if (len == 0) {
      flush_run();
      out += "\\ufffd";
      run = ++i;
    } else if (len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      // U+2028 and U+2029: line terminators in JavaScript source.
      flush_run();
      out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 3;
      run = i;
    } else {
      i += len;
    }
  }
  flush_run();
  out += '"';
}

// Iterative, like the reader: a value nested ten thousand deep must not exhaust the stack.
// With a sink, the text goes out through it whenever its buffer is full.
class Writer {
 public:
  Writer(const WriteOptions& options, std::string& out, BufferedWriter* sink)
      : options_(options), out_(out), sink_(sink) {}

  Status Run(const Value& root) {
    const Value* pending = &root;
    while (true) {
      if (pending != nullptr) {
        const Value& v = *pending;
        pending = nullptr;
        if (v.is_array() && !v.as_array().empty()) {
          out_ += '[';
          Push(v);
        } else if (v.is_object() && !v.as_object().empty()) {
          out_ += '{';
          Push(v);
        } else {
          WriteScalar(v);
        }
        if (sink_ != nullptr) {
          auto st = sink_->Spill();
          if (!st) return st;
        }
      }
      if (depth_ == 0) return {};
      Frame& top = frames_[depth_ - 1];
      if (top.next < top.size) {
        if (top.next > 0) out_ += ',';
        NewLine(depth_);
        if (top.members == nullptr) {
          pending = &top.container->as_array()[top.next];
        } else {
          const Object::Member& m =
              options_.sort_keys ? *top.sorted[top.next] : (*top.members)[top.next];
          AppendQuoted(out_, m.first);
          out_ += options_.indent ? ": " : ":";
          pending = &m.second;
        }
        ++top.next;
      } else {
        NewLine(depth_ - 1);
        out_ += top.members == nullptr ? ']' : '}';
        --depth_;
      }
    }
  }

  const std::optional<double>& unsupported() const { return unsupported_; }

 private:
  // One open object or list. Frames are kept when they close, so that the sorted member list of
  // each depth is reused rather than allocated again for every object.
  struct Frame {
    const Value* container = nullptr;
    const std::vector<Object::Member>* members = nullptr;  // objects only
    std::vector<const Object::Member*> sorted;             // with sort_keys
    std::size_t size = 0;
    std::size_t next = 0;
  };

  void Push(const Value& v) {
    if (depth_ == frames_.size()) frames_.emplace_back();
    Frame& f = frames_[depth_++];
    f.container = &v;
    f.next = 0;
    if (v.is_array()) {
      f.members = nullptr;
      f.size = v.as_array().size();
      return;
    }
    f.members = &v.as_object().members();
    f.size = f.members->size();
    if (!options_.sort_keys) return;
    f.sorted.clear();
    // The prefetches let the cache misses of the members overlap before the sort visits them
    // in key order.
    for (const Object::Member& m : *f.members) {
      __builtin_prefetch(&m);
      f.sorted.push_back(&m);
    }
    // std::string compares through char_traits, which orders bytes as unsigned: byte order.
    std::sort(f.sorted.begin(), f.sorted.end(),
              [](const Object::Member* a, const Object::Member* b) { return a->first < b->first; });
  }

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
    AppendJSONNumber(out_, d);
  }

  void NewLine(std::size_t depth) {
    if (!options_.indent) return;
    out_ += '\n';
    out_.append(depth * 2, ' ');
  }

  const WriteOptions& options_;
  std::string& out_;
  BufferedWriter* sink_;
  std::vector<Frame> frames_;
  std::size_t depth_ = 0;  // frames_[0, depth_) are open
  std::optional<double> unsupported_;
};

Error Unsupported(double d) {
  std::string_view name = std::isnan(d) ? "NaN" : d > 0 ? "infinity" : "minus infinity";
  return Errorf("{} cannot be written as a JSON number", name);
}

}  // namespace

std::string Write(const Value& value, const WriteOptions& options) {
  std::string out;
  AppendTo(out, value, options);
  return out;
}

void AppendTo(std::string& out, const Value& value, const WriteOptions& options) {
  Writer w(options, out, nullptr);
  (void)w.Run(value);
}

Status WriteTo(BufferedWriter& out, const Value& value, const WriteOptions& options) {
  Writer w(options, out.buffer(), &out);
  return w.Run(value);
}

Result<std::string> Marshal(const Value& value, const WriteOptions& options) {
  std::string out;
  Writer w(options, out, nullptr);
  (void)w.Run(value);
  if (w.unsupported()) return Fail(Unsupported(*w.unsupported()));
  return out;
}

namespace {

// The first NaN or infinite number in a walk of value, members in their own order or sorted.
std::optional<double> FirstUnsupported(const Value& value, bool sort_keys) {
  std::vector<const Value*> todo = {&value};
  while (!todo.empty()) {
    const Value* v = todo.back();
    todo.pop_back();
    if (v->is_number()) {
      if (v->number_literal().empty() && !std::isfinite(v->as_number())) return v->as_number();
    } else if (v->is_array()) {
      // Pushed in reverse, so the first offending number in writing order is the one named.
      const Array& a = v->as_array();
      for (auto it = a.rbegin(); it != a.rend(); ++it) todo.push_back(&*it);
    } else if (v->is_object() && sort_keys) {
      const auto sorted = v->as_object().Sorted();
      for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) todo.push_back(&(*it)->second);
    } else if (v->is_object()) {
      const auto& members = v->as_object().members();
      for (auto it = members.rbegin(); it != members.rend(); ++it) todo.push_back(&it->second);
    }
  }
  return std::nullopt;
}

}  // namespace

// A walk of its own, so that a caller can refuse a value before writing any of it. Members are
// sorted only when there is something to find, to name the same number as Marshal.
Status CheckMarshalable(const Value& value, const WriteOptions& options) {
  std::optional<double> bad = FirstUnsupported(value, false);
  if (!bad) return {};
  if (options.sort_keys) bad = FirstUnsupported(value, true);
  return Fail(Unsupported(*bad));
}

std::string QuoteString(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuoted(out, s);
  return out;
}

}  // namespace tolvane::base::json
