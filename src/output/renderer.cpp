#include "output/renderer.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/numbers.h"
#include "base/tabwriter.h"
#include "base/text.h"

namespace tolvane::output {
namespace {

using base::json::Value;

enum class Form { kJSON, kYAML, kTable };

base::Result<Form> ChooseForm(const Format& format) {
  if (format.empty() || format == "json") return Form::kJSON;
  if (format == "yaml") return Form::kYAML;
  if (format == "table") return Form::kTable;
  return base::Fail(base::Errorf("unsupported output format {}", base::Quote(format)));
}

}  // namespace

base::Status CheckFormat(const Format& format) {
  auto form = ChooseForm(format);
  if (!form) return base::Fail(form.error());
  return {};
}

namespace {

// Decoding never fails: a body that is not one JSON value is still shown, as a single string.
Value DecodeJSONBytes(std::string_view body) {
  if (body.empty()) return Value(base::json::Object());
  auto parsed = base::json::Parse(body);
  if (!parsed) return Value(std::string(body));
  return std::move(*parsed);
}

bool IsScalar(const Value& v) { return !v.is_array() && !v.is_object(); }

// A large integer literal keeps its digits so that ids are shown exactly as the service sent them.
std::string YAMLNumber(const Value& v) {
  if (!v.number_literal().empty()) return v.number_literal();
  return base::FormatShortG(v.as_number());
}

std::string YAMLScalarString(const Value& v) {
  switch (v.type()) {
    case Value::Type::kNull:
      return "null";
    case Value::Type::kBool:
      return v.as_bool() ? "true" : "false";
    case Value::Type::kNumber:
      return YAMLNumber(v);
    case Value::Type::kString:
      return base::Quote(v.as_string());
    default:
      return "";  // not reached: only scalars get here
  }
}

std::string TableValueString(const Value& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return v.as_string();
  return base::json::Write(v, {.indent = false, .sort_keys = true});
}

bool AllObjects(const base::json::Array& list) {
  for (const Value& e : list) {
    if (!e.is_object()) return false;
  }
  return true;
}

// Writes the rows of an object or a list of objects into the column writer.
void RenderTableRows(base::TabWriter& tw, const Value& value) {
  if (value.is_object()) {
    tw.Write("KEY\tVALUE\n");
    for (const auto* member : value.as_object().Sorted()) {
      tw.Write(member->first + "\t" + TableValueString(member->second) + "\n");
    }
    return;
  }
  const base::json::Array& list = value.as_array();
  std::set<std::string> key_set;
  for (const Value& e : list) {
    for (const auto& member : e.as_object().members()) key_set.insert(member.first);
  }
  tw.Write(base::Join(key_set, "\t") + "\n");
  for (const Value& e : list) {
    std::string line;
    bool first = true;
    for (const std::string& key : key_set) {
      if (!first) line += '\t';
      first = false;
      if (const Value* cell = e.as_object().Find(key)) line += TableValueString(*cell);
    }
    line += '\n';
    tw.Write(line);
  }
}

}  // namespace

base::Status Renderer::Render(const Format& format, std::string_view body) {
  auto form = ChooseForm(format);
  if (!form) return base::Fail(std::move(form.error()));
  return Render(format, DecodeJSONBytes(body));
}

base::Status Renderer::Render(const Format& format, const Value& value) {
  auto form = ChooseForm(format);
  if (!form) return base::Fail(std::move(form.error()));
  switch (*form) {
    case Form::kYAML:
      return RenderYAML(value, 0);
    case Form::kTable:
      return RenderTable(value);
    case Form::kJSON:
      break;
  }
  return RenderJSON(value);
}

base::Status Renderer::RenderRaw(std::string_view body) {
  if (body.empty()) return {};
  return out_.Write(body);
}

base::Status Renderer::RenderJSON(const Value& value) {
  // A decoded body always marshals; a value handed in already decoded may hold a NaN or an
  // infinity, which JSON cannot carry: refuse it rather than print something else.
  auto doc = base::json::Marshal(value, {.indent = true, .sort_keys = true});
  if (!doc) return base::Fail(base::Error::Wrap("marshal json output", doc.error()));
  *doc += '\n';
  return out_.Write(*doc);
}

base::Status Renderer::RenderTable(const Value& value) {
  bool tabular = value.is_object() || (value.is_array() && AllObjects(value.as_array()));
  if (!tabular) return RenderJSON(value);
  base::TabWriter tw(out_, /*min_width=*/0, /*tab_width=*/0, /*padding=*/2, ' ');
  RenderTableRows(tw, value);
  return tw.Flush();
}

namespace {

// One object or list being written: its members or elements in order and the next one to go.
struct YAMLFrame {
  explicit YAMLFrame(const Value& container, int indent) : indent(indent) {
    if (container.is_object()) {
      members = container.as_object().Sorted();
    } else {
      elements = &container.as_array();
    }
  }
  std::size_t size() const { return elements ? elements->size() : members.size(); }

  std::vector<const base::json::Object::Member*> members;
  const base::json::Array* elements = nullptr;
  std::size_t next = 0;
  int indent;
};

}  // namespace

// Each line is written as soon as it is made, so a failed write stops the rendering with the
// lines before it already out. The nesting is walked with a stack of its own rather than by
// recursion: a body may nest as deep as the reader allows.
base::Status Renderer::RenderYAML(const Value& value, int indent) {
  if (IsScalar(value)) {
    return out_.Write(std::string(static_cast<std::size_t>(indent), ' ') + YAMLScalarString(value) +
                      "\n");
  }
  std::vector<YAMLFrame> stack;
  stack.emplace_back(value, indent);
  while (!stack.empty()) {
    YAMLFrame& frame = stack.back();
    if (frame.next == frame.size()) {
      stack.pop_back();
      continue;
    }
    std::string line(static_cast<std::size_t>(frame.indent), ' ');
    const Value* child;
    if (frame.elements) {
      child = &(*frame.elements)[frame.next];
      line += '-';
      if (IsScalar(*child)) line += ' ';
    } else {
      const auto* member = frame.members[frame.next];
      child = &member->second;
      line += member->first;
      line += IsScalar(*child) ? ": " : ":";
    }
    ++frame.next;
    const int child_indent = frame.indent + 2;
    if (IsScalar(*child)) line += YAMLScalarString(*child);
    line += '\n';
    auto st = out_.Write(line);
    if (!st) return st;
    // An empty object or list under a key or dash writes nothing: the key stands alone.
    if (!IsScalar(*child)) stack.emplace_back(*child, child_indent);  // invalidates frame
  }
  return {};
}

}  // namespace tolvane::output
