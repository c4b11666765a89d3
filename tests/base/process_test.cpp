#include "base/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "support/fake_programs.h"

namespace tolvane::base {
namespace {

namespace fs = std::filesystem;

// Runs each test with PATH naming a fresh directory of fake programs first.
class StartDetachedTest : public ::testing::Test {
 protected:
  void Program(const std::string& name, const std::string& body, mode_t mode = 0755) {
    programs_.Add(name, body, mode);
  }

  // The file's content once it exists (the program writes it and renames it into place).
  std::optional<std::string> WaitForFile(const std::string& name) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(programs_.Join(name));
      if (in) {
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  support::FakePrograms programs_;
};

TEST_F(StartDetachedTest, StartsWithArgumentsAndNullStreamsWithoutWaiting) {
  const std::string out = programs_.Join("out");
  const std::string go = programs_.Join("go");
  // The program holds on until the test lets it go, so a start that waited for it would return
  // only after its 10 seconds, with its output already there.
  Program(
      "opener",
      "i=0; while [ ! -e '" + go +
          "' ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done\n"
          "{ printf '%s|' \"$@\"; printf 'stdin=%s' \"$(wc -c)\"; [ -t 1 ] || printf ' quiet'; } "
          "> '" +
          out +
          ".tmp' 2>/dev/null\n"
          "mv '" +
          out + ".tmp' '" + out +
          "'\n"
          "exit 3");
  ASSERT_TRUE(StartDetached("opener", {"https://example.test/a?b=c d", "$(id)", "; rm -rf x"}));
  EXPECT_FALSE(fs::exists(out)) << "returned only after the program ended";
  std::ofstream(go).put('\n');
  // Not our child: nothing is left for us to reap.
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  auto got = WaitForFile("out");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "https://example.test/a?b=c d|$(id)|; rm -rf x|stdin=0 quiet");
}

TEST_F(StartDetachedTest, FailsOnlyWhenTheProgramCannotStart) {
  Program("not-executable", "exit 0", 0644);
  Program("bad-interpreter", "", 0755);
  std::ofstream(programs_.Join("bad-interpreter")) << "#!/nonexistent/shell\n";

  auto missing = StartDetached("tolvane-no-such-opener", {"x"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), R"(no executable "tolvane-no-such-opener" in PATH)");

  auto not_executable = StartDetached("not-executable", {});
  ASSERT_FALSE(not_executable);
  EXPECT_EQ(not_executable.error().text(), R"(no executable "not-executable" in PATH)");

  auto bad = StartDetached("bad-interpreter", {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(),
            "start " + programs_.Join("bad-interpreter") + ": no such file or directory");

  Program("fails", "exit 1");
  EXPECT_TRUE(StartDetached("fails", {}));
}

}  // namespace
}  // namespace tolvane::base
