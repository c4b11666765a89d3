/*
 * Reads text log output back into records. ParseLogRecords splits the text into lines and each
 * line into key=value pairs. Quoted values go through UnquoteLogValue. A line that does not start
 * with time, level and msg is reported once through bad_line and dropped.
 */
#include "support/log_records.h"

#include <string>

#include "base/text.h"

namespace tolvane::support {

std::optional<std::string> LogRecord::Attr(std::string_view key) const {
  for (const auto& [k, v] : attrs) {
    if (k == key) return v;
  }
  return std::nullopt;
}

std::string UnquoteLogValue(std::string_view q) {
  std::string out;
  // Fewer than two characters cannot hold both quotes, so the result is empty.
  if (q.size() < 2) return out;
  // The loop stops one character early, before the closing quote, which is never copied.
  for (std::size_t i = 1; i + 1 < q.size(); ++i) {
    char c = q[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash is consumed together with the character after it, which chooses the escape.
    char e = q[++i];
    switch (e) {
      case 'a':
        out += '\a';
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
      case 'v':
        out += '\v';
        break;
      case 'x':
        // The two characters after x are read as hex and become one byte; i then moves past them.
        out += static_cast<char>(std::stoi(std::string(q.substr(i + 1, 2)), nullptr, 16));
        i += 2;
        break;
      case 'u':
      case 'U': {
        std::size_t len = e == 'u' ? 4 : 8;
        base::AppendRune(
            out, static_cast<char32_t>(std::stoul(std::string(q.substr(i + 1, len)), nullptr, 16)));
        i += len;
        break;
      }
      default:
        // Any other escaped character, such as a quote or a backslash, stands for itself.
        out += e;
    }
  }
  return out;
}

std::vector<LogRecord> ParseLogRecords(std::string_view text, std::string* bad_line) {
  std::vector<LogRecord> records;
  auto bad = [&](std::string_view line) {
    if (bad_line != nullptr && bad_line->empty()) *bad_line = std::string(line);
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) {
      // A trailing line without a newline is reported but still parsed as a record.
      bad(text.substr(pos));  // every record ends with a newline
      end = text.size();
    }
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // Empty lines, as between two newlines, are skipped without being reported.
    if (line.empty()) continue;
    std::vector<std::pair<std::string, std::string>> items;
    bool ok = true;
    std::size_t i = 0;
    while (i < line.size()) {
      std::size_t eq = line.find('=', i);
      if (eq == std::string_view::npos) {
        ok = false;
        break;
      }
      std::string key(line.substr(i, eq - i));
      std::size_t v = eq + 1;
      if (v < line.size() && line[v] == '"') {
        std::size_t j = v + 1;
        while (j < line.size() && line[j] != '"') j += line[j] == '\\' ? 2 : 1;
        items.emplace_back(key, UnquoteLogValue(line.substr(v, j + 1 - v)));
        // j is at the closing quote; j + 2 skips the quote and the space before the next key.
        i = j + 2;
      } else {
        std::size_t sp = line.find(' ', v);
        if (sp == std::string_view::npos) sp = line.size();
        items.emplace_back(key, std::string(line.substr(v, sp - v)));
        // For an unquoted value the next space ends it, or the end of the line does.
        i = sp + 1;
      }
    }
    // The first three keys must be time, level and msg in that order; time is then dropped.
    if (!ok || items.size() < 3 || items[0].first != "time" || items[1].first != "level" ||
        items[2].first != "msg") {
      bad(line);
      continue;
    }
    LogRecord r;
    r.level = items[1].second;
    r.msg = items[2].second;
    r.attrs.assign(items.begin() + 3, items.end());
    records.push_back(std::move(r));
  }
  return records;
}

}  // namespace tolvane::support
