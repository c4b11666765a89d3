#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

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
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  const std::vector<Member>& members() const;
  std::vector<Member>& members();
  // Members sorted by key in byte order (for rendering).
  std::vector<const Member*> Sorted() const;

 private:
  std::vector<Member>* members_;  // owned; a pointer keeps Value incomplete here
};

using Array = std::vector<Value>;

class Value {
 public:
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : type_(Type::kBool), bool_(b) {}
  Value(double d) : type_(Type::kNumber), number_(d) {}
  Value(int i) : type_(Type::kNumber), number_(i) {}
  // Above 2^53 in magnitude the exact digits are kept, as for a parsed literal.
  Value(std::int64_t i);
  Value(std::string s) : type_(Type::kString), string_(std::move(s)) {}
  Value(std::string_view s) : type_(Type::kString), string_(s) {}
  Value(const char* s) : type_(Type::kString), string_(s) {}
  Value(Array a) : type_(Type::kArray), array_(std::move(a)) {}
  Value(Object o) : type_(Type::kObject), object_(std::move(o)) {}

  // A number read from an integer literal: the double and, when the literal's magnitude is above
  // 2^53, its exact digits, which every writer prints in place of the double.
  static Value Number(double d, std::string exact_literal);

  Type type() const { return type_; }
  bool is_null() const { return type_ == Type::kNull; }
  bool is_bool() const { return type_ == Type::kBool; }
  bool is_number() const { return type_ == Type::kNumber; }
  bool is_string() const { return type_ == Type::kString; }
  bool is_array() const { return type_ == Type::kArray; }
  bool is_object() const { return type_ == Type::kObject; }

  bool as_bool() const { return bool_; }
  double as_number() const { return number_; }
  // Exact digits of a large integer literal, or empty.
  const std::string& number_literal() const { return literal_; }
  const std::string& as_string() const { return string_; }
  const Array& as_array() const { return array_; }
  Array& as_array() { return array_; }
  const Object& as_object() const { return object_; }
  Object& as_object() { return object_; }

 private:
  Type type_ = Type::kNull;
  bool bool_ = false;
  double number_ = 0;
  std::string literal_;
  std::string string_;
  Array array_;
  Object object_;
};

// Reads exactly one JSON value with white space around it. Invalid UTF-8 and lone surrogate
// escapes read as U+FFFD; a number outside the double range is an error; -0 keeps its sign; an
// integer literal above 2^53 in magnitude keeps its digits; a byte-order mark is an error;
// nesting deeper than 10000 is an error. A key that occurs twice keeps its last value.
Result<Value> Parse(std::string_view text);
// Reads the first JSON value of text (white space before it allowed) and leaves whatever
// follows it unread, as a stream decoder reads one value from a response body. An empty text
// fails with "unexpected end of JSON input".
Result<Value> ParseFirst(std::string_view text);

// Reading a typed record: the record's object is an object, or null (nothing to read; every
// field stays empty); anything else is an error.
Result<const Object*> RecordObject(const Value& value);
// One field of a record: a key that is absent or null leaves out as it is; a value of another
// JSON type fails with `field "key": expected string` (or "array of strings", "integer"). An
// integer must be whole and fit in 64 bits.
Status ReadField(const Object& obj, std::string_view key, std::string& out);
Status ReadField(const Object& obj, std::string_view key, std::vector<std::string>& out);
Status ReadField(const Object& obj, std::string_view key, std::int64_t& out);

struct WriteOptions {
  bool indent = false;     // two blanks per level, one member or element per line
  bool sort_keys = false;  // object keys in byte order; else insertion order
};

// Writes a value. Strings escape " \ \b \f \n \r \t, other controls as \u00xx, < > & as
// \u003c \u003e \u0026, U+2028 and U+2029, and each invalid UTF-8 byte as \ufffd. Numbers use
// FormatJSONNumber (or a kept literal). No final newline. A NaN or infinite number, which JSON
// cannot hold, is written as null; use Marshal to refuse it instead.
std::string Write(const Value& value, const WriteOptions& options = {});
// Like Write, but a NaN or infinite number is an error ("json: unsupported value: NaN").
Result<std::string> Marshal(const Value& value, const WriteOptions& options = {});
// One JSON string literal, quotes included.
std::string QuoteString(std::string_view s);

}  // namespace tolvane::base::json
