// Times base::SecretMask on hostile and on typical texts, each at one size and at twice that
// size: masking must cost time in proportion to the text, so each ratio should be near 2.
// bench/mask builds and runs it.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/secret.h"
#include "base/text.h"

namespace {

using tolvane::base::SecretMask;
using Clock = std::chrono::steady_clock;

// Keeps the masked texts from being optimised away.
std::size_t sink = 0;

// Seconds one call of f takes: the median of five batches, each long enough to time well.
double Seconds(const std::function<std::string()>& f) {
  auto batch = [&](int calls) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) sink += f().size();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  int calls = 1;
  while (batch(calls) < 0.05 && calls < (1 << 20)) calls *= 2;
  std::vector<double> times;
  for (int i = 0; i < 5; ++i) times.push_back(batch(calls) / calls);
  std::sort(times.begin(), times.end());
  return times[2];
}

struct Case {
  std::string name;
  std::vector<std::string> secrets;
  // The text at a scale: 1 or 2.
  std::function<std::string(int scale)> text;
  // What is timed on the text (default: every occurrence masked in the whole text).
  std::function<std::string(const SecretMask&, const std::string&)> mask;
};

std::string Repeat(std::string_view piece, std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += piece;
  out.resize(bytes);
  return out;
}

// A text that keeps nearly matching a token of one letter ending in another: from every place
// in it, a matcher that starts again there would walk almost the whole token.
std::string NearMiss(char letter, std::size_t length) {
  return std::string(length - 1, letter) + "z";
}

// A secret at the length limit: 4096 different characters of four bytes each.
std::string DistinctWide() {
  std::string out;
  for (char32_t cp = 0x10000; out.size() < tolvane::base::kMaxSecretBytes; ++cp) {
    tolvane::base::AppendRune(out, cp);
  }
  return out;
}

// What an error answer's reading keeps for masking when a secret is known: 4096 bytes and the
// secret's longest spelling.
std::size_t ErrorRead(const std::string& secret) {
  SecretMask mask;
  mask.Add(secret);
  return 4096 + mask.LongestSpelling();
}

std::vector<Case> Cases() {
  const std::string app_secret = "Hq8vT3kPz0Lm5Xw2Rb7Yc4Nd9Gf6Ja1S";
  const std::string tenant_token = "tok-" + NearMiss('g', 2048 - 4);
  auto business_error = [](int scale) {
    return std::string("app ticket invalid: ") + std::string(scale * 1000000, 'g');
  };
  // A typical error answer: records echoing what was sent, one of the secrets among them in
  // the spellings servers use.
  const std::string code = "c0de-4Jt9Qw7Lp2Zx5Vn8Bm3Kr6Hs1Df0Ga";
  const std::string verifier = "vrf-Q2mX8kLp4Rz7Tc1Wb9Nd3Hf6Jg0Ys5Ua2Ve8Kq4Lm7";
  const std::string access = "tok-7Fh3Kp9Lq2Wz5Xc8Vb1Nm4Rt6Yd0Gs3Jk7Pw2Qz9Lx5Cv8Bn1Mr4Tf6Hy0Ds";
  const std::string refresh = "tok-2Lk9Pq4Wz7Xc1Vb5Nm8Rt3Yd6Gs0Jh2Kf9Pw4Qz7Lx1Cv5Bn8Mr3Tf6Hy0Ds";
  const std::string record = R"({"request_id":"req-000123","code":40003,"msg":"invalid param",)"
                             R"("detail":{"field":"code_verifier","value":")" +
                             verifier.substr(0, 20) +
                             R"(\u002d...","body":"grant_type=authorization_code&code=)" +
                             code.substr(0, 24) +
                             R"(%2D&redirect_uri=http%3A%2F%2F127.0.0.1%3A8000%2Fcallback"},)"
                             R"("help":"https:\/\/docs.example\/errors\/40003?lang=en&amp;v=2"})";
  const std::string wide = DistinctWide();
  const std::string ascii = NearMiss('k', tolvane::base::kMaxSecretBytes);
  return {
      {"business error, the 4096 bytes kept of a 1 MB message",
       {app_secret, tenant_token},
       business_error,
       [](const SecretMask& mask, const std::string& text) { return mask.Apply(text, 4096); }},
      {"business error, the whole 1 MB message", {app_secret, tenant_token}, business_error, {}},
      {"120 KB error answer, 10 KB secret",
       {app_secret, NearMiss('q', 10 * 1024)},
       [](int scale) {
         return R"({"code":400,"msg":")" + std::string(scale * 120 * 1024, 'q') + R"("})";
       },
       {}},
      {"answer of backslashes, secret of 300",
       {std::string(300, '\\')},
       [](int scale) { return std::string(scale * 120 * 1024, '\\'); },
       {}},
      {"4 KB answer, five secrets",
       {app_secret, code, verifier, access, refresh},
       [record, code](int scale) {
         const std::string last = R"({"c":")" + code + "\"}]";
         return "[" + Repeat(record + ",", scale * 4096 - 1 - last.size()) + last;
       },
       {}},
      // At the length limit: the error read for the secret, of its near misses (the secret but
      // its last character, again and again).
      {"16 KiB of distinct 4-byte characters, error read",
       {wide},
       [wide](int scale) {
         const std::string near = wide.substr(0, wide.size() - 4) + "!";
         return Repeat(near, scale * ErrorRead(wide));
       },
       {}},
      {"16 KiB ASCII secret, error read",
       {ascii},
       [ascii](int scale) { return std::string(scale * ErrorRead(ascii), 'k'); },
       {}},
      // The secret found at every place: each of its states moves by the one set of its byte,
      // not by a list of 16384 states.
      {"16 KiB secret of one byte, 64 KiB of it",
       {std::string(tolvane::base::kMaxSecretBytes, 'k')},
       [](int scale) { return std::string(scale * 64 * 1024, 'k'); },
       {}},
  };
}

}  // namespace

int main() {
  std::printf("%-52s %10s %12s %12s %7s\n", "case", "tables", "1x", "2x", "ratio");
  bool ok = true;
  for (const Case& c : Cases()) {
    SecretMask mask;
    for (const std::string& s : c.secrets) mask.Add(s);
    auto run = [&](int scale) {
      const std::string text = c.text(scale);
      return Seconds([&] { return c.mask ? c.mask(mask, text) : mask.Apply(text); });
    };
    const double one = run(1);
    const double two = run(2);
    const double ratio = two / one;
    // A bounded case takes the same time at both sizes; the others about twice as long.
    const bool good = two < 0.5 && ratio < 2.6;
    ok = ok && good;
    std::printf("%-52s %6zu KiB %9.3f ms %9.3f ms %7.2f%s\n", c.name.c_str(),
                mask.TableBytes() / 1024, one * 1e3, two * 1e3, ratio, good ? "" : "  MISSED");
  }
  std::printf("goal: each ratio below 2.6 and each call under 0.5 s: %s\n", ok ? "ok" : "MISSED");
  return sink == 0 ? 1 : 0;
}
