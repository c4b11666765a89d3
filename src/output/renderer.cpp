#include "output/renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/numbers.h"
#include "base/tabwriter.h"
#include "base/text.h"

namespace tolvane::output {
namespace {

using base::json::Value;
using Member = base::json::Object::Member;

enum class Form { kJSON, kYAML, kTable };

base::Result<Form> ChooseForm(const Format& format) {
  if (format.empty() || format == "json") return Form::kJSON;
  if (format == "yaml") return Form::kYAML;
  if (format == "table") return Form::kTable;
  return base::Fail(base::Errorf("unsupported output format {}", base::Quote(format)));
}

constexpr base::json::WriteOptions kIndented = {.indent = true, .sort_keys = true};
constexpr base::json::WriteOptions kCompact = {.indent = false, .sort_keys = true};

}  // namespace

base::Status CheckFormat(const Format& format) {
  auto form = ChooseForm(format);
  if (!form) return base::Fail(form.error());
  return {};
}

namespace {

// Decoding never fails: a body that is not one JSON value is still shown, as a single string.
Value decodeJSONBytes(std::string_view body) {
  if (body.empty()) return Value(base::json::Object());
  auto parsed = base::json::Parse(body);
  if (!parsed) return Value(std::string(body));
  return std::move(*parsed);
}

bool isScalar(const Value& v) { return !v.is_array() && !v.is_object(); }

// Appends the YAML text of a scalar.
void yamlScalarString(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::Type::kNull:
      out += "null";
      break;
    case Value::Type::kBool:
      out += v.as_bool() ? "true" : "false";
      break;
    case Value::Type::kNumber:
      // A large integer literal keeps its digits so that ids are shown exactly as the service
      // sent them.
      if (!v.number_literal().empty()) {
        out += v.number_literal();
      } else {
        base::AppendShortG(out, v.as_number());
      }
      break;
    case Value::Type::kString:
      base::AppendQuote(out, v.as_string());
      break;
    default:
      break;  // not reached: only scalars get here
  }
}

// Appends the text of a table cell: a string as it is, null as nothing, anything else as compact
// JSON with sorted keys.
void tableValueString(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::Type::kNull:
      break;
    case Value::Type::kString:
      out += v.as_string();
      break;
    case Value::Type::kBool:
      out += v.as_bool() ? "true" : "false";
      break;
    case Value::Type::kNumber:
      // A number that JSON cannot hold is written as null, as the writer does.
      if (!v.number_literal().empty()) {
        out += v.number_literal();
      } else if (std::isfinite(v.as_number())) {
        base::AppendJSONNumber(out, v.as_number());
      } else {
        out += "null";
      }
      break;
    default:
      base::json::AppendTo(out, v, kCompact);
  }
}

bool AllObjects(const base::json::Array& list) {
  for (const Value& e : list) {
    if (!e.is_object()) return false;
  }
  return true;
}

// A row of a list table: its members, their order by key and the column of each.
struct Row {
  const std::vector<Member>& members;
  const std::uint32_t* order;   // members.size() indices into members, sorted by key
  const std::uint32_t* column;  // the column of each member in that order

  const Value& value(std::size_t i) const { return members[order[i]].second; }
};

// Asks for a row's members in memory order before they are visited in key order, so that the
// many cache misses of a large row overlap instead of coming one after another.
void Prefetch(const std::vector<Member>& members) {
  const char* p = reinterpret_cast<const char*>(members.data());
  const char* end = reinterpret_cast<const char*>(members.data() + members.size());
  for (; p < end; p += 64) __builtin_prefetch(p);
}

// Appends the indices of a row's members sorted by key in byte order; among equal keys
// (possible only in a value built by hand) the first one counts, as a search from the front
// would find.
void AppendSortedOrder(const std::vector<Member>& members, std::vector<std::uint32_t>& order) {
  const std::size_t start = order.size();
  for (std::size_t i = 0; i < members.size(); ++i) order.push_back(static_cast<std::uint32_t>(i));
  std::sort(order.begin() + static_cast<std::ptrdiff_t>(start), order.end(),
            [&members](std::uint32_t a, std::uint32_t b) {
              const std::string& ka = members[a].first;
              const std::string& kb = members[b].first;
              const int c = ka.compare(kb);
              return c != 0 ? c < 0 : a < b;
            });
}

// Walks one row along the columns in one pass: calls cell(column, value or null) for every
// column in order, null where the row lacks the key.
template <typename Cell>
void WalkRow(const Row& row, std::size_t columns, Cell&& cell) {
  const std::size_t size = row.members.size();
  std::size_t m = 0;
  for (std::size_t c = 0; c < columns; ++c) {
    const Value* value = nullptr;
    if (m < size && row.column[m] == c) {
      value = &row.value(m);
      while (m < size && row.column[m] == c) ++m;  // a repeated key: the first one counts
    }
    cell(c, value);
  }
}

// Bytes that act on the layout of the column writer: cell and line ends and its escape byte.
bool HasLayoutBytes(std::string_view s) {
  for (char ch : s) {
    if (ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\xff') return true;
  }
  return false;
}

// What a table needs to know before its first line: for a list, the columns and each row's
// members in key order (sorted once, used by every pass); whether any cell acts on the layout.
struct TableShape {
  bool list = false;
  std::vector<std::string_view> columns;  // the union of the rows' keys, sorted
  std::vector<std::uint32_t> order;       // each row's sorted member indices, row after row
  std::vector<std::uint32_t> column;      // the column of each member in that order
  std::vector<std::size_t> widths;        // the widest cell of each column, header included
  bool layout_bytes = false;              // a key or string cell holds a layout byte

  // Calls each(row) for every row of a list, in order.
  template <typename Each>
  void ForEachRow(const base::json::Array& rows, Each&& each) const {
    std::size_t offset = 0;
    for (const Value& v : rows) {
      const auto& members = v.as_object().members();
      each(Row{members, order.data() + offset, column.data() + offset});
      offset += members.size();
    }
  }
};

// The width of a cell in code points: a string as it is, anything else as compact JSON.
std::size_t CellWidth(const Value& v, std::string& scratch) {
  if (v.is_string()) return base::RuneCount(v.as_string());
  scratch.clear();
  tableValueString(scratch, v);
  return base::RuneCount(scratch);
}

// Walks the rows once: sorts each, merges its keys into the sorted columns, matches it against
// them and measures its cells. A row that brings new columns moves the columns of
// the rows before it; those rows are matched again at the end (in the usual table, only the
// first rows bring new keys).
TableShape Measure(const Value& value) {
  TableShape shape;
  if (value.is_object()) {
    for (const Member& m : value.as_object().members()) {
      if (HasLayoutBytes(m.first) ||
          (m.second.is_string() && HasLayoutBytes(m.second.as_string()))) {
        shape.layout_bytes = true;
      }
    }
    return shape;
  }
  shape.list = true;
  const base::json::Array& rows = value.as_array();
  std::size_t total = 0;
  for (const Value& v : rows) total += v.as_object().size();
  shape.order.reserve(total);
  shape.column.resize(total);

  std::vector<std::string_view>& columns = shape.columns;
  std::vector<std::size_t>& widths = shape.widths;
  // Matches one row against the columns; false when it has a key that is no column yet.
  const auto match = [&](const std::vector<Member>& members, std::size_t offset) {
    std::size_t c = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
      const std::string_view key = members[shape.order[offset + i]].first;
      int cmp = 1;
      while (c < columns.size() && (cmp = columns[c].compare(key)) < 0) ++c;
      if (cmp != 0) return false;
      shape.column[offset + i] = static_cast<std::uint32_t>(c);
    }
    return true;
  };
  std::vector<std::string_view> merged;
  std::vector<std::size_t> merged_widths;
  std::string scratch;
  std::size_t stale_rows = 0;  // rows before this one hold column numbers from before a merge
  std::size_t offset = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto& members = rows[r].as_object().members();
    // Sorted here rather than in a pass of its own, while the row is still in the cache.
    Prefetch(members);
    AppendSortedOrder(members, shape.order);
    if (!match(members, offset)) {
      merged.clear();
      merged_widths.clear();
      std::size_t c = 0;
      for (std::size_t i = 0; i < members.size(); ++i) {
        const std::string_view key = members[shape.order[offset + i]].first;
        while (c < columns.size() && columns[c] < key) {
          merged.push_back(columns[c]);
          merged_widths.push_back(widths[c++]);
        }
        if (!merged.empty() && merged.back() == key) continue;
        if (c < columns.size() && columns[c] == key) {
          merged.push_back(columns[c]);
          merged_widths.push_back(widths[c++]);
          continue;
        }
        merged.push_back(key);
        merged_widths.push_back(0);
      }
      for (; c < columns.size(); ++c) {
        merged.push_back(columns[c]);
        merged_widths.push_back(widths[c]);
      }
      columns.swap(merged);
      widths.swap(merged_widths);
      match(members, offset);
      stale_rows = r;
    }
    for (std::size_t i = 0; i < members.size(); ++i) {
      const std::uint32_t c = shape.column[offset + i];
      if (i > 0 && shape.column[offset + i - 1] == c) continue;  // a repeated key
      const Value& v = members[shape.order[offset + i]].second;
      if (v.is_string() && HasLayoutBytes(v.as_string())) shape.layout_bytes = true;
      if (!v.is_null()) widths[c] = std::max(widths[c], CellWidth(v, scratch));
    }
    offset += members.size();
  }
  offset = 0;
  for (std::size_t r = 0; r < stale_rows; ++r) {
    const auto& members = rows[r].as_object().members();
    match(members, offset);
    offset += members.size();
  }
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (HasLayoutBytes(columns[c])) shape.layout_bytes = true;
    widths[c] = std::max(widths[c], base::RuneCount(columns[c]));
  }
  return shape;
}

// The general path through the column writer, for tables whose cells hold tabs, line breaks or
// the writer's escape byte, which act on the layout.
base::Status RenderTableThroughColumns(base::Writer& out, const Value& value,
                                       const TableShape& shape) {
  base::TabWriter tw(out, /*min_width=*/0, /*tab_width=*/0, /*padding=*/2, ' ');
  std::string line;
  const auto cell_text = [&line](const Value* v) {
    if (v != nullptr) tableValueString(line, *v);
  };
  if (!shape.list) {
    tw.Write("KEY\tVALUE\n");
    for (const Member* m : value.as_object().Sorted()) {
      line.assign(m->first);
      line += '\t';
      cell_text(&m->second);
      line += '\n';
      tw.Write(line);
      if (auto st = tw.status(); !st) return st;
    }
    return tw.Flush();
  }
  tw.Write(base::Join(shape.columns, "\t") + "\n");
  base::Status st;
  shape.ForEachRow(value.as_array(), [&](const Row& row) {
    if (!st) return;
    line.clear();
    WalkRow(row, shape.columns.size(), [&](std::size_t c, const Value* v) {
      if (c > 0) line += '\t';
      cell_text(v);
    });
    line += '\n';
    tw.Write(line);
    st = tw.status();
  });
  if (!st) return st;
  return tw.Flush();
}

// The usual path: no cell holds a layout byte, so every line has one cell per column, each
// column but the last is as wide as its widest cell plus 2, and the lines can be written as they
// are made. The last cell of a line is never padded, so its text (often a large compact JSON
// value) is written straight through the buffer and never measured.
class DirectTable {
 public:
  DirectTable(base::BufferedWriter& out, const TableShape& shape) : out_(out), shape_(shape) {}

  base::Status Render(const Value& value) {
    if (!shape_.list) return RenderObject(value.as_object());
    return RenderList(value.as_array());
  }

 private:
  base::Status RenderObject(const base::json::Object& object) {
    const auto sorted = object.Sorted();
    std::size_t width = base::RuneCount("KEY");
    for (const Member* m : sorted) width = std::max(width, base::RuneCount(m->first));
    width += kPadding;
    std::string& buf = out_.buffer();
    AppendPadded(buf, "KEY", width);
    buf += "VALUE\n";
    for (const Member* m : sorted) {
      AppendPadded(buf, m->first, width);
      auto st = LastCell(&m->second);
      if (!st) return st;
    }
    return out_.Flush();
  }

  base::Status RenderList(const base::json::Array& rows) {
    const std::vector<std::string_view>& columns = shape_.columns;
    std::vector<std::size_t> widths = shape_.widths;
    for (std::size_t& w : widths) w += kPadding;

    std::string& buf = out_.buffer();
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (c + 1 < columns.size()) {
        AppendPadded(buf, columns[c], widths[c]);
      } else {
        buf += columns[c];
      }
    }
    buf += '\n';
    base::Status st;
    shape_.ForEachRow(rows, [&](const Row& row) {
      if (!st) return;
      Prefetch(row.members);
      if (columns.empty()) buf += '\n';
      WalkRow(row, columns.size(), [&](std::size_t c, const Value* v) {
        if (!st) return;
        if (c + 1 == columns.size()) {
          st = LastCell(v);
          return;
        }
        const std::size_t start = buf.size();
        if (v != nullptr) tableValueString(buf, *v);
        AppendPad(buf, base::RuneCount(std::string_view(buf).substr(start)), widths[c]);
      });
      if (st) st = out_.Spill();
    });
    if (!st) return st;
    return out_.Flush();
  }

  // The last cell and the line's end; a compact JSON cell goes out through the buffer as it is
  // written.
  base::Status LastCell(const Value* v) {
    std::string& buf = out_.buffer();
    if (v != nullptr && v->is_string()) {
      buf += v->as_string();
    } else if (v != nullptr && !v->is_null()) {
      auto st = base::json::WriteTo(out_, *v, kCompact);
      if (!st) return st;
    }
    buf += '\n';
    return out_.Spill();
  }

  static void AppendPadded(std::string& buf, std::string_view text, std::size_t width) {
    buf += text;
    AppendPad(buf, base::RuneCount(text), width);
  }
  static void AppendPad(std::string& buf, std::size_t text_width, std::size_t width) {
    if (width > text_width) buf.append(width - text_width, ' ');
  }

  static constexpr std::size_t kPadding = 2;
  base::BufferedWriter& out_;
  const TableShape& shape_;
};

}  // namespace

base::Status Renderer::Render(const Format& format, std::string_view body) {
  auto form = ChooseForm(format);
  if (!form) return base::Fail(std::move(form.error()));
  return RenderValue(format, decodeJSONBytes(body), /*decoded=*/true);
}

base::Status Renderer::Render(const Format& format, const Value& value) {
  return RenderValue(format, value, /*decoded=*/false);
}

base::Status Renderer::RenderValue(const Format& format, const Value& value, bool decoded) {
  auto form = ChooseForm(format);
  if (!form) return base::Fail(std::move(form.error()));
  switch (*form) {
    case Form::kYAML:
      return renderYAML(value, 0);
    case Form::kTable:
      return renderTable(value, decoded);
    case Form::kJSON:
      break;
  }
  return renderJSON(value, decoded);
}

base::Status Renderer::RenderRaw(std::string_view body) {
  if (body.empty()) return {};
  return out_.Write(body);
}

base::Status Renderer::renderJSON(const Value& value, bool decoded) {
  // A decoded body always marshals; a value handed in already decoded may hold a NaN or an
  // infinity, which JSON cannot carry: refuse it, before anything is written, rather than print
  // something else.
  if (!decoded) {
    auto ok = base::json::CheckMarshalable(value, kIndented);
    if (!ok) return base::Fail(base::Error::Wrap("marshal json output", ok.error()));
  }
  base::BufferedWriter out(out_);
  auto st = base::json::WriteTo(out, value, kIndented);
  if (!st) return st;
  out.buffer() += '\n';
  return out.Flush();
}

base::Status Renderer::renderTable(const Value& value, bool decoded) {
  bool tabular = value.is_object() || (value.is_array() && AllObjects(value.as_array()));
  if (!tabular) return renderJSON(value, decoded);
  const TableShape shape = Measure(value);
  base::BufferedWriter out(out_);
  if (shape.layout_bytes) {
    auto st = RenderTableThroughColumns(out, value, shape);
    if (!st) return st;
    return out.Flush();
  }
  return DirectTable(out, shape).Render(value);
}

namespace {

// One object or list being written: its members or elements in order and the next one to go.
// Frames are kept when they close, so each depth reuses its sorted member list.
struct YAMLFrame {
  void Open(const Value& container, int frame_indent) {
    indent = frame_indent;
    next = 0;
    members.clear();
    elements = nullptr;
    if (container.is_object()) {
      Prefetch(container.as_object().members());
      for (const Member& m : container.as_object().members()) members.push_back(&m);
      std::sort(members.begin(), members.end(),
                [](const Member* a, const Member* b) { return a->first < b->first; });
    } else {
      elements = &container.as_array();
    }
  }
  std::size_t size() const { return elements ? elements->size() : members.size(); }

  std::vector<const Member*> members;
  const base::json::Array* elements = nullptr;
  std::size_t next = 0;
  int indent = 0;
};

}  // namespace

// Lines go out through one buffer, written whenever it fills; a failed write stops the
// rendering at once with nothing written after it. The nesting is walked with a stack of its own
// rather than by recursion: a body may nest as deep as the reader allows.
base::Status Renderer::renderYAML(const Value& value, int indent) {
  base::BufferedWriter out(out_);
  std::string& buf = out.buffer();
  if (isScalar(value)) {
    buf.append(static_cast<std::size_t>(indent), ' ');
    yamlScalarString(buf, value);
    buf += '\n';
    return out.Flush();
  }
  std::vector<YAMLFrame> frames(1);
  std::size_t depth = 1;
  frames[0].Open(value, indent);
  while (depth > 0) {
    YAMLFrame& frame = frames[depth - 1];
    if (frame.next == frame.size()) {
      --depth;
      continue;
    }
    buf.append(static_cast<std::size_t>(frame.indent), ' ');
    const Value* child;
    if (frame.elements) {
      child = &(*frame.elements)[frame.next];
      buf += '-';
      if (isScalar(*child)) buf += ' ';
    } else {
      const Member* member = frame.members[frame.next];
      child = &member->second;
      buf += member->first;
      buf += isScalar(*child) ? ": " : ":";
    }
    ++frame.next;
    const int child_indent = frame.indent + 2;
    if (isScalar(*child)) yamlScalarString(buf, *child);
    buf += '\n';
    auto st = out.Spill();
    if (!st) return st;
    // An empty object or list under a key or dash writes nothing: the key stands alone.
    if (!isScalar(*child)) {
      if (depth == frames.size()) frames.emplace_back();  // invalidates frame
      frames[depth++].Open(*child, child_indent);
    }
  }
  return out.Flush();
}

}  // namespace tolvane::output
