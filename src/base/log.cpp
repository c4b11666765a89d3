/*
 * Formats each log record as one text line: time, level and msg first, then each attribute as
 * key=value, with every text value passed through LogValueText so it is quoted only when needed.
 * Logger::Log checks the level, masks the run's secrets in the message and text attributes when
 * there are any, builds the line, and writes it with its newline in a single Write under the
 * mutex.
 */
#include "base/log.h"

#include <type_traits>

#include "base/text.h"

namespace tolvane::base {

namespace {

// Decodes rune by rune; one invalid byte, a quote, "=", a blank or a non-printable rune is enough
// to quote.
bool NeedsQuoting(std::string_view s) {
  if (s.empty()) return true;
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t len = 0;
    bool valid = true;
    char32_t c = DecodeRune(s, pos, &len, &valid);
    // A literal U+FFFD is printable and stays as it is; only invalid bytes force quoting.
    if (!valid) return true;
    if (c == '"' || c == '=' || IsSpace(c) || !IsPrint(c)) return true;
    pos += len;
  }
  return false;
}

// The key is quoted as needed here, but the value must come already in its final text.
void AppendAttr(std::string& line, std::string_view key, const std::string& value) {
  line += ' ';
  line += LogValueText(key);
  line += '=';
  line += value;
}

// The record line without its final newline.
std::string RecordLine(const Time& time, LogLevel level, std::string_view msg,
                       const std::vector<LogAttr>& attrs) {
  std::string line = "time=" + time.FormatRFC3339Millis();
  AppendAttr(line, "level", LogLevelName(level));
  AppendAttr(line, "msg", LogValueText(msg));
  for (const LogAttr& attr : attrs) {
    std::string value = std::visit(
        [](const auto& v) -> std::string {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string>) {
            return LogValueText(v);
          } else if constexpr (std::is_same_v<T, bool>) {
            return v ? "true" : "false";
          } else {
            // Integers never hold a blank or quote, so their digits need no quoting.
            return std::to_string(v);
          }
        },
        attr.value);
    AppendAttr(line, attr.key, value);
  }
  return line;
}

}  // namespace

std::string LogLevelName(LogLevel level) {
  int v = static_cast<int>(level);
  // Worked example: v = 2 is below kWarn, so it is named from INFO (0) as "INFO+2"; v = -5 is
  // below kInfo and gives "DEBUG-1".
  auto named = [v](const char* base, int base_value) {
    std::string name(base);
    if (v != base_value) {
      name += v > base_value ? '+' : '-';
      name += std::to_string(v > base_value ? v - base_value : base_value - v);
    }
    return name;
  };
  if (v < static_cast<int>(LogLevel::kInfo)) return named("DEBUG", -4);
  if (v < static_cast<int>(LogLevel::kWarn)) return named("INFO", 0);
  if (v < static_cast<int>(LogLevel::kError)) return named("WARN", 4);
  return named("ERROR", 8);
}

std::string LogValueText(std::string_view value) {
  return NeedsQuoting(value) ? Quote(value) : std::string(value);
}

Logger::Logger(Writer* out, LogLevel min_level) : out_(out), min_level_(min_level) {}

void Logger::Log(LogLevel level, std::string_view msg, std::initializer_list<LogAttr> attrs) {
  if (!Enabled(level)) return;
  // The level is checked before the list is copied, so a dropped record allocates nothing.
  Log(level, msg, std::vector<LogAttr>(attrs));
}

void Logger::Log(LogLevel level, std::string_view msg, const std::vector<LogAttr>& attrs) {
  if (!Enabled(level)) return;
  // One snapshot of the mask serves the message and every attribute alike.
  const std::shared_ptr<const SecretMask> mask = secrets_.Mask();
  std::string line;
  if (mask->empty()) {
    line = RecordLine(clock_ ? clock_() : Time::Now(), level, msg, attrs);
  } else {
    // Masked before the record quotes anything, so that a value is seen whole.
    std::vector<LogAttr> masked = attrs;
    for (LogAttr& attr : masked) {
      if (auto* text = std::get_if<std::string>(&attr.value)) *text = mask->Apply(*text);
    }
    line = RecordLine(clock_ ? clock_() : Time::Now(), level, mask->Apply(msg), masked);
  }
  line += '\n';
  // Only the write is locked; formatting runs outside the lock.
  std::lock_guard lock(mu_);
  // A log line that cannot be written has nowhere better to go.
  (void)out_->Write(line);
}

}  // namespace tolvane::base
