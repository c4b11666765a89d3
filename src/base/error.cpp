/*
 * Builds and inspects error chains: Wrap puts a cause under a context text, System stores an errno
 * beside its lower-case text, and sys_errno walks the chain.
 */
#include "base/error.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace tolvane::base {

int Error::sys_errno() const {
  // Returns the first nonzero errno met going from this error through its causes, or 0 when none
  // has one.
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->errno_ != 0) return e->errno_;
  }
  return 0;
}

bool Error::IsNotExist() const { return sys_errno() == ENOENT; }

Error Error::Wrap(std::string_view context, Error cause) {
  Error e(std::string(context) + ": " + cause.text_);
  // The cause is moved into a shared const holder, so copies of the wrapping error share a single
  // cause.
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error Error::System(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  if (!path.empty()) {
    text += ' ';
    text += path;
  }
  text += ": ";
  text += ErrnoText(err);
  Error e(std::move(text));
  e.errno_ = err;
  return e;
}

std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  // strerror capitalises the first word; error texts here are lower case throughout.
  if (!text.empty() && std::isupper(static_cast<unsigned char>(text[0])) &&
      (text.size() < 2 || !std::isupper(static_cast<unsigned char>(text[1])))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

}  // namespace tolvane::base
