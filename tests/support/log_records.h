#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::support {

// One log record line, read back: level, message and attributes in order (never the time).
struct LogRecord {
  std::string level;
  std::string msg;
  std::vector<std::pair<std::string, std::string>> attrs;

  // The value of an attribute, or nothing.
  std::optional<std::string> Attr(std::string_view key) const;
};

// Reads record lines ("time=... level=... msg=... key=value ..."); quoted values are unquoted.
// The first line that is not a record is put in *bad_line (when given) and skipped.
std::vector<LogRecord> ParseLogRecords(std::string_view text, std::string* bad_line = nullptr);

// Undoes %q quoting: the text between the quotes with its backslash escapes resolved.
std::string UnquoteLogValue(std::string_view quoted);

}  // namespace tolvane::support
