#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/io.h"
#include "base/log.h"
#include "fakes/fake_platform.h"
#include "support/log_records.h"

namespace tolvane::oauth {

using Attrs = std::vector<std::pair<std::string, std::string>>;

// One expected log record: level, message and attributes in order.
struct Want {
  std::string level;
  std::string msg;
  Attrs attrs;
};

// A fake platform that serves as metadata, registration and token endpoints, and a logger whose
// records the test reads back.
class OAuthTest : public ::testing::Test {
 protected:
  std::string Url(const std::string& path) const { return fake_.BaseURL() + path; }

  void ExpectRecords(const std::vector<Want>& want) {
    std::string bad;
    auto got = support::ParseLogRecords(log_out_.str(), &bad);
    EXPECT_EQ(bad, "");
    ASSERT_EQ(got.size(), want.size()) << log_out_.str();
    for (std::size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE("record " + std::to_string(i));
      EXPECT_EQ(got[i].level, want[i].level);
      EXPECT_EQ(got[i].msg, want[i].msg);
      EXPECT_EQ(got[i].attrs, want[i].attrs);
    }
  }

  fakes::FakePlatform fake_;
  base::StringWriter log_out_;
  base::Logger logger_{&log_out_};
};

}  // namespace tolvane::oauth
