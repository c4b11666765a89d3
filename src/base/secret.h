#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tolvane::base {

namespace masking {
class CompiledSecret;
}  // namespace masking

// What a secret is shown as wherever a text would otherwise carry it.
inline constexpr std::string_view kRedacted = "[REDACTED]";

// Secrets shorter than this many characters are too short to be real ones (see SecretMask).
inline constexpr std::size_t kMinSecretChars = 8;

// The most bytes a secret or a token may have. No real one comes near it (most servers refuse an
// Authorization header of that size), and what masking keeps of a secret grows with its length:
// a longer value is refused where it enters the program, before anything is sent with it or
// stored from it.
inline constexpr std::size_t kMaxSecretBytes = 16384;

// "<what> is too long (<n> bytes; at most 16384)" for a value longer than kMaxSecretBytes.
Status CheckSecretLength(std::string_view what, std::string_view value);

// The one rule by which secrets are kept out of texts: records, errors, what a server said.
//
// A server that echoes a request writes a secret in the spellings its encoders choose, and may
// mix them within one value. So a secret is matched character by character, each character in
// any of its spellings:
//   - itself;
//   - a JSON escape: \uXXXX with hex digits in either case (a pair of them past U+FFFF), and
//     \/ \" \\ \b \f \n \r \t;
//   - each of its bytes percent-encoded, %XX in either case, and "+" for a blank;
//   - an HTML character reference: &#NNN; (up to 7 digits), &#xHHH; or &#XHHH; (up to 6 hex
//     digits, either case), and &lt; &gt; &amp; &quot; &apos;.
// An error that quotes such a text, and a record that quotes the error again, add one or two %q
// layers; an occurrence inside them is found too.
//
// A secret of at least kMinSecretChars characters is masked wherever it occurs. A shorter value
// would match inside unrelated words, shredding the text and telling the value by the gaps; it
// is masked only where it stands as a whole value as a reader of the text sees it: the whole
// text, the whole content of a quoted (JSON or %q) string between that string's own quotes, or
// a whole form value (after "=", up to "&", a quote or the end). Empty secrets are ignored.
// Where occurrences overlap (of one secret or of several), the mask covers them all at once.
//
// For a given set of secrets, masking takes time in proportion to the text, whatever the text
// holds: a server's answer cannot stall a command by nearly matching a secret over and over.
class SecretMask {
 public:
  void Add(std::string_view secret);
  bool empty() const { return secrets_.empty(); }

  // The text with every secret masked.
  std::string Apply(std::string_view text) const;
  // The text cut to its first limit bytes and masked: an occurrence that begins before the cut
  // and that the text shows whole is masked whole (the text must reach LongestSpelling() bytes
  // past the cut for each one to be seen whole). Where the cut leaves a spelling unfinished
  // (some of a secret spelled, not all of it), what is shown ends where that spelling begins
  // instead, however far back that is: a mask within or after it goes with it. Only a mask
  // across the cut stays whole, where each such spelling begins within it. A text that broke
  // off before its own end (complete false: an answer whose connection closed early) is cut at
  // its end too, with the same rule, an escape of a %q layer that its end cuts short included.
  // Neither a mask nor the end of what is shown falls inside an escape of a %q layer: what a
  // cut there left of the escape would read as other bytes.
  std::string Apply(std::string_view text, std::size_t limit, bool complete = true) const;
  // The error unchanged when its text carries no secret; otherwise an error of the masked text
  // alone (its causes, which carry the secret too, are dropped).
  Error Apply(const Error& error) const;

  // The most bytes one occurrence of any of the secrets takes in a text, each character
  // spelled as encoders write it, under the %q layers looked into. Escapes of escapes make
  // longer spellings; a cut that they reach past is a cut within an unfinished spelling.
  std::size_t LongestSpelling() const;

  // The memory the secrets' tables take: a few KiB and under 32 bytes per byte of each secret,
  // whatever its characters.
  std::size_t TableBytes() const;

 private:
  // Shared, never changed, by the copies of a mask.
  std::vector<std::shared_ptr<const masking::CompiledSecret>> secrets_;
};

// The secrets a run has learnt, shared by its threads. Each secret is added as soon as it is
// known (an option's value, an app secret from the environment or the secrets file, a token
// read from a profile or received from an exchange, an authorization code, a PKCE verifier),
// and every text that leaves the process (each log record, the final error, a server's text in
// an error) is masked against all of them. The run's logger holds it.
class SecretSet {
 public:
  void Add(std::string_view secret);
  // The secrets as they are now; later additions leave it unchanged.
  std::shared_ptr<const SecretMask> Mask() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const SecretMask> mask_;  // replaced, never changed, when a secret is added
};

}  // namespace tolvane::base
