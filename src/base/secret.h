#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tolvane::base {

// What a secret is shown as wherever a text would otherwise carry it.
inline constexpr std::string_view kRedacted = "[REDACTED]";

// Secrets shorter than this many characters are too short to be real ones (see SecretMask).
inline constexpr std::size_t kMinSecretChars = 8;

// The one rule by which secrets are kept out of texts: records, errors, what a server said.
//
// A secret reaches a text in more spellings than its own: a server that echoes a request shows
// it JSON-escaped (with or without the escapes \u003c \u003e \u0026 of < > &) or form-encoded
// (blank as "+") or percent-encoded (blank as "%20"), in upper- or lower-case hex; an error that
// quotes such a text, and a record that quotes the error again, add one or two %q layers. Each
// of these spellings is masked.
//
// A secret of at least kMinSecretChars (8) characters is masked wherever one of its spellings
// occurs. A shorter value would match inside unrelated words, shredding the text and telling the
// value by the gaps; it is masked only where it stands as a value: a whole text equal to it, a
// quoted (JSON or %q) string equal to it ("s" becomes "[REDACTED]"), a form value equal to it
// (=s& or =s at the end). Empty secrets are ignored.
class SecretMask {
 public:
  void Add(std::string_view secret);
  bool empty() const { return needles_.empty() && whole_.empty(); }

  // The text with every secret masked.
  std::string Apply(std::string_view text) const;
  // The error unchanged when its text carries no secret; otherwise an error of the masked text
  // alone (its causes, which carry the secret too, are dropped).
  Error Apply(const Error& error) const;

 private:
  // One spelling in its place: lead and trail (a quote, "=") stay, the part between is masked.
  struct Needle {
    std::string text;
    std::size_t lead = 0;
    std::size_t trail = 0;
    bool ends_form_value = false;  // only where no form-encoded character follows

    bool operator==(const Needle&) const = default;
  };

  std::vector<Needle> needles_;
  std::vector<std::string> whole_;  // texts masked only as a whole
};

// The text (or error) with one secret masked by the rule of SecretMask.
std::string MaskSecret(std::string_view text, std::string_view secret);
Error MaskSecret(const Error& error, std::string_view secret);

}  // namespace tolvane::base
