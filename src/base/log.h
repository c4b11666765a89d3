#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/io.h"
#include "base/secret.h"
#include "base/time.h"

namespace tolvane::base {

enum class LogLevel { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

// Integer types a log attribute takes (int, long, std::size_t, ...); bool and char are not
// numbers here.
template <typename T>
concept LogInteger = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>;

// One key/value attribute of a log record.
struct LogAttr {
  LogAttr(std::string_view k, std::string_view v) : key(k), value(std::string(v)) {}
  LogAttr(std::string_view k, const std::string& v) : key(k), value(v) {}
  LogAttr(std::string_view k, const char* v) : key(k), value(std::string(v)) {}
  template <LogInteger T>
  LogAttr(std::string_view k, T v) : key(k), value(static_cast<std::int64_t>(v)) {}
  LogAttr(std::string_view k, bool v) : key(k), value(v) {}

  std::string key;
  std::variant<std::string, std::int64_t, bool> value;
};

// A structured, levelled logger writing one text line per record:
//   time=<local RFC 3339 with milliseconds> level=INFO msg=<text> key=value ...
// A value (msg included) is quoted (%q) when it is empty or holds a blank, a double quote, "=",
// a non-printable character or invalid UTF-8.
class Logger {
 public:
  // Writes to out (which must outlive the logger); records below min_level are dropped. A null
  // out writes nothing. Each record is one Write call of the whole line, newline included.
  explicit Logger(Writer* out, LogLevel min_level = LogLevel::kInfo);
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;
  void Log(LogLevel level, std::string_view msg, std::initializer_list<LogAttr> attrs = {});
  void Log(LogLevel level, std::string_view msg, const std::vector<LogAttr>& attrs);
  void Debug(std::string_view msg, std::initializer_list<LogAttr> attrs = {}) {
    Log(LogLevel::kDebug, msg, attrs);
  }
  void Info(std::string_view msg, std::initializer_list<LogAttr> attrs = {}) {
    Log(LogLevel::kInfo, msg, attrs);
  }
  void Warn(std::string_view msg, std::initializer_list<LogAttr> attrs = {}) {
    Log(LogLevel::kWarn, msg, attrs);
  }
  void Error(std::string_view msg, std::initializer_list<LogAttr> attrs = {}) {
    Log(LogLevel::kError, msg, attrs);
  }

  bool Enabled(LogLevel level) const {
    return out_ != nullptr && static_cast<int>(level) >= static_cast<int>(min_level_);
  }

  // From now on secret is masked in each record's message and text values, by the rule of
  // SecretMask; an empty secret is ignored. The same as secrets().Add(secret).
  void AddSecret(std::string_view secret) { secrets_.Add(secret); }
  // The run's secrets: what the logger masks, and what every other text that leaves the process
  // is masked against.
  SecretSet& secrets() { return secrets_; }

  // Replaces the clock (tests).
  void set_clock(std::function<Time()> clock) { clock_ = std::move(clock); }

 private:
  Writer* out_;
  LogLevel min_level_;
  std::function<Time()> clock_;
  SecretSet secrets_;
  std::mutex mu_;  // one record at a time on the writer
};

// Passes what is written on to out with the secrets of a set masked: for a text a component
// writes on its own rather than as a record (the flag parser's message and option list). Each
// Write is masked as a whole, so a text is never split across two.
class MaskingWriter : public Writer {
 public:
  // out and secrets must outlive the writer.
  MaskingWriter(Writer* out, const SecretSet* secrets) : out_(out), secrets_(secrets) {}
  Status Write(std::string_view data) override {
    return out_->Write(secrets_->Mask()->Apply(data));
  }

 private:
  Writer* out_;
  const SecretSet* secrets_;
};

// The caller's logger, or, without one, a logger of its own that writes nothing. It keeps the
// secrets learnt meanwhile all the same, so that the errors of a call or a client built without a
// logger are masked as with one; being its own, it never mixes them with another's.
class LoggerOrQuiet {
 public:
  explicit LoggerOrQuiet(Logger* logger)
      : quiet_(logger != nullptr ? nullptr : std::make_unique<Logger>(nullptr)),
        log_(logger != nullptr ? logger : quiet_.get()) {}
  Logger& operator*() const { return *log_; }
  Logger* operator->() const { return log_; }

 private:
  std::unique_ptr<Logger> quiet_;
  Logger* log_;
};

// The level's name: DEBUG, INFO, WARN, ERROR; a level between them is named from the one
// below with the distance ("INFO+2", "DEBUG-1").
std::string LogLevelName(LogLevel level);
// A log value as written in a record: as it is, or %q-quoted when it is empty or holds white
// space, a double quote, "=", a non-printable character or invalid UTF-8.
std::string LogValueText(std::string_view value);

}  // namespace tolvane::base
