#pragma once

#include <fmt/format.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tolvane::base {

// An error value: its text and, for a wrapped error, the cause underneath.
// Wrapping ("read config: %w") makes a new error whose text is the context, ": " and the
// cause's text, and keeps the cause so callers can ask what lies underneath.
class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)) {}

  const std::string& text() const { return text_; }
  // The wrapped cause, or null.
  const Error* cause() const { return cause_.get(); }
  // The errno of the innermost system error in the chain, or 0.
  int sys_errno() const;
  // True when the chain holds a system error "no such file or directory".
  bool IsNotExist() const;

  // "context: cause".
  static Error Wrap(std::string_view context, Error cause);
  // A system error in the usual lower-case form: "open /path: no such file or directory".
  // An empty path gives "op: reason".
  static Error System(std::string_view op, std::string_view path, int err);

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
  int errno_ = 0;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected<Error>(Error(std::move(text)));
}

// A new error from a fmt format string: Errorf("profile {} not found", Quote(name)).
template <typename... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

// The lower-case text of an errno value ("no such file or directory").
std::string ErrnoText(int err);

}  // namespace tolvane::base
