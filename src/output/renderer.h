#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"
#include "base/json.h"

namespace tolvane::output {

// The output format name: "json" (also the empty name), "yaml" or "table", compared exactly.
using Format = std::string;

// Turns a response body into what an API command prints: indented JSON, a small YAML form or an
// aligned table. It knows objects, lists and scalars, never what the data means. Holds nothing but
// the stream, so one renderer may render any number of values.
class Renderer {
 public:
  explicit Renderer(base::Writer& out) : out_(out) {}

  // Renders raw JSON bytes. Zero bytes render as an empty object; bytes that do not read as one
  // JSON value render as one string holding the whole body, so a body is never refused.
  base::Status Render(const Format& format, std::string_view body);
  // Overloads that keep a body given as a string or literal from binding to the decoded-value
  // overload: text passed here is always raw bytes.
  base::Status Render(const Format& format, const std::string& body) {
    return Render(format, std::string_view(body));
  }
  base::Status Render(const Format& format, const char* body) {
    return Render(format, std::string_view(body));
  }
  // Renders a value that is already decoded, unchanged.
  base::Status Render(const Format& format, const base::json::Value& value);

  // Writes the body byte for byte in one write, with nothing added; an empty body writes nothing.
  base::Status RenderRaw(std::string_view body);

 private:
  // decoded: the value was read from JSON text here, so it holds only what JSON can carry.
  base::Status RenderValue(const Format& format, const base::json::Value& value, bool decoded);
  base::Status renderJSON(const base::json::Value& value, bool decoded);
  base::Status renderTable(const base::json::Value& value, bool decoded);
  base::Status renderYAML(const base::json::Value& value, int indent);

  base::Writer& out_;
};

// Refuses a format name the renderer does not know: "unsupported output format %q".
base::Status CheckFormat(const Format& format);

}  // namespace tolvane::output
