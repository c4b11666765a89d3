#include "base/secret.h"

#include <algorithm>

#include "base/json.h"
#include "base/text.h"
#include "base/url.h"

namespace tolvane::base {

namespace {

// How many %q layers over a spelling are looked for: an error quoting a server's answer, and a
// record or another error quoting that error.
constexpr int kQuoteLayers = 2;

// The %q form without its surrounding quotes.
std::string QuoteInner(std::string_view s) {
  std::string quoted = Quote(s);
  return quoted.substr(1, quoted.size() - 2);
}

// The JSON string escape without its quotes; html keeps the escapes of < > &, which other
// writers than ours leave out.
std::string JsonInner(std::string_view s, bool html) {
  if (html) {
    std::string quoted = json::QuoteString(s);
    return quoted.substr(1, quoted.size() - 2);
  }
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = s.find_first_of("<>&"); at != std::string_view::npos;
       at = s.find_first_of("<>&", from)) {
    out += JsonInner(s.substr(from, at - from), true);
    out += s[at];
    from = at + 1;
  }
  return out + JsonInner(s.substr(from), true);
}

// Percent-encoding as a form encodes a value, with the blank as "+" or as "%20", in upper- or
// lower-case hex.
std::string PercentEncoded(std::string_view s, bool plus_for_blank, bool upper) {
  const std::string form = QueryEscape(s);  // "+" for a blank, upper-case hex
  std::string out;
  out.reserve(form.size());
  for (std::size_t i = 0; i < form.size(); ++i) {
    if (form[i] == '+' && !plus_for_blank) {
      out += "%20";
    } else if (form[i] == '%' && !upper) {
      out += '%';
      out += AsciiLower(std::string_view(form).substr(i + 1, 2));
      i += 2;
    } else {
      out += form[i];
    }
  }
  return out;
}

// Whether c can continue a form-encoded value (what encoders leave as it is, "%" and "+").
bool IsFormValueChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~%+*").find(c) != std::string_view::npos;
}

// s under 0, 1, ... kQuoteLayers %q layers.
std::vector<std::string> Layers(std::string_view s) {
  std::vector<std::string> out = {std::string(s)};
  for (int i = 0; i < kQuoteLayers; ++i) out.push_back(QuoteInner(out.back()));
  return out;
}

void AddUnique(std::vector<std::string>& list, std::string s) {
  if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(std::move(s));
}

}  // namespace

void SecretMask::Add(std::string_view secret) {
  if (secret.empty()) return;
  const std::vector<std::string> percent = {
      PercentEncoded(secret, true, true), PercentEncoded(secret, true, false),
      PercentEncoded(secret, false, true), PercentEncoded(secret, false, false)};
  std::vector<std::string> spellings = {std::string(secret), JsonInner(secret, true),
                                        JsonInner(secret, false)};
  spellings.insert(spellings.end(), percent.begin(), percent.end());
  std::vector<std::string> layered;
  for (const std::string& s : spellings) {
    for (std::string& layer : Layers(s)) AddUnique(layered, std::move(layer));
  }

  auto add_needle = [this](Needle n) {
    if (std::find(needles_.begin(), needles_.end(), n) == needles_.end()) {
      needles_.push_back(std::move(n));
    }
  };

  if (RuneCount(secret) >= kMinSecretChars) {
    for (std::string& s : layered) add_needle({.text = std::move(s)});
    return;
  }
  for (std::string& s : layered) AddUnique(whole_, std::move(s));
  // A quoted string: the JSON spellings and the %q one, between quotes of the same layer.
  const std::vector<std::string> quotes = Layers("\"");
  for (const std::string& body :
       {JsonInner(secret, true), JsonInner(secret, false), QuoteInner(secret)}) {
    const std::vector<std::string> bodies = Layers(body);
    for (std::size_t layer = 0; layer < bodies.size(); ++layer) {
      const std::string& quote = quotes[layer];
      add_needle(
          {.text = quote + bodies[layer] + quote, .lead = quote.size(), .trail = quote.size()});
    }
  }
  // A form value; %q leaves its characters as they are.
  for (const std::string& body : percent) {
    add_needle({.text = "=" + body, .lead = 1, .ends_form_value = true});
  }
}

std::string SecretMask::Apply(std::string_view text) const {
  if (std::find(whole_.begin(), whole_.end(), text) != whole_.end()) {
    return std::string(kRedacted);
  }
  if (needles_.empty()) return std::string(text);
  auto find = [text](const Needle& n, std::size_t from) {
    for (std::size_t at = text.find(n.text, from); at != std::string_view::npos;
         at = text.find(n.text, at + 1)) {
      std::size_t end = at + n.text.size();
      if (!n.ends_form_value || end == text.size() || !IsFormValueChar(text[end])) return at;
    }
    return std::string_view::npos;
  };
  // Each needle's next occurrence, found again only once the masking has passed it.
  std::vector<std::size_t> next(needles_.size());
  for (std::size_t i = 0; i < needles_.size(); ++i) next[i] = find(needles_[i], 0);
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const Needle* best = nullptr;
    std::size_t best_at = std::string_view::npos;
    for (std::size_t i = 0; i < needles_.size(); ++i) {
      if (next[i] != std::string_view::npos && next[i] < pos) next[i] = find(needles_[i], pos);
      // The leftmost occurrence, and the longest of those that start there.
      if (next[i] < best_at ||
          (next[i] == best_at && best != nullptr && needles_[i].text.size() > best->text.size())) {
        best = &needles_[i];
        best_at = next[i];
      }
    }
    if (best == nullptr) break;
    out.append(text.substr(pos, best_at - pos));
    out.append(best->text, 0, best->lead);
    out.append(kRedacted);
    out.append(best->text, best->text.size() - best->trail, best->trail);
    pos = best_at + best->text.size();
  }
  if (pos == 0) return std::string(text);
  out.append(text.substr(pos));
  return out;
}

Error SecretMask::Apply(const Error& error) const {
  std::string masked = Apply(error.text());
  if (masked == error.text()) return error;
  return Error(std::move(masked));
}

std::string MaskSecret(std::string_view text, std::string_view secret) {
  SecretMask mask;
  mask.Add(secret);
  return mask.Apply(text);
}

Error MaskSecret(const Error& error, std::string_view secret) {
  SecretMask mask;
  mask.Add(secret);
  return mask.Apply(error);
}

}  // namespace tolvane::base
