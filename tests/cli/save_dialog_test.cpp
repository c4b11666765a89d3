/*
 * Tests the save-dialog helpers and their use by contract download-file. AppleScript quoting and
 * the osascript and zenity argument lists are pure functions of the suggested name.
 * runSaveDialogCommand is run against fake shell programs placed on PATH, to check how it reads
 * answers and reports failures, and base::LookPath and base::RunProcess are checked for PATH rules
 * and for large output. DownloadDialogTest builds an App with an injected dialog function. With it
 * the tests check what the dialog is asked, how its answers are trimmed or wrapped, and that a
 * failure stops the download before the fake platform is called.
 */
#include "cli/save_dialog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "base/process.h"
#include "cli/app.h"
#include "fakes/fake_platform.h"
#include "support/fake_programs.h"
#include "support/temp_dir.h"

namespace tolvane::cli {
namespace {

namespace fs = std::filesystem;

// Quoting wraps the text in double quotes and escapes only backslashes and quotes. Non-ASCII
// passes through unchanged, and an embedded script fragment stays inside the one literal.
TEST(SaveDialogTest, AppleScriptString) {
  struct Case {
    std::string in;
    std::string want;
  };
  std::vector<Case> cases = {
      {"", R"("")"},
      {"合同.pdf", R"("合同.pdf")"},
      {R"(a"b)", R"("a\"b")"},
      {R"(a\b)", R"("a\\b")"},
      // Backslashes are doubled before quotes are escaped, so \" stays one literal.
      {R"(\")", R"("\\\"")"},
      {R"(" & do shell script "x)", R"("\" & do shell script \"x")"},
  };
  for (const Case& c : cases) EXPECT_EQ(appleScriptString(c.in), c.want) << c.in;
}

TEST(SaveDialogTest, CommandArguments) {
  // The suggested name is trimmed, including the trailing newline, before quoting.
  dialogCommand mac = osascriptSaveDialog(" a\"b\\c.pdf\n");
  EXPECT_EQ(mac.name, "osascript");
  EXPECT_EQ(mac.args,
            (std::vector<std::string>{"-e",
                                      "set targetFile to choose file name with prompt \"Save "
                                      "contract file as:\" default name \"a\\\"b\\\\c.pdf\"",
                                      "-e", "POSIX path of targetFile"}));
  // A name made only of whitespace, here an ideographic space, is replaced by "download".
  EXPECT_EQ(osascriptSaveDialog("\u3000 ").args[1],
            "set targetFile to choose file name with prompt \"Save contract file as:\" default "
            "name \"download\"");

  // zenity gets the trimmed name as its own argument, so no quoting is added ("F 1").
  dialogCommand linux_dialog = zenitySaveDialog("  F 1 ");
  EXPECT_EQ(linux_dialog.name, "zenity");
  EXPECT_EQ(linux_dialog.args, (std::vector<std::string>{"--file-selection", "--save",
                                                         "--confirm-overwrite", "--filename=F 1"}));
  EXPECT_EQ(zenitySaveDialog("").args.back(), "--filename=download");
}

// Runs each test with PATH naming only a fresh directory of fake programs.
class DialogRunnerTest : public ::testing::Test {
 protected:
  void Program(const std::string& name, const std::string& body) { programs_.Add(name, body); }

  support::FakePrograms programs_;
};

// ok checks that stdin is empty, adds stderr noise that must be ignored, and pads its answer,
// which must come back trimmed. args echoes its argv, so each argument, empty ones included, must
// arrive as given. A file without the execute bit counts as missing.
TEST_F(DialogRunnerTest, AnswersAndFailures) {
  // Standard input must be the null device (empty), or a dialog could wait on our terminal.
  Program("ok", "[ \"$(wc -c)\" = 0 ] || exit 7\necho 'noise' >&2\nprintf '  /tmp/a b.pdf \\n'");
  Program("cancel", "echo 'cancelled by user' >&2\nexit 1");
  Program("blank", "printf ' \\n'");
  Program("killed", "kill -9 $$");
  Program("args", "printf '%s|' \"$@\"");
  programs_.Add("not-executable", "echo /x", 0644);

  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string want;   // the answer, or
    std::string error;  // the error
  };
  std::vector<Case> cases = {
      {"ok", {}, "/tmp/a b.pdf", ""},
      {"args", {"a b", "", "--c=\"d\""}, "a b||--c=\"d\"|", ""},
      {"cancel", {}, "", "exited with status 1"},
      {"blank", {}, "", "save dialog returned empty path"},
      {"killed", {}, "", "ended by signal 9 (killed)"},
      {"missing", {}, "", R"(no executable "missing" in PATH)"},
      {"not-executable", {}, "", R"(no executable "not-executable" in PATH)"},
  };
  // A failure's text is only the status or signal; the program's stderr ("cancelled by user") is
  // not part of it.
  for (const Case& c : cases) {
    auto got = runSaveDialogCommand(c.name, c.args);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().text();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
}

// With PATH empty or unset the current directory is not searched. An empty entry between colons
// does mean the current directory, and the result is then "./here".
TEST_F(DialogRunnerTest, CurrentDirectoryOnlyWhenPathSaysSo) {
  Program("here", "echo /x");
  fs::path old_cwd = fs::current_path();
  fs::current_path(programs_.dir());
  const std::string missing = R"(no executable "here" in PATH)";
  ::setenv("PATH", "", 1);
  auto empty = base::LookPath("here");
  ::unsetenv("PATH");
  auto unset = base::LookPath("here");
  ::setenv("PATH", "/nonexistent::/bin", 1);
  auto dot = base::LookPath("here");
  // The working directory is restored before any ASSERT can return early from the test.
  fs::current_path(old_cwd);

  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().text(), missing);
  ASSERT_FALSE(unset.has_value());
  EXPECT_EQ(unset.error().text(), missing);
  ASSERT_TRUE(dot.has_value()) << dot.error().text();
  EXPECT_EQ(*dot, "./here");
}

TEST_F(DialogRunnerTest, BothStreamsDrainWithoutDeadlock) {
  // Far more than a pipe holds, on both streams, interleaved.
  Program("chatty",
          "i=0\nwhile [ $i -lt 64 ]; do head -c 65536 /dev/zero >&2; head -c 65536 /dev/zero; "
          "i=$((i+1)); done");
  auto run = base::RunProcess("chatty", {});
  ASSERT_TRUE(run.has_value()) << run.error().text();
  EXPECT_TRUE(run->Check().has_value());
  // 64 chunks of 65536 bytes, 4194304 bytes on each stream, must all be read.
  EXPECT_EQ(run->out.size(), 64u * 65536u);
  EXPECT_EQ(run->err.size(), 64u * 65536u);
}

// The download command with the dialog function replaced: what it is asked and how its answers
// are taken.
class DownloadDialogTest : public ::testing::Test {
 protected:
  // Writes a config whose current profile points at the fake platform and defaults to bot with a
  // stored token; every platform request answers "content".
  void SetUp() override {
    std::ofstream(dir_.Join("config.json")) << R"({"current_profile":"test","profiles":{"test":{
      "name":"test","environment":"dev","open_platform_base_url":")"
                                            << platform_.BaseURL() << R"(","default_identity":"bot",
      "identities":{"bot":{"app_id":"app","token":{"access_token":"t","token_type":"Bearer"}}}}}})";
    platform_.SetDefault({.body = "content"});
  }
  // Builds a fresh App per call with the given dialog function and runs contract download-file
  // without --output-file, so the dialog has to choose the path.
  base::Status Download(const std::string& id, SaveFileDialogFunc dialog) {
    Options o;
    o.Stdout = &out_;
    o.Stderr = &err_;
    o.Logger = &quiet_;
    o.Store = std::make_shared<config::Store>(dir_.path());
    o.Secrets = std::make_shared<config::SecretsStore>(dir_.path());
    o.SaveFileDialog = std::move(dialog);
    auto app = New(std::move(o));
    if (!app) return base::Fail(app.error());
    return (*app)->Run({"contract", "download-file", id});
  }

  // A logger with no writer, so download logging does not clutter the test.
  base::Logger quiet_{nullptr};
  fakes::FakePlatform platform_;
  support::TempDir dir_;
  base::StringWriter out_, err_;
};

// The id is trimmed before it is suggested (" F1\t" becomes "F1"), and the chosen path is trimmed
// before use.
TEST_F(DownloadDialogTest, AnswersOfTheDialog) {
  std::vector<std::string> asked;
  std::string chosen = dir_.Join("chosen.pdf");
  auto st = Download(" F1\t", [&](const std::string& suggested) -> base::Result<std::string> {
    asked.push_back(suggested);
    return "\n " + chosen + " \n";
  });
  ASSERT_TRUE(st.has_value()) << st.error().text();
  EXPECT_EQ(asked, std::vector<std::string>{"F1"});
  EXPECT_EQ(out_.str(), "Downloaded file to " + chosen + "\n");

  const std::string failed =
      "select save path failed; pass --output-file <path> in non-GUI environments";
  // A blank answer fails with the remedy message and no cause.
  st = Download("F1", [](const std::string&) -> base::Result<std::string> { return " \t"; });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), failed);
  EXPECT_EQ(st.error().cause(), nullptr);

  // A dialog error is kept as the cause and appended after ": ".
  st = Download("F1", [](const std::string&) -> base::Result<std::string> {
    return base::Fail("exited with status 1");
  });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), failed + ": exited with status 1");
  ASSERT_NE(st.error().cause(), nullptr);
  EXPECT_EQ(st.error().cause()->text(), "exited with status 1");

  // A blank id is refused before anyone is asked.
  asked.clear();
  st = Download("  ", [&](const std::string& s) -> base::Result<std::string> {
    asked.push_back(s);
    return chosen + ".2";
  });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "file id is required");
  EXPECT_TRUE(asked.empty());
  EXPECT_FALSE(fs::exists(chosen + ".2"));
  // The count covers all four downloads, so only the successful one reached the platform: a
  // refused id or a failed dialog sends nothing.
  EXPECT_EQ(platform_.Requests().size(), 1u);
}

}  // namespace
}  // namespace tolvane::cli
