/*
 * Supplies three byte-level helpers that share no state and may be called in any order: random
 * bytes from the kernel's getrandom, a SHA-256 digest through OpenSSL's one-shot SHA256 call, and
 * base64 over the URL-safe alphabet with no '=' padding.
 */
#include "base/crypto.h"

#include <openssl/sha.h>
#include <sys/random.h>

#include <cerrno>

namespace tolvane::base {

Status RandomBytes(void* buf, std::size_t len) {
  auto* out = static_cast<unsigned char*>(buf);
  // getrandom may fill fewer bytes than asked, so the loop advances out and shrinks len until
  // every byte is written, retrying when a signal interrupts the call.
  while (len > 0) {
    ssize_t n = ::getrandom(out, len, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::System("getrandom", "", errno));
    }
    out += n;
    len -= static_cast<std::size_t>(n);
  }
  return {};
}

std::array<unsigned char, 32> Sha256(std::string_view data) {
  std::array<unsigned char, 32> digest;
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
  return digest;
}

std::string Base64URL(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // Four characters per three bytes, rounded up: 5 bytes reserve (20 + 2) / 3 = 7, which is 4
  // characters for the first three bytes and 3 for the last two.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // A tail of one byte yields two characters and a tail of two yields three; nothing is appended
  // for padding.
  if (bytes.size() - i == 1) {
    unsigned v = at(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (bytes.size() - i == 2) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

}  // namespace tolvane::base
