#include "base/url.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"

namespace tolvane::base {
namespace {

// Which part of a URL a byte is escaped for; each part leaves its own reserved bytes alone.
enum class Part { kPath, kPathSegment, kHost, kQueryComponent, kFragment };

bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsHex(char c) { return HexDigitValue(c) >= 0; }

int Unhex(char c) { return HexDigitValue(c); }

bool In(std::string_view set, unsigned char c) {
  return c != 0 && set.find(static_cast<char>(c)) != std::string_view::npos;
}

// RFC 3986 sub-delims.
constexpr std::string_view kSubDelims = "!$&'()*+,;=";
// Reserved bytes that some parts leave bare.
constexpr std::string_view kReserved = "$&+,/:;=?@";

bool ShouldEscape(unsigned char c, Part part) {
  if (IsAlnum(c) || In("-_.~", c)) return false;
  // A host may hold sub-delims, the port colon and IPv6 brackets; angle brackets and double
  // quotes stay too, since an escaped ASCII byte is refused in a host.
  if (part == Part::kHost && (In(kSubDelims, c) || In(":[]<>\"", c))) return false;
  if (In(kReserved, c)) {
    switch (part) {
      case Part::kPath:
        return c == '?';
      case Part::kPathSegment:
        return In("/;,?", c);
      case Part::kQueryComponent:
        return true;
      case Part::kFragment:
        return false;
      case Part::kHost:
        return true;
    }
  }
  return !(part == Part::kFragment && In("!()*", c));
}

std::string Escape(std::string_view s, Part part) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c == ' ' && part == Part::kQueryComponent) {
      out += '+';
    } else if (ShouldEscape(c, part)) {
      out += '%';
      AppendHex(out, c, /*upper=*/true);
    } else {
      out += ch;
    }
  }
  return out;
}

Error EscapeError(std::string_view s, std::size_t i) {
  return Error("invalid percent escape " + Quote(s.substr(i, 3)));
}

// Decodes %XX escapes; a malformed escape is an error. In a host only non-ASCII bytes (and
// "%25" of an IPv6 zone) may be escaped, and no byte that needs escaping may stand bare.
Result<std::string> Decode(std::string_view s, Part part, bool plus_is_blank) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        return Fail(EscapeError(s, i));
      }
      if (part == Part::kHost && Unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        return Fail(EscapeError(s, i));
      }
      out += static_cast<char>(Unhex(s[i + 1]) * 16 + Unhex(s[i + 2]));
      i += 3;
      continue;
    }
    if (part == Part::kHost && static_cast<unsigned char>(c) < 0x80 &&
        ShouldEscape(static_cast<unsigned char>(c), part)) {
      return Fail(Error("character " + Quote(s.substr(i, 1)) + " not allowed in a host name"));
    }
    out += (c == '+' && plus_is_blank) ? ' ' : c;
    ++i;
  }
  return out;
}

// The raw text with only the bytes that may not stand bare escaped. Escapes already written
// (such as %2F) are kept as they are: decoding them to escape afresh would turn an escaped
// slash into a path separator and change which resource the URL names.
std::string EscapedForm(std::string_view raw, Part part) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    auto c = static_cast<unsigned char>(raw[i]);
    if (c == '%' && i + 2 < raw.size() && IsHex(raw[i + 1]) && IsHex(raw[i + 2])) {
      out.append(raw.substr(i, 3));
      i += 2;
    } else if (c != '%' && (In(kSubDelims, c) || In(":@[]", c) || !ShouldEscape(c, part))) {
      out += raw[i];
    } else {
      out += '%';
      AppendHex(out, c, /*upper=*/true);
    }
  }
  return out;
}

bool ValidOptionalPort(std::string_view colon_port) {
  if (colon_port.empty()) return true;
  if (colon_port[0] != ':') return false;
  for (char c : colon_port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool ValidUserinfo(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (!IsAlnum(c) && !In(kSubDelims, c) && !In("-._:~%@", c)) return false;
  }
  return true;
}

// Splits host[:port], checking the port and the host's characters.
Status ParseHostPort(std::string_view text, Url& url) {
  std::string_view host = text;
  std::string_view colon_port;
  if (!text.empty() && text[0] == '[') {
    auto close = text.rfind(']');
    if (close == std::string_view::npos) return Fail(Error("IPv6 host without its closing \"]\""));
    host = text.substr(0, close + 1);
    colon_port = text.substr(close + 1);
  } else if (auto colon = text.rfind(':'); colon != std::string_view::npos) {
    host = text.substr(0, colon);
    colon_port = text.substr(colon);
  }
  if (!ValidOptionalPort(colon_port)) {
    if (!colon_port.starts_with(':')) {
      return Fail(Error("unexpected " + Quote(colon_port) + " after the host"));
    }
    return Fail(Error("port " + Quote(colon_port.substr(1)) + " is not a number"));
  }
  if (auto decoded = Decode(host, Part::kHost, false); !decoded) return Fail(decoded.error());
  url.host = std::string(host);
  url.port = colon_port.empty() ? "" : std::string(colon_port.substr(1));
  return {};
}

Status ParseAuthority(std::string_view authority, Url& url) {
  auto at = authority.rfind('@');
  std::string_view host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (auto st = ParseHostPort(host_port, url); !st) return st;
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    if (!ValidUserinfo(userinfo)) return Fail(Error("invalid user information"));
    if (auto d = Decode(userinfo, Part::kFragment, false); !d) return Fail(d.error());
    url.userinfo = std::string(userinfo);
  }
  url.has_authority = true;
  return {};
}

bool HasControlByte(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Everything but the fragment.
Status ParseWithoutFragment(std::string_view text, Url& url) {
  if (HasControlByte(text)) return Fail(Error("control character in the URL"));
  std::string_view rest = text;
  // A scheme: a letter, then letters, digits, "+", "-" or "."; ended by ":".
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Fail(Error("empty scheme before \":\""));
      url.scheme = AsciiLower(text.substr(0, i));
      rest = text.substr(i + 1);
    }
    break;
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    url.raw_query = std::string(rest.substr(q + 1));
    url.has_query = true;
    rest = rest.substr(0, q);
  }
  if (url.scheme.empty() && !rest.starts_with('/')) {
    // A relative-path reference whose first segment has a colon reads like a scheme.
    std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) {
      return Fail(Error("colon in the first segment of a relative path"));
    }
  }
  if (rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (auto slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (auto st = ParseAuthority(authority, url); !st) return st;
  }
  if (auto d = Decode(rest, Part::kPath, false); !d) return Fail(d.error());
  url.path = std::string(rest);
  return {};
}

// RFC 3986 section 5.2.4.
std::string RemoveDotSegments(std::string_view input) {
  std::string out;
  auto drop_last_segment = [&out] {
    auto slash = out.rfind('/');
    out.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../")) {
      input.remove_prefix(3);
      drop_last_segment();
    } else if (input == "/..") {
      input = "/";
      drop_last_segment();
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      std::size_t end = input.find('/', 1);
      if (end == std::string_view::npos) end = input.size();
      out.append(input.substr(0, end));
      input.remove_prefix(end);
    }
  }
  return out;
}

Status ParseText(std::string_view text, Url& url) {
  auto hash = text.find('#');
  if (auto st = ParseWithoutFragment(text.substr(0, hash), url); !st) return st;
  if (hash != std::string_view::npos) {
    std::string_view fragment = text.substr(hash + 1);
    if (auto d = Decode(fragment, Part::kFragment, false); !d) return Fail(d.error());
    url.fragment = std::string(fragment);
    url.has_fragment = true;
  }
  return {};
}

// The bytes of a URL text that may hold a password: from the start of the authority to its last
// "@". In a URL with an authority that is its user information. In any other text a password may
// be what broke it (an unescaped "#", "/" or "?" ends the host early), or the authority may be
// written as a lenient reader takes it, after one slash or after backslashes ("https:/u:p@h",
// "https:\\u:p@h"); so everything from the first such lead to the last "@" after it counts.
struct Span {
  std::size_t begin;
  std::size_t end;
};

bool IsSlash(char c) { return c == '/' || c == '\\'; }

// Where an authority may begin: just past the first run of slashes or backslashes that is two
// long or more, or that follows a colon (a scheme's); npos when there is none.
std::size_t AuthorityStart(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!IsSlash(text[i])) continue;
    std::size_t end = i;
    while (end < text.size() && IsSlash(text[end])) ++end;
    if (end - i >= 2 || (i > 0 && text[i - 1] == ':')) return end;
    i = end - 1;
  }
  return std::string_view::npos;
}

std::optional<Span> HiddenSpan(std::string_view text) {
  Url url;
  std::size_t begin = 0;
  std::size_t end = text.size();
  if (ParseText(text, url) && url.has_authority) {
    begin = (url.scheme.empty() ? 0 : url.scheme.size() + 1) + 2;
    end = std::min(text.find_first_of("/?#", begin), text.size());
  } else {
    begin = AuthorityStart(text);
    if (begin == std::string_view::npos) return std::nullopt;
  }
  auto at = text.substr(begin, end - begin).rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  return Span{begin, begin + at};
}

}  // namespace

std::string RedactedURL(std::string_view url) {
  auto hidden = HiddenSpan(url);
  if (!hidden) return std::string(url);
  std::string out(url.substr(0, hidden->begin));
  out += "xxxxx";
  out += url.substr(hidden->end);
  return out;
}

Error InvalidURLError(std::string_view url, std::string_view detail) {
  return Errorf("invalid URL {}: {}", Quote(RedactedURL(url)), detail);
}

bool IsSecureTransport(const Url& url) {
  if (url.host.empty()) return false;
  return url.scheme == "https" || (url.scheme == "http" && IsLoopbackHost(url.host));
}

std::string QueryEscape(std::string_view s) { return Escape(s, Part::kQueryComponent); }

std::string EscapePathSegment(std::string_view s) { return Escape(s, Part::kPathSegment); }

std::string EscapePath(std::string_view s) { return Escape(s, Part::kPath); }

bool IsLoopbackHost(std::string_view host) {
  if (AsciiLower(host) == "localhost") return true;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const std::string text(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  return ::inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::string EncodeQuery(const Query& q) {
  std::string out;
  for (const auto& [name, values] : q) {
    std::string escaped_name = QueryEscape(name);
    for (const auto& value : values) {
      if (!out.empty()) out += '&';
      out += escaped_name;
      out += '=';
      out += QueryEscape(value);
    }
  }
  return out;
}

Result<std::string> Unescape(std::string_view s, bool plus_is_blank) {
  return Decode(s, Part::kQueryComponent, plus_is_blank);
}

Query ParseQueryLax(std::string_view raw) {
  Query q;
  while (!raw.empty()) {
    std::string_view pair = raw.substr(0, raw.find('&'));
    raw.remove_prefix(pair.size() < raw.size() ? pair.size() + 1 : pair.size());
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    auto eq = pair.find('=');
    auto name = Unescape(pair.substr(0, eq), true);
    if (!name) continue;
    auto value = Unescape(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
    if (!value) continue;
    q[*name].push_back(*value);
  }
  return q;
}

Result<Url> Url::Parse(std::string_view text) {
  Url url;
  auto st = ParseText(text, url);
  if (st) return url;
  // The detail must not quote the hidden part either: it is found again in the text with that
  // part hidden, where what fails can only lie outside it. Where that text parses, the fault
  // was in the hidden part.
  std::string detail = st.error().text();
  if (const std::string shown = RedactedURL(text); shown != text) {
    Url ignored;
    auto again = ParseText(shown, ignored);
    detail = again
                 ? "invalid user information; percent-encode any \"#\", \"/\", \"?\" or \"%\" in it"
                 : again.error().text();
  }
  return Fail(InvalidURLError(text, detail));
}

Url Url::Resolve(const Url& ref) const {
  Url t;
  if (!ref.scheme.empty()) {
    t = ref;
    t.path = RemoveDotSegments(ref.path);
    return t;
  }
  if (ref.has_authority) {
    t = ref;
    t.path = RemoveDotSegments(ref.path);
  } else {
    if (ref.path.empty()) {
      t.path = path;
      t.raw_query = ref.has_query ? ref.raw_query : raw_query;
      t.has_query = ref.has_query || has_query;
    } else {
      if (ref.path.starts_with('/')) {
        t.path = RemoveDotSegments(ref.path);
      } else if (has_authority && path.empty()) {
        t.path = RemoveDotSegments("/" + ref.path);
      } else {
        auto slash = path.rfind('/');
        std::string merged =
            (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ref.path;
        t.path = RemoveDotSegments(merged);
      }
      t.raw_query = ref.raw_query;
      t.has_query = ref.has_query;
    }
    t.userinfo = userinfo;
    t.host = host;
    t.port = port;
    t.has_authority = has_authority;
  }
  t.scheme = scheme;
  t.fragment = ref.fragment;
  t.has_fragment = ref.has_fragment;
  return t;
}

void Url::SetQuery(const Query& q) {
  raw_query = EncodeQuery(q);
  has_query = !raw_query.empty();
}

std::string Url::Authority() const {
  if (port.empty()) return host;
  return host + ":" + port;
}

std::string Url::String() const {
  std::string out;
  if (!scheme.empty()) {
    out += scheme;
    out += ':';
  }
  if (has_authority) {
    out += "//";
    if (!userinfo.empty()) {
      out += userinfo;
      out += '@';
    }
    out += Authority();
  }
  std::string p = EscapedForm(path, Part::kPath);
  if (has_authority && !p.empty() && p[0] != '/') out += '/';
  if (out.empty()) {
    // A relative path whose first segment has a colon would read as a scheme.
    std::string_view segment = std::string_view(p).substr(0, p.find('/'));
    if (segment.find(':') != std::string_view::npos) out += "./";
  }
  out += p;
  if (has_query) {
    out += '?';
    out += raw_query;
  }
  if (has_fragment) {
    out += '#';
    out += EscapedForm(fragment, Part::kFragment);
  }
  return out;
}

}  // namespace tolvane::base
