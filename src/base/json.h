#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/time.h"

namespace tolvane::base::json {

class Value;

// An object keeps its members in insertion order; Set on an existing key replaces the value in
// place. Files are written in this (declared) order; rendered output and request bodies sort.
class Object {
 public:
  using Member = std::pair<std::string, Value>;

  Object();
  Object(std::initializer_list<Member> members);
  Object(const Object&);
  Object(Object&&) noexcept;
  Object& operator=(const Object&);
  Object& operator=(Object&&) noexcept;
  ~Object();

  const Value* Find(std::string_view key) const;
  Value* Find(std::string_view key);
  void Set(std::string key, Value value);
  bool Erase(std::string_view key);
  std::size_t size() const { return members_.size(); }
  bool empty() const { return members_.empty(); }
  const std::vector<Member>& members() const { return members_; }
  std::vector<Member>& members() { return members_; }
  // Members sorted by key in byte order (for rendering).
  std::vector<const Member*> Sorted() const;

 private:
  // Declared while Value is still incomplete, which a vector allows; the members that need
  // Value whole are defined in json.cpp.
  std::vector<Member> members_;
};

using Array = std::vector<Value>;

// One JSON value: a tagged union, so a value takes the room of its largest kind (a string) and
// nothing for the kinds it is not. A number read from an integer literal above 2^53 keeps its
// digits in a separate allocation, since such ids are rare.
class Value {
  // Positions of the kinds in data_.
  static constexpr std::size_t kNullIndex = 0;
  static constexpr std::size_t kBoolIndex = 1;
  static constexpr std::size_t kNumberIndex = 2;
  static constexpr std::size_t kLiteralIndex = 3;
  static constexpr std::size_t kStringIndex = 4;
  static constexpr std::size_t kArrayIndex = 5;
  static constexpr std::size_t kObjectIndex = 6;

 public:
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(std::in_place_index<kBoolIndex>, b) {}
  Value(double d) : data_(std::in_place_index<kNumberIndex>, d) {}
  Value(int i) : data_(std::in_place_index<kNumberIndex>, i) {}
  // Above 2^53 in magnitude the exact digits are kept, as for a parsed literal.
  Value(std::int64_t i);
  Value(std::string s) : data_(std::in_place_index<kStringIndex>, std::move(s)) {}
  Value(std::string_view s) : data_(std::in_place_index<kStringIndex>, s) {}
  Value(const char* s) : data_(std::in_place_index<kStringIndex>, s) {}
  Value(Array a) : data_(std::in_place_index<kArrayIndex>, std::move(a)) {}
  Value(Object o) : data_(std::in_place_index<kObjectIndex>, std::move(o)) {}

  // A number read from an integer literal: the double and, when the literal's magnitude is above
  // 2^53, its exact digits, which every writer prints in place of the double.
  static Value Number(double d, std::string exact_literal);

  Type type() const { return kTypes[data_.index()]; }
  bool is_null() const { return data_.index() == kNullIndex; }
  bool is_bool() const { return data_.index() == kBoolIndex; }
  bool is_number() const { return data_.index() == kNumberIndex || data_.index() == kLiteralIndex; }
  bool is_string() const { return data_.index() == kStringIndex; }
  bool is_array() const { return data_.index() == kArrayIndex; }
  bool is_object() const { return data_.index() == kObjectIndex; }

  // Reading: each accessor of the wrong kind gives that kind's empty value (false, 0, "", [],
  // {}). They are const also on a value that is not, so nothing writes into those defaults.
  bool as_bool() const { return is_bool() && std::get<kBoolIndex>(data_); }
  double as_number() const;
  // Exact digits of a large integer literal, or empty.
  const std::string& number_literal() const;
  const std::string& as_string() const;
  const Array& as_array() const;
  const Object& as_object() const;

  // Writing in place: the list or object this value holds, or null when it holds another
  // kind, so a change can only go into the value itself.
  Array* if_array() { return std::get_if<kArrayIndex>(&data_); }
  Object* if_object() { return std::get_if<kObjectIndex>(&data_); }

 private:
  // A number with the exact digits of its literal; copied deeply, moved as a pointer.
  class Literal {
   public:
    Literal(double d, std::string digits);
    Literal(const Literal& other);
    Literal(Literal&&) noexcept;
    Literal& operator=(const Literal& other);
    Literal& operator=(Literal&&) noexcept;
    ~Literal();
    double number() const;
    const std::string& digits() const;

   private:
    struct Data;
    std::unique_ptr<Data> data_;
  };

  static constexpr Type kTypes[] = {Type::kNull,   Type::kBool,  Type::kNumber, Type::kNumber,
                                    Type::kString, Type::kArray, Type::kObject};

  std::variant<std::monostate, bool, double, Literal, std::string, Array, Object> data_;
};

// Reads exactly one JSON value with white space around it. Invalid UTF-8 and lone surrogate
// escapes read as U+FFFD; a number outside the double range is an error; -0 keeps its sign; an
// integer literal above 2^53 in magnitude keeps its digits; a byte-order mark is an error;
// nesting deeper than 10000 is an error. A key that occurs twice keeps its last value.
Result<Value> Parse(std::string_view text);
// Reads the first JSON value of text (white space before it allowed) and leaves whatever
// follows it unread, as a stream decoder reads one value from a response body. An empty text
// fails with "the JSON text is empty".
Result<Value> ParseFirst(std::string_view text);

// Finds where the first JSON value of a text that arrives in pieces ends, so that a reader can
// stop there instead of taking in whatever follows. It follows only what decides the end
// (strings and their escapes, the nesting of objects and lists) and judges nothing: the text up
// to the end is then read by ParseFirst, which reports any fault in it. A container ends at the
// bracket that closes it, a string at its closing quote, a number before the first byte that
// cannot continue it, true, false and null after their length; a byte that cannot begin a value
// ends the text at once, so that the reader names it. Each byte is looked at once.
class FirstValueEnd {
 public:
  // Takes the next piece of the text: how many of its bytes lie up to the first value's end
  // once that end is in this piece (0 once it was in an earlier one); nothing while the value
  // goes on past the piece.
  std::optional<std::size_t> Feed(std::string_view piece);
  bool done() const { return state_ == State::kDone; }

 private:
  enum class State { kBefore, kNested, kNumber, kWord, kDone };
  State state_ = State::kBefore;
  std::size_t depth_ = 0;      // open objects and lists
  bool in_string_ = false;     // kNested: inside a string (a top-level one too, at depth 0)
  bool escaped_ = false;       // the byte before was a backslash inside a string
  std::size_t word_left_ = 0;  // kWord: letters still to come
};

// Reading a typed record: the record's object is an object, or null (nothing to read; every
// field stays empty); anything else is an error.
Result<const Object*> RecordObject(const Value& value);

// What a null item inside a list of strings reads as: an error, or the empty text.
enum class NullItem { kError, kEmpty };

// One field of a record: a key that is absent or null leaves out as it is; a value of another
// JSON type fails with `field "key": expected string` (or "array of strings", "integer",
// "boolean", "object"). An integer must be whole and fit in 64 bits. A time is RFC 3339 text;
// text that does not parse fails with `field "key": ` and the parse error. In a map of strings
// a null member reads as the empty text, and a member of another type fails with
// `field "key": field "member": expected string`. An object field gives the object itself.
Status ReadField(const Object& obj, std::string_view key, std::string& out);
Status ReadField(const Object& obj, std::string_view key, std::vector<std::string>& out,
                 NullItem null_item = NullItem::kError);
Status ReadField(const Object& obj, std::string_view key, std::int64_t& out);
Status ReadField(const Object& obj, std::string_view key, bool& out);
Status ReadField(const Object& obj, std::string_view key, Time& out);
Status ReadField(const Object& obj, std::string_view key, std::map<std::string, std::string>& out);
Status ReadField(const Object& obj, std::string_view key, const Object*& out);

// An optional field is set only when the key is present and not null, so an empty value that
// was given stays apart from one that was not.
template <typename T, typename... Rule>
Status ReadField(const Object& obj, std::string_view key, std::optional<T>& out, Rule... rule) {
  const Value* v = obj.Find(key);
  if (v == nullptr || v->is_null()) return {};
  T value{};
  if (auto st = ReadField(obj, key, value, rule...); !st) return st;
  out = std::move(value);
  return {};
}

struct WriteOptions {
  bool indent = false;     // two blanks per level, one member or element per line
  bool sort_keys = false;  // object keys in byte order; else insertion order
};

// Writes a value. Strings escape " \ \b \f \n \r \t, other controls as \u00xx, < > & as
// \u003c \u003e \u0026, U+2028 and U+2029, and each invalid UTF-8 byte as \ufffd. Numbers use
// FormatJSONNumber (or a kept literal). No final newline. A NaN or infinite number, which JSON
// cannot hold, is written as null; use Marshal to refuse it instead.
std::string Write(const Value& value, const WriteOptions& options = {});
// Like Write, but a NaN or infinite number is an error ("NaN cannot be written as a JSON
// number").
Result<std::string> Marshal(const Value& value, const WriteOptions& options = {});
// The error Marshal gives for the first NaN or infinite number in value (in the order the
// options write it), if any.
Status CheckMarshalable(const Value& value, const WriteOptions& options = {});
// Appends what Write returns to out.
void AppendTo(std::string& out, const Value& value, const WriteOptions& options = {});
// Writes what Write returns through out, spilling its buffer as it fills, so a large value
// never stands in memory as text; stops at the first failed write and returns its error.
Status WriteTo(BufferedWriter& out, const Value& value, const WriteOptions& options = {});
// One JSON string literal, quotes included.
std::string QuoteString(std::string_view s);

}  // namespace tolvane::base::json
