#include "base/secret.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "base/secret_spelling.h"
#include "base/secret_states.h"

// The masking rule: which spellings the engine finds are masked (every occurrence of a secret of
// kMinSecretChars characters or more, a shorter one only where it stands as a whole value), how
// overlapping ones join, and what a cut leaves. How a character may be spelled is in
// secret_spelling.h, how spellings are found in secret_states.h.

namespace tolvane::base {

namespace {

using masking::CellStream;
using masking::CompiledSecret;
using masking::PlainStream;
using masking::Span;
using Secrets = std::vector<std::shared_ptr<const CompiledSecret>>;

// Whether a stretch of a stream stands as a whole value: the whole text, the content of a
// quoted string between its own quotes, or a form value.
template <typename S>
class Values {
 public:
  // complete: s holds the whole text, not only its beginning.
  Values(const S& s, bool complete) : s_(s), complete_(complete) {}

  // Where a whole value can begin: the text's start, after "=", after a string's opening quote.
  const std::vector<std::size_t>& Starts() {
    if (starts_) return *starts_;
    starts_.emplace();
    if (complete_ && s_.size() > 0) starts_->push_back(0);
    for (std::size_t i = 0; i + 1 < s_.size(); ++i) {
      if (!s_.boundary(i) && s_.byte(i) == '=') starts_->push_back(i + 1);
    }
    for (const auto& [open, close] : Strings()) {
      if (open + 1 < close) starts_->push_back(open + 1);
    }
    return *starts_;
  }

  bool StandsAsValue(std::size_t a, std::size_t e) {
    if (a == 0 && e == s_.size()) return complete_;
    if (a == 0) return false;
    if (!s_.boundary(a - 1) && s_.byte(a - 1) == '=' &&
        (e == s_.size() || s_.boundary(e) || !masking::IsFormValueChar(s_.byte(e)))) {
      return true;
    }
    const auto& strings = Strings();
    auto it = std::lower_bound(strings.begin(), strings.end(),
                               std::pair<std::size_t, std::size_t>(a - 1, 0));
    return it != strings.end() && it->first == a - 1 && it->second == e;
  }

 private:
  // The quoted strings of the stream, as (opening quote, closing quote) pairs in order: a quote
  // opens a string, a backslash inside one escapes the next byte, and a quote ends it. A layer's
  // boundary ends every string that is open.
  const std::vector<std::pair<std::size_t, std::size_t>>& Strings() {
    if (strings_) return *strings_;
    constexpr std::size_t kNone = std::string_view::npos;
    strings_.emplace();
    std::size_t open = kNone;
    for (std::size_t i = 0; i < s_.size(); ++i) {
      if (s_.boundary(i)) {
        open = kNone;
      } else if (s_.byte(i) == '"') {
        if (open != kNone) {
          strings_->emplace_back(open, i);
          open = kNone;
        } else {
          open = i;
        }
      } else if (open != kNone && s_.byte(i) == '\\') {
        ++i;
      }
    }
    return *strings_;
  }

  const S& s_;
  bool complete_;
  std::optional<std::vector<std::pair<std::size_t, std::size_t>>> strings_;
  std::optional<std::vector<std::size_t>> starts_;
};

bool IsShort(const CompiledSecret& secret) { return secret.characters() < kMinSecretChars; }

// Adds the spans where a short secret stands as a whole value: from each place a value can
// begin, the longest spelling that ends where the value does.
template <typename S>
void CollectValues(const S& s, Values<S>& values, const CompiledSecret& secret,
                   std::vector<Span>& spans) {
  std::optional<std::size_t> end;
  std::size_t start = 0;
  auto flush = [&] {
    if (end) spans.push_back({s.begin(start), s.end(*end - 1)});
    end.reset();
  };
  masking::SpellingsFrom(s, secret, values.Starts(), [&](std::size_t a, std::size_t e) {
    if (a != start) flush();
    start = a;
    if (values.StandsAsValue(a, e)) end = e;
  });
  flush();
}

// complete: text is the whole text, not only its beginning.
std::vector<Span> FindSpans(std::string_view text, bool complete, const Secrets& secrets) {
  std::vector<Span> spans;
  masking::ForEachLayer(text, /*cut_off=*/false, [&](const auto& stream) {
    using Stream = std::decay_t<decltype(stream)>;
    Values<Stream> values(stream, complete);
    for (const auto& secret : secrets) {
      if (IsShort(*secret)) {
        CollectValues(stream, values, *secret, spans);
      } else {
        masking::CollectOccurrences(stream, *secret, spans);
      }
    }
  });
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.begin < b.begin; });
  if (spans.empty()) return spans;
  // A mask that begins or ends inside an escape of a layer takes the whole escape: what it
  // would leave of it (a lone backslash, "x41") reads as other bytes, and could spell a secret.
  // In their order, the layers take it to the outermost escape around it; the order stays.
  masking::ForEachLayer(text, /*cut_off=*/false, [&](const auto& stream) {
    for (Span& span : spans) {
      span.begin = stream.Start(span.begin);
      span.end = stream.End(span.end);
    }
  });
  // Occurrences found in more than one layer, or overlapping ones, become one.
  std::vector<Span> merged;
  for (const Span& span : spans) {
    if (!merged.empty() && span.begin < merged.back().end) {
      merged.back().end = std::max(merged.back().end, span.end);
    } else {
      merged.push_back(span);
    }
  }
  return merged;
}

// Where the text cut at its end must end instead: the first byte of the earliest spelling of a
// secret, in any layer, that the end leaves unfinished; text.size() if there is none. It never
// falls inside an escape of a %q layer: what a cut there leaves of the escape (a lone
// backslash, "\x6") reads as other bytes than the escape stood for, and could finish a secret.
std::size_t UnfinishedAtEnd(std::string_view text, const Secrets& secrets, std::size_t window) {
  std::size_t keep = text.size();
  masking::ForEachLayer(text, /*cut_off=*/true, [&](const auto& stream) {
    for (const auto& secret : secrets) {
      keep = std::min(keep, masking::UnfinishedStart(stream, *secret, window));
    }
  });
  if (keep == text.size()) return keep;
  // An escape of a layer is made of whole positions of the layer below: in their order, the
  // layers take it back to the start of the outermost escape around it.
  masking::ForEachLayer(text, /*cut_off=*/true,
                        [&](const auto& stream) { keep = stream.Start(keep); });
  return keep;
}

}  // namespace

Status CheckSecretLength(std::string_view what, std::string_view value) {
  if (value.size() <= kMaxSecretBytes) return {};
  return Fail(Errorf("{} is too long ({} bytes; at most {})", what, value.size(), kMaxSecretBytes));
}

void SecretMask::Add(std::string_view secret) {
  if (secret.empty()) return;
  for (const auto& known : secrets_) {
    if (known->text() == secret) return;
  }
  secrets_.push_back(std::make_shared<const CompiledSecret>(secret));
}

std::string SecretMask::Apply(std::string_view text) const { return Apply(text, text.size()); }

std::string SecretMask::Apply(std::string_view text, std::size_t limit, bool complete) const {
  const bool cut = limit < text.size() || !complete;
  limit = std::min(limit, text.size());
  if (secrets_.empty()) return std::string(text.substr(0, limit));
  // An occurrence that begins before the cut ends within LongestSpelling() bytes past it; what
  // lies further is never looked at.
  const std::size_t longest = LongestSpelling();
  const std::string_view seen = text.substr(0, limit + std::min(text.size() - limit, longest));
  // The stream positions are 32-bit; a text this long is never a record or an error.
  if (seen.size() >= std::numeric_limits<std::uint32_t>::max()) return std::string(kRedacted);
  std::vector<Span> spans = FindSpans(seen, complete && seen.size() == text.size(), secrets_);
  while (!spans.empty() && spans.back().begin >= limit) spans.pop_back();
  // What is shown ends at the cut, where no spelling is left unfinished; else where the earliest
  // such spelling begins, unless it begins within a mask across the cut, which stays whole.
  std::size_t keep = limit;
  if (cut) {
    keep = UnfinishedAtEnd(text.substr(0, limit), secrets_, longest);
    if (!spans.empty() && spans.back().end > limit && keep >= spans.back().begin) keep = limit;
  }
  std::string out;
  std::size_t pos = 0;
  for (const Span& span : spans) {
    if (span.begin >= keep) break;
    out.append(text.substr(pos, span.begin - pos));
    out.append(kRedacted);
    pos = span.end;
  }
  if (pos < keep) out.append(text.substr(pos, keep - pos));
  return out;
}

Error SecretMask::Apply(const Error& error) const {
  if (secrets_.empty()) return error;
  std::string masked = Apply(error.text());
  if (masked == error.text()) return error;
  return Error(std::move(masked));
}

std::size_t SecretMask::LongestSpelling() const {
  std::size_t longest = 0;
  for (const auto& secret : secrets_) longest = std::max(longest, secret->longest());
  return longest;
}

std::size_t SecretMask::TableBytes() const {
  std::size_t bytes = 0;
  for (const auto& secret : secrets_) bytes += secret->TableBytes();
  return bytes;
}

void SecretSet::Add(std::string_view secret) {
  if (secret.empty()) return;
  std::lock_guard lock(mu_);
  auto next = std::make_shared<SecretMask>(mask_ ? *mask_ : SecretMask());
  next->Add(secret);
  mask_ = std::move(next);
}

std::shared_ptr<const SecretMask> SecretSet::Mask() const {
  static const auto kNone = std::make_shared<const SecretMask>();
  std::lock_guard lock(mu_);
  return mask_ ? mask_ : kNone;
}

}  // namespace tolvane::base
