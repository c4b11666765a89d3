#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tolvane::base {

// A query: name -> values in their order. std::map keeps the names in byte order.
using Query = std::map<std::string, std::vector<std::string>>;

// application/x-www-form-urlencoded: names in byte order, each name's values in order; blank
// as "+", only letters, digits and -_.~ unescaped, others %XX upper case. Empty query: "".
std::string EncodeQuery(const Query& q);
std::string QueryEscape(std::string_view s);
// Decodes a form-urlencoded query ("a=1&b=2"; "+" is a blank), keeping every pair that decodes
// and dropping the others (a bad escape, a ";"), as a server or a browser reads a query it did
// not write.
Query ParseQueryLax(std::string_view raw);
// One path segment: letters, digits and -_.~$&+:=@ stay; every other byte becomes %XX.
std::string EscapePathSegment(std::string_view s);
// A whole path: like a segment, but "/" and ";" "," stay too.
std::string EscapePath(std::string_view s);
// A host (without port, IPv6 in brackets or not) that names this machine's loopback interface:
// "localhost" in any case, an IPv4 address in 127.0.0.0/8, or ::1.
bool IsLoopbackHost(std::string_view host);
// The URL text with its whole user information written as "xxxxx" ("http://xxxxx@h/"), for
// every error text and record that shows a URL: a user name can be a credential as much as a
// password. Text that does not parse as a URL with an authority has everything hidden from the
// first run of two or more slashes or backslashes, or of one after a colon ("https:/u:p@h",
// "https:\\u:p@h", as lenient readers take them), to the last "@" after it, since a password
// holding an unescaped "#", "/" or "?" is what breaks such a URL. Text without user information
// comes back unchanged.
std::string RedactedURL(std::string_view url);
// The error of a URL that cannot be used: `invalid URL "<the redacted text>": <detail>`. The
// detail must not quote the user information.
Error InvalidURLError(std::string_view url, std::string_view detail);
// Percent-decoding (for tests and servers).
Result<std::string> Unescape(std::string_view s, bool plus_is_blank);

// A parsed absolute or relative URL (RFC 3986), enough for the client's needs.
struct Url {
  std::string scheme;    // lower case, empty for a relative reference
  std::string userinfo;  // raw
  std::string host;      // without port; brackets kept for IPv6
  std::string port;      // digits, may be empty
  bool has_authority = false;
  std::string path;  // raw (escaped) path
  std::string raw_query;
  bool has_query = false;
  std::string fragment;
  bool has_fragment = false;

  static Result<Url> Parse(std::string_view text);
  // RFC 3986 reference resolution of ref against this base, dot segments removed.
  Url Resolve(const Url& ref) const;
  // Replaces the query with q encoded by EncodeQuery; an empty query leaves no "?".
  void SetQuery(const Query& q);
  // Scheme, authority, path, query and fragment put back together; the raw parts keep their
  // escapes, and only bytes that may not stand bare in the path or fragment are escaped.
  std::string String() const;
  // host[:port]
  std::string Authority() const;
};

// The one rule for where a request that carries a credential (a token, a code, a verifier, an
// app secret) may go: https to any host, plain http only to a loopback host, so that nothing
// secret crosses the network in the clear. Any other scheme, and a URL without a host, fail it.
bool IsSecureTransport(const Url& url);

}  // namespace tolvane::base
