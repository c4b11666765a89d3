#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tolvane::fakes {

// What a generated answer looks like.
struct AnswerOptions {
  // The answer grows record by record until it holds at least this many bytes.
  std::size_t bytes = 1 << 20;
  // 0: an envelope {"code":0,"data":{"items":[...],...},"msg":"success"} of varied records
  // (nested objects, lists, ids above 2^53, Chinese text, escapes, invalid UTF-8, duplicate and
  // odd keys). Above 0: a bare list of flat records with about this many keys each, some keys
  // missing from some records, so that the table form has that many columns.
  std::size_t keys_per_record = 0;
  std::uint64_t seed = 1;
  // Strings with a \u escape of a high surrogate that no low one follows, which the reader
  // takes as U+FFFD; jq refuses such a body, so a body for comparing with jq goes without.
  bool lone_high_surrogates = true;
};

// A large JSON answer, the same bytes for the same options on every machine and build.
std::string GenerateAnswer(const AnswerOptions& options);

}  // namespace tolvane::fakes
