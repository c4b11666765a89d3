/*
 * End-to-end tests that run the contract upload-file and download-file subcommands against a
 * FakePlatform and check stdout, the last error, the structured records on stderr, the requests
 * the platform saw and what is left on disk. The fixture points the profile config at the fake
 * platform, gives each test an empty output directory, and Run prefixes every argument list with
 * "contract". The upload tests compare the exact multipart body, the size limit and the checks
 * that fail before any request. The download tests cover file modes, --force over regular files
 * and over other kinds, write failures, and stops by signal at chosen moments. Fake zenity scripts
 * on PATH stand in for the save dialog.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "e2e/harness.h"
#include "fakes/fake_platform.h"
#include "support/temp_dir.h"

namespace tolvane::e2e {
namespace {

using fakes::FakePlatform;
using fakes::ScriptedResponse;

// 209715200 is 200 × 1024 × 1024, the limit the error text calls 200MB. UploadSizeLimitIsInclusive
// sends a file of exactly this size and refuses one of this size plus one.
constexpr std::uint64_t kLimit = 209'715'200;
// Download paths are this prefix plus the file id, percent-encoded after trimming: " F 1" is sent
// as "F%201".
const std::string kFiles = "/open-apis/contract/v1/files/";
const std::string kUpload = "/open-apis/contract/v1/files/upload";
// Each save-dialog error begins with this text; SaveDialogFailures appends ": " and the cause.
const std::string kDialogFailed =
    "select save path failed; pass --output-file <path> in non-GUI environments";

// chmod runs after the write so the mode is exactly `mode`, whatever the umask is; 0000 gives a
// file its owner cannot open. The ASSERT only leaves this helper, so the calling test records the
// failure and goes on.
void WriteFile(const std::string& path, const std::string& data, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << data;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// truncate grows the empty file to `size` without writing its bytes, so a file of the upload limit
// takes almost no time to make.
void Sparse(const std::string& path, std::uint64_t size) {
  WriteFile(path, "");
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

// Whether the program is waiting in a write to its standard output.
bool WritingToStdout(pid_t pid) {
  // The first field of /proc/<pid>/syscall is the number of the call the process is blocked in,
  // and the second is its first argument in hex. A process that is running shows "running", and
  // then the read into `call` fails.
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long call = -1;
  std::string fd;
  // Returns false when the proc file cannot be read (for example, the process is gone) or the
  // process is blocked in a different call or on a different descriptor.
  return static_cast<bool>(in >> call >> fd) && call == SYS_write && fd == "0x1";
}

// Runs the binary with its standard output on a pipe that is already full and nobody reads, and
// standard error on the file err_path. Once the program waits to write there, stops it with sig;
// returns its wait status.
int RunOnAFullPipe(const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env, const std::string& err_path,
                   int sig) {
  // out carries the child's stdout and in its stdin. Closing in[1] right away gives the child
  // end-of-file on stdin.
  int out[2], in[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return -1;
  ::close(in[1]);
  ::fcntl(out[1], F_SETFL, O_NONBLOCK);
  // Writes 4096-byte blocks until write returns -1. A short write still counts as > 0, so the loop
  // keeps going until the pipe takes nothing more.
  const std::string block(4096, 'x');
  while (::write(out[1], block.data(), block.size()) > 0) {
  }
  ::fcntl(out[1], F_SETFL, 0);
  // stderr goes to a file, so the caller can show it when the wait status is not the one it
  // expects.
  int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The parent keeps out[0] open and never reads it until the child is reaped. The child's write
  // therefore blocks instead of getting a broken pipe.
  pid_t pid = Start(args, env, in[0], out[1], err);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err);
  // Polls every 5 ms, for at most 30 seconds, until the child is blocked writing to descriptor 1.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!WritingToStdout(pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // EXPECT rather than ASSERT, so the child is still signalled and reaped when it never got to the
  // write.
  EXPECT_TRUE(WritingToStdout(pid)) << "the program never came to write its closing line";
  ::kill(pid, sig);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(out[0]);
  // Returns the raw wait status; callers decode it with WIFSIGNALED and WTERMSIG.
  return status;
}

// Each test gets its own fake platform, command environment and temporary directory. env_.vars()
// is the environment each run receives, and tests change PATH in it.
class FilesE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // The config names the fake platform's URL and "user" as the identity used when --as is not
    // given; a default run therefore sends "Bearer user-token".
    env_.WriteConfig(ProfileConfig(platform_.BaseURL(), "user"));
    // A fresh directory that holds only what a test puts there.
    out_dir_ = dir_.Join("out");
    // mkdir fails if the path exists, so out_dir_ starts empty and DirEntries can be compared with
    // exact lists.
    ASSERT_EQ(::mkdir(out_dir_.c_str(), 0755), 0);
  }

  // args is taken by value, so the inserted "contract" never reaches the caller's vector.
  RunResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), "contract");
    return env_.Run(args);
  }

  // The upload-file records (messages starting with these words), in order.
  static std::vector<Record> UploadRecords(const RunResult& r) {
    std::vector<Record> out;
    for (Record& rec : ParseRecords(r.err)) {
      if (rec.msg.find("upload") != std::string::npos) out.push_back(std::move(rec));
    }
    return out;
  }

  // Puts a fake zenity first on PATH: it records its arguments one per line in `args`, says
  // something on standard error and then runs body.
  std::string FakeZenity(const std::string& body) {
    // mkdir's result is ignored, so tests that call this more than once reuse the same bin
    // directory.
    std::string bin = dir_.Join("bin");
    ::mkdir(bin.c_str(), 0755);
    // The printf loop writes each argument on its own line into the args file, which FakeZenity
    // returns so tests can compare it.
    std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                         dir_.Join("args") + "\necho 'Gtk-WARNING: no display' >&2\n" + body + "\n";
    WriteFile(bin + "/zenity", script, 0755);
    // PATH is replaced, not prefixed, so only the fake bin, /usr/bin and /bin are searched.
    env_.vars()["PATH"] = bin + ":/usr/bin:/bin";
    return dir_.Join("args");
  }

  FakePlatform platform_;
  Env env_;
  TempDir dir_;
  std::string out_dir_;
};

// ---- upload-file ----

TEST_F(FilesE2E, UploadSendsAStreamedForm) {
  // The content holds a NUL and a CR LF pair. The (pointer, 11) constructor keeps the NUL, so the
  // body must come through byte for byte.
  std::string sub = dir_.Join("dir");
  ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
  WriteFile(sub + "/report.pdf", std::string("%PDF\0\r\nbody", 11));
  platform_.Route("POST", kUpload, {.body = R"({"data":{"file_id":"f1"},"code":0})"});

  struct Case {
    std::vector<std::string> extra;
    std::string name;
    std::string auth;
  };
  // Three cases: the name taken from the path; a blank --file-name, which falls back to the path's
  // base name; and a padded name with quotes, sent as bot.
  std::vector<Case> cases = {
      {{}, "report.pdf", "Bearer user-token"},
      {{"--file-name", "  "}, "report.pdf", "Bearer user-token"},
      {{"--file-name", " 合同 \"v2\".pdf ", "--as", "bot"}, "合同 \"v2\".pdf", "Bearer bot-token"},
  };
  for (const Case& c : cases) {
    platform_.Clear();
    // The surrounding spaces on --file and --file-type are trimmed, as the "text" field in the
    // expected body shows.
    std::vector<std::string> args = {"upload-file", "--file", " " + sub + "/report.pdf ",
                                     "--file-type", " text "};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = Run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"code\": 0,\n  \"data\": {\n    \"file_id\": \"f1\"\n  }\n}\n");

    auto req = platform_.Last();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.path, kUpload);
    EXPECT_EQ(req.raw_query, "user_id_type=user_id");
    EXPECT_EQ(req.Header("Authorization"), c.auth);
    std::string type = req.Header("Content-Type");
    ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
    // The boundary is whatever follows the first '=' in the Content-Type header.
    std::string b = type.substr(type.find('=') + 1);
    std::string quoted_name = c.name;
    // Puts a backslash before each double quote for the filename parameter; i += 2 steps over the
    // new backslash and the quote. For example, 合同 "v2".pdf becomes 合同 \"v2\".pdf, while the
    // file_name field keeps the plain text.
    for (std::size_t i = 0; (i = quoted_name.find('"', i)) != std::string::npos; i += 2) {
      quoted_name.insert(i, "\\");
    }
    // Expected order of the parts: file_name, file_type, then the file with its exact bytes,
    // closed by the final boundary.
    std::string want = "--" + b + "\r\nContent-Disposition: form-data; name=\"file_name\"\r\n\r\n" +
                       c.name + "\r\n--" + b +
                       "\r\nContent-Disposition: form-data; name=\"file_type\"\r\n\r\ntext\r\n--" +
                       b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                       quoted_name + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
                       std::string("%PDF\0\r\nbody", 11) + "\r\n--" + b + "--\r\n";
    EXPECT_EQ(req.body, want);
  }
}

TEST_F(FilesE2E, UploadWritesItsRecords) {
  std::string file = dir_.Join("a.pdf");
  WriteFile(file, "12345");

  RunResult ok = Run({"upload-file", "--file", file, "--file-type", "pdf", "--as", "bot"});
  ASSERT_EQ(ok.exit_code, 0) << ok.err;
  auto records = UploadRecords(ok);
  ASSERT_EQ(records.size(), 2u) << ok.err;
  EXPECT_EQ(records[0].level, "INFO");
  EXPECT_EQ(records[0].msg, "contract upload-file command started");
  // The started record is written before the profile is resolved, so it shows "<current>".
  // size_bytes is 5 for "12345".
  EXPECT_EQ(records[0].attrs,
            (std::vector<std::pair<std::string, std::string>>{{"profile", "<current>"},
                                                              {"identity", "bot"},
                                                              {"file_name", "a.pdf"},
                                                              {"file_type", "pdf"},
                                                              {"size_bytes", "5"}}));
  EXPECT_EQ(records[1].level, "INFO");
  EXPECT_EQ(records[1].msg, "contract upload-file command completed");
  // The completed record carries the resolved profile "test" and no size.
  EXPECT_EQ(
      records[1].attrs,
      (std::vector<std::pair<std::string, std::string>>{
          {"profile", "test"}, {"identity", "bot"}, {"file_name", "a.pdf"}, {"file_type", "pdf"}}));

  // On this failure, the started record shows "<default>" because --as was not given, and the
  // error record shows the resolved "user".
  platform_.Route("POST", kUpload, {.status = 400, .body = R"({"code":9})"});
  RunResult failed = Run({"upload-file", "--file", file, "--file-type", "pdf"});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(LastError(failed), "open platform request failed with status 400: {\"code\":9}");
  records = UploadRecords(failed);
  ASSERT_EQ(records.size(), 2u) << failed.err;
  EXPECT_EQ(records[0].Attr("identity"), "<default>");
  EXPECT_EQ(records[1].level, "ERROR");
  EXPECT_EQ(records[1].msg, "contract upload-file request failed");
  EXPECT_EQ(records[1].Attr("profile"), "test");
  EXPECT_EQ(records[1].Attr("identity"), "user");
  EXPECT_EQ(records[1].Attr("error"), LastError(failed));

  // A name taken from the path is recorded as it stands; the service trims what it sends.
  std::string spaced = dir_.Join(" b.pdf");
  WriteFile(spaced, "x");
  platform_.Route("POST", kUpload, {.body = "{}"});
  RunResult named = Run({"upload-file", "--file", spaced, "--file-type", "pdf"});
  ASSERT_EQ(named.exit_code, 0) << named.err;
  records = UploadRecords(named);
  ASSERT_EQ(records.size(), 2u) << named.err;
  EXPECT_EQ(records[0].Attr("file_name"), " b.pdf");
  EXPECT_EQ(records[1].Attr("file_name"), " b.pdf");
  EXPECT_NE(platform_.Last().body.find("name=\"file_name\"\r\n\r\nb.pdf\r\n"), std::string::npos);

  // An unknown profile stops the command in its context step. The identity stays "<default>"
  // because it was never resolved.
  RunResult no_profile =
      Run({"upload-file", "--file", file, "--file-type", "pdf", "--profile", "nope"});
  EXPECT_EQ(LastError(no_profile), "profile \"nope\" not found");
  records = UploadRecords(no_profile);
  ASSERT_EQ(records.size(), 2u) << no_profile.err;
  EXPECT_EQ(records[0].Attr("profile"), "nope");
  EXPECT_EQ(records[1].level, "ERROR");
  EXPECT_EQ(records[1].msg, "contract upload-file context failed");
  EXPECT_EQ(records[1].attrs, (std::vector<std::pair<std::string, std::string>>{
                                  {"profile", "nope"},
                                  {"identity", "<default>"},
                                  {"file_name", "a.pdf"},
                                  {"file_type", "pdf"},
                                  {"error", "profile \"nope\" not found"}}));
}

TEST_F(FilesE2E, UploadOpenFailureIsLogged) {
  std::string file = dir_.Join("locked.pdf");
  // Mode 0000 makes the open fail for any user but root.
  WriteFile(file, "x", 0000);
  if (::geteuid() == 0) {
    // Root reads any file but a write-only sysfs attribute, a regular file by its stat.
    file = "/sys/bus/pci/rescan";
    int fd = ::open(file.c_str(), O_RDONLY);
    if (fd >= 0) ::close(fd);
    // errno is read only when open failed, and close was not called in that case, so it is still
    // open's errno.
    if (fd >= 0 || errno != EACCES) GTEST_SKIP() << "no file that root cannot read";
  }
  RunResult r = Run({"upload-file", "--file", file, "--file-type", "pdf", "--as", "bot"});
  // The OS error is wrapped twice: "open upload file:" around "open <path>: permission denied".
  EXPECT_EQ(LastError(r), "open upload file: open " + file + ": permission denied");
  auto records = UploadRecords(r);
  ASSERT_EQ(records.size(), 2u) << r.err;
  EXPECT_EQ(records[1].level, "ERROR");
  EXPECT_EQ(records[1].msg, "open contract upload file failed");
  EXPECT_EQ(records[1].attrs, (std::vector<std::pair<std::string, std::string>>{
                                  {"profile", "test"},
                                  {"identity", "bot"},
                                  {"file_name", file.substr(file.rfind('/') + 1)},
                                  {"file_type", "pdf"},
                                  {"error", "open " + file + ": permission denied"}}));
  // The open fails before any request is sent.
  EXPECT_TRUE(platform_.Requests().empty());
}

TEST_F(FilesE2E, UploadSizeLimitIsInclusive) {
  std::string exact = dir_.Join("exact.bin");
  Sparse(exact, kLimit);
  RunResult r = Run({"upload-file", "--file", exact, "--file-type", "pdf"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto req = platform_.Last();
  // The body is the file plus the multipart headers and boundaries, which here add less than 1
  // KiB.
  EXPECT_GT(req.body_size, kLimit);
  EXPECT_LT(req.body_size, kLimit + 1024);

  // Through a symbolic link too: the file it names is what counts.
  std::string big = dir_.Join("big.bin");
  Sparse(big, kLimit + 1);
  std::string link = dir_.Join("link.bin");
  ASSERT_EQ(::symlink(big.c_str(), link.c_str()), 0);
  platform_.Clear();
  r = Run({"upload-file", "--file", link, "--file-type", "pdf"});
  // 209715201 is kLimit + 1. The limit is checked against the size of the target, not of the link.
  EXPECT_EQ(LastError(r), "upload file \"" + link + "\" size 209715201 bytes must be <= 200MB");
  EXPECT_TRUE(platform_.Requests().empty());
}

TEST_F(FilesE2E, UploadChecksFailBeforeAnyRequest) {
  std::string file = dir_.Join("a.pdf");
  WriteFile(file, "x");
  std::string fifo = dir_.Join("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string usage =
      "usage: tolvane contract upload-file --file <path> --file-type <type> [flags]";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // A path ending in "/" has an empty base name and hits the file-name check. A directory and a
  // fifo fail the regular-file check, which stats them without opening. xml is refused here,
  // though download-file accepts it.
  std::vector<Case> cases = {
      {{"extra"}, usage},
      {{"--file", file, "--file-type", "pdf", "--force"}, "unknown flag \"--force\""},
      {{"--data", "x"},
       "contract upload-file does not accept --input-file or --data; use --file for binary "
       "upload"},
      {{"--file-type", "pdf"}, "--file is required"},
      {{"--file", file, "--file-type", "  "}, "--file-type is required"},
      {{"--file", dir_.path() + "/", "--file-type", "pdf"}, "--file-name must not be empty"},
      {{"--file", dir_.path(), "--file-type", "pdf"},
       "upload file \"" + dir_.path() + "\" must be a regular file"},
      {{"--file", fifo, "--file-type", "pdf"},
       "upload file \"" + fifo + "\" must be a regular file"},
      {{"--file", dir_.Join("missing"), "--file-type", "pdf"},
       "stat upload file: stat " + dir_.Join("missing") + ": no such file or directory"},
      {{"--file", file, "--file-type", "pdf", "--output", "xml"},
       "unsupported output format \"xml\""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"upload-file"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.exit_code, 1) << c.error;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(LastError(r), c.error);
    // No record is written, because all of these checks come before the started record.
    EXPECT_TRUE(UploadRecords(r).empty()) << c.error;
  }
  EXPECT_TRUE(platform_.Requests().empty());
}

// ---- download-file ----

TEST_F(FilesE2E, DownloadToANewFile) {
  // The file id " F 1" is trimmed to "F 1" and then encoded, so this route matches only when both
  // steps happen.
  platform_.Route("GET", kFiles + "F%201",
                  {.body = std::string("PDF\0data", 8), .content_type = "application/pdf"});
  std::string out = out_dir_ + "/c.pdf";
  // The output path is trimmed too. --output xml is accepted and the plain "Downloaded file to"
  // line is still printed.
  RunResult r = Run({"download-file", " F 1", "--as", "bot", "--output-file", " " + out + " ",
                     "--output", "xml", "--user-id", "u1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Downloaded file to " + out + "\n");
  EXPECT_EQ(support::ReadFileText(out), std::string("PDF\0data", 8));
  // The new file gets 0600 less the umask. umask cannot be read without setting it, so the lambda
  // sets 0 and puts the old value back.
  EXPECT_EQ(
      support::FileMode(out), 0600 & ~[] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
      }());
  auto req = platform_.Last();
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.path, kFiles + "F%201");
  // --user-id adds user_id next to the user_id_type the command always sends.
  EXPECT_EQ(req.raw_query, "user_id=u1&user_id_type=user_id");
  EXPECT_EQ(req.Header("Authorization"), "Bearer bot-token");
  EXPECT_EQ(req.body, "");
}

TEST_F(FilesE2E, DownloadOverAnExistingFile) {
  platform_.Route("GET", kFiles + "F1", {.body = "new content"});
  std::string out = out_dir_ + "/c.pdf";
  WriteFile(out, "old", 0640);

  RunResult r = Run({"download-file", "F1", "--as", "bot", "--output-file", out});
  // Without --force, an existing file is refused before any request and keeps its content.
  EXPECT_EQ(LastError(r),
            "download output file \"" + out + "\" already exists; pass --force to overwrite");
  EXPECT_EQ(support::ReadFileText(out), "old");
  EXPECT_TRUE(platform_.Requests().empty());

  r = Run({"download-file", "F1", "--as", "bot", "--output-file", out, "--force"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(support::ReadFileText(out), "new content");
  // With --force the old mode 0640 is kept, and the only entry left in the directory is c.pdf.
  EXPECT_EQ(support::FileMode(out), 0640u);
  EXPECT_EQ(support::DirEntries(out_dir_), std::vector<std::string>{"c.pdf"});

  // Run by root over someone else's file, the file stays theirs.
  if (::geteuid() == 0) {
    // Owner and group ids other than root's, to show the replacement keeps them along with the
    // mode.
    ASSERT_EQ(::chown(out.c_str(), 4321, 4322), 0);
    r = Run({"download-file", "F1", "--as", "bot", "--output-file", out, "--force"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    struct stat owned;
    ASSERT_EQ(::stat(out.c_str(), &owned), 0);
    EXPECT_EQ(owned.st_uid, 4321u);
    EXPECT_EQ(owned.st_gid, 4322u);
    EXPECT_EQ(owned.st_mode & 07777, 0640u);
  }

  // Through a symbolic link the link stays and the file it names gets the content.
  std::string link = out_dir_ + "/link.pdf";
  // The link's target is absolute. lstat below shows the link itself is not replaced by a regular
  // file.
  ASSERT_EQ(::symlink(out.c_str(), link.c_str()), 0);
  WriteFile(out, "old", 0640);
  r = Run({"download-file", "F1", "--as", "bot", "--output-file", link, "--force"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Downloaded file to " + link + "\n");
  struct stat st;
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(support::ReadFileText(out), "new content");
}

TEST_F(FilesE2E, DownloadToStdout) {
  platform_.Route("GET", kFiles + "F1", {.body = "raw\nbytes"});
  std::string out = out_dir_ + "/c.pdf";
  // --raw sends the body to stdout and ignores --output-file, so nothing is created even with
  // --force.
  RunResult r =
      Run({"download-file", "F1", "--as", "bot", "--raw", "--output-file", out, "--force"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "raw\nbytes");
  EXPECT_TRUE(support::DirEntries(out_dir_).empty());
}

// --force replaces a regular file only: a pipe or a socket named directly or through a link is
// refused before the request and stays where it is.
TEST_F(FilesE2E, DownloadWithForceRefusesWhatIsNotARegularFile) {
  platform_.Route("GET", kFiles + "F1", {.body = "raw\nbytes"});
  const std::string fifo = out_dir_ + "/fifo";
  const std::string sock = out_dir_ + "/sock";
  ASSERT_TRUE(support::MakeFifo(fifo));
  ASSERT_TRUE(support::MakeUnixSocket(sock));
  // The first link has a relative target, resolved in out_dir_; the second has an absolute one.
  ASSERT_EQ(::symlink("fifo", (out_dir_ + "/to-fifo.pdf").c_str()), 0);
  ASSERT_EQ(::symlink(sock.c_str(), (out_dir_ + "/to-sock.pdf").c_str()), 0);
  // A reader holds the pipe open, so that a write into it would go through instead of waiting.
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  struct Case {
    std::string name;
    std::string what;
    std::string stays;  // what must still be there afterwards
    mode_t kind;
  };
  const std::vector<Case> cases = {
      {"fifo", "a named pipe", fifo, S_IFIFO},
      {"to-fifo.pdf", "a named pipe", fifo, S_IFIFO},
      {"sock", "a socket", sock, S_IFSOCK},
      {"to-sock.pdf", "a socket", sock, S_IFSOCK},
  };
  // The entries before the runs, compared after each case to show nothing was added or removed.
  const auto before = support::DirEntries(out_dir_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = out_dir_ + "/" + c.name;
    RunResult r = Run({"download-file", "F1", "--as", "bot", "--output-file", path, "--force"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(LastError(r),
              "open download output file: " + path + " is " + c.what + ", not a regular file");
    EXPECT_EQ(support::FileKind(c.stays), c.kind);
    EXPECT_EQ(support::DirEntries(out_dir_), before);
  }
  char buf[64];
  // read returning 0 means no bytes are queued and no writer holds the pipe open.
  EXPECT_EQ(::read(reader, buf, sizeof buf), 0) << "nothing went into the pipe";
  ::close(reader);
  EXPECT_TRUE(platform_.Requests().empty());
}

// A write that fails part way (the file size limit here) fails the command and leaves what was
// there before: nothing new, or the old content under --force.
TEST_F(FilesE2E, DownloadWriteFailureKeepsTheOldState) {
  // A 64 KiB body, far past the 512-byte limit, so the write fails part way.
  platform_.Route("GET", kFiles + "F1", {.stream_bytes = 64 << 10});
  const std::string out = out_dir_ + "/c.pdf";
  // Run under a limit of 512 bytes per file, its signal ignored so that a write past it fails
  // with an error instead of ending the program.
  auto limited = [&](std::vector<std::string> extra) {
    // In `sh -c`, the first argument after the script is $0, so exec "$0" "$@" runs the binary
    // with the remaining arguments under the limit.
    const std::string script = "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$@\"";
    std::vector<std::string> args = {"-c", script, TOLVANE_BINARY, "contract", "download-file"};
    args.insert(args.end(), {"F1", "--as", "bot", "--output-file", out});
    args.insert(args.end(), extra.begin(), extra.end());
    return RunBinary("/bin/sh", args, env_.vars(), "", 0);
  };
  RunResult r = limited({});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out, "");
  // The error is matched as a substring of the last error.
  EXPECT_NE(LastError(r).find("write " + out + ": file too large"), std::string::npos) << r.err;
  // The failed new file leaves an empty directory.
  EXPECT_TRUE(support::DirEntries(out_dir_).empty());

  WriteFile(out, "old", 0640);
  r = limited({"--force"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(LastError(r).find("write " + out + ": file too large"), std::string::npos) << r.err;
  EXPECT_EQ(support::ReadFileText(out), "old");
  EXPECT_EQ(support::DirEntries(out_dir_), std::vector<std::string>{"c.pdf"});
}

TEST_F(FilesE2E, FailedDownloadLeavesNothingBehind) {
  std::string out = out_dir_ + "/c.pdf";
  // A 404 with a body, and a stream that is cut after some bytes have arrived.
  std::vector<ScriptedResponse> failures = {
      {.status = 404, .body = R"({"code":404})"},
      {.stream_bytes = 4 << 20, .cut_after_bytes = true},
  };
  for (const ScriptedResponse& failure : failures) {
    platform_.Route("GET", kFiles + "F1", failure);
    RunResult r = Run({"download-file", "F1", "--as", "bot", "--output-file", out});
    // status is printed only as a label for the case that failed.
    EXPECT_EQ(r.exit_code, 1) << failure.status;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(support::DirEntries(out_dir_).empty()) << failure.status;

    WriteFile(out, "old", 0640);
    r = Run({"download-file", "F1", "--as", "bot", "--output-file", out, "--force"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(support::ReadFileText(out), "old");
    EXPECT_EQ(support::FileMode(out), 0640u);
    EXPECT_EQ(support::DirEntries(out_dir_), std::vector<std::string>{"c.pdf"});
    ::unlink(out.c_str());
  }
}

// Ctrl-C, a kill or a closed terminal while the body streams in: the program ends by that
// signal, and the directory is as it was: no partial new file, no hidden temporary beside an
// old one, the old one whole. A file someone else put in the new file's place meanwhile is
// theirs and stays.
TEST_F(FilesE2E, DownloadStoppedBySignalLeavesTheDirectoryAsItWas) {
  const std::string head = "%PDF-1.7 first part";
  // The head is sent at once and the rest slowly, so the download is still in progress when the
  // signal comes.
  platform_.Route("GET", kFiles + "F1", {.body = head, .slow_fill = "more"});
  const std::string out = out_dir_ + "/c.pdf";
  // The bytes arrived in the file being written: the hidden temporary, or the new file itself.
  auto written = [&] {
    for (const std::string& name : support::DirEntries(out_dir_)) {
      if (support::ReadFileText(out_dir_ + "/" + name).starts_with(head)) return true;
    }
    return false;
  };
  struct Case {
    const char* name;
    bool old_file;         // c.pdf is there before, and is what the download replaces
    bool taken_meanwhile;  // another program puts its own c.pdf in the new file's place
  };
  const Case cases[] = {
      {"over an old file", true, false},
      {"a new file", false, false},
      {"a new file whose name is taken meanwhile", false, true},
  };
  // Every signal is combined with every case, nine runs in all.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(::strsignal(sig)) + ", " + c.name);
      // Empties the directory before each run, so leftovers from the previous one cannot satisfy
      // the checks.
      for (const std::string& name : support::DirEntries(out_dir_))
        ::unlink((out_dir_ + "/" + name).c_str());
      if (c.old_file) WriteFile(out, "old", 0640);
      // Process runs the binary in the background, so the test can watch the directory and then
      // signal it.
      Process download(
          {"contract", "download-file", "F1", "--as", "bot", "--output-file", out, "--force"},
          env_.vars());
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!written() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ASSERT_TRUE(written()) << "the download never began";
      if (c.taken_meanwhile) {
        // The program still holds its file open, so the new one cannot get its inode back.
        ASSERT_EQ(::unlink(out.c_str()), 0);
        WriteFile(out, "another program's file", 0640);
      }
      download.Signal(sig);
      RunResult r = download.Wait();
      // A stop by signal is reported as 128 plus the signal number, for example 130 for SIGINT on
      // Linux.
      EXPECT_EQ(r.exit_code, 128 + sig) << r.err;
      EXPECT_EQ(r.out, "");
      if (c.old_file) {
        EXPECT_EQ(support::DirEntries(out_dir_), std::vector<std::string>{"c.pdf"});
        EXPECT_EQ(support::ReadFileText(out), "old");
        EXPECT_EQ(support::FileMode(out), 0640u);
      } else if (c.taken_meanwhile) {
        EXPECT_EQ(support::DirEntries(out_dir_), std::vector<std::string>{"c.pdf"});
        EXPECT_EQ(support::ReadFileText(out), "another program's file");
      } else {
        EXPECT_TRUE(support::DirEntries(out_dir_).empty());
      }
    }
  }
}

// A stop that lands on the download's own file calls: right as the new file is created, right
// as the replacement of an old one is created, right as that replacement is renamed over it.
// Each leaves the directory whole, with no empty or hidden file behind.
TEST_F(FilesE2E, DownloadStoppedAtItsFileCallsLeavesTheDirectoryWhole) {
  const std::string content = "%PDF-1.7 the whole file";
  platform_.Route("GET", kFiles + "F1", {.body = content});
  const std::string out = out_dir_ + "/c.pdf";
  const std::vector<std::string> args = {"contract", "download-file", "F1", "--as",
                                         "bot",      "--output-file", out,  "--force"};
  struct Case {
    std::string call;  // the first call whose name begins so
    std::string path;  // and that names this path; empty: any
    bool after;
    std::string old;   // what c.pdf holds before; empty: nothing is there
    std::string left;  // what c.pdf holds after the stop; empty: nothing is there
  };
  // A stop right after the new file is opened leaves no file. A stop after the temporary is made,
  // or before the rename, leaves the old file. A stop after the rename leaves the new content.
  const std::vector<Case> cases = {
      {"open", out, /*after=*/true, "", ""},
      {"mkostemp", "", /*after=*/true, "old", "old"},
      {"rename", out, /*after=*/false, "old", "old"},
      {"rename", out, /*after=*/true, "old", content},
  };
  auto prepare = [&](const Case& c) {
    for (const std::string& name : support::DirEntries(out_dir_))
      ::unlink((out_dir_ + "/" + name).c_str());
    if (!c.old.empty()) WriteFile(out, c.old, 0640);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.after ? "after " : "before ") + c.call +
                 (c.old.empty() ? "" : ", over a file"));
    prepare(c);
    // A first full run lists the file calls in order. Its effect on the directory is undone by the
    // second prepare before the stopped run.
    const std::vector<FileCall> calls = CountFileCalls(TOLVANE_BINARY, args, env_.vars(), out_dir_);
    auto it = std::find_if(calls.begin(), calls.end(), [&](const FileCall& call) {
      return call.call.starts_with(c.call) && (c.path.empty() || call.path == c.path);
    });
    ASSERT_NE(it, calls.end()) << "no such call";
    prepare(c);
    RunResult r = RunStoppedAt(TOLVANE_BINARY, args, env_.vars(), out_dir_,
                               static_cast<std::size_t>(it - calls.begin()) + 1, c.after, SIGINT);
    EXPECT_EQ(r.exit_code, 128 + SIGINT) << r.err;
    EXPECT_EQ(r.out, "");
    if (c.left.empty()) {
      EXPECT_TRUE(support::DirEntries(out_dir_).empty());
    } else {
      EXPECT_EQ(support::DirEntries(out_dir_), std::vector<std::string>{"c.pdf"});
      EXPECT_EQ(support::ReadFileText(out), c.left);
    }
  }
}

// A stop after the whole file is in place, while the closing line waits for room on a full
// pipe: the command is stopped, and the finished file stays.
TEST_F(FilesE2E, DownloadStoppedWhileItsClosingLineWaitsKeepsTheFile) {
  const std::string content = "%PDF-1.7 the whole file";
  platform_.Route("GET", kFiles + "F1", {.body = content});
  const std::string out = out_dir_ + "/c.pdf";
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over an old file" : "a new file");
    for (const std::string& name : support::DirEntries(out_dir_))
      ::unlink((out_dir_ + "/" + name).c_str());
    if (existing) WriteFile(out, "old", 0640);
    // The whole file is written before the closing line blocks on the full pipe, and the stop
    // comes while it is blocked there.
    int status = RunOnAFullPipe(
        {"contract", "download-file", "F1", "--as", "bot", "--output-file", out, "--force"},
        env_.vars(), dir_.Join("stderr"), SIGINT);
    // Checked on the raw wait status: the program must have died by SIGINT itself.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT)
        << "wait status " << status << "; " << support::ReadFileText(dir_.Join("stderr"));
    EXPECT_EQ(support::DirEntries(out_dir_), std::vector<std::string>{"c.pdf"});
    EXPECT_EQ(support::ReadFileText(out), content);
  }
}

TEST_F(FilesE2E, DownloadChecksFailBeforeAnyFileOrRequest) {
  std::string out = out_dir_ + "/c.pdf";
  const std::string usage = "usage: tolvane contract download-file <file-id> [flags]";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The bot-only check quotes the untrimmed id, as "F 1 " shows. An id that is blank after
  // trimming is refused only once --as bot passes that check. A missing parent directory fails
  // when the output file is opened.
  std::vector<Case> cases = {
      {{}, usage},
      {{"a", "b"}, usage},
      {{"F1", "--file", "x"}, "unknown flag \"--file\""},
      {{"F1", "--input-file", "x", "--output-file", out},
       "contract download-file does not accept --input-file or --data"},
      {{"F1", "--output-file", out},
       "open platform path \"/open-apis/contract/v1/files/F1\" only "
       "supports --as bot"},
      {{"F 1 ", "--as", "user", "--output-file", out},
       "open platform path \"/open-apis/contract/v1/files/F 1 \" only supports --as bot"},
      {{"  ", "--as", "bot", "--output-file", out}, "file id is required"},
      {{"F1", "--as", "bot", "--output-file", out_dir_ + "/no/such/dir"},
       "open download output file: open " + out_dir_ + "/no/such/dir: no such file or directory"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"download-file"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.exit_code, 1) << c.error;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(LastError(r), c.error);
  }
  // None of the cases created a file or sent a request.
  EXPECT_TRUE(support::DirEntries(out_dir_).empty());
  EXPECT_TRUE(platform_.Requests().empty());
}

TEST_F(FilesE2E, DownloadAsksTheSaveDialog) {
  platform_.Route("GET", kFiles + "F1", {.body = "content"});
  std::string out = out_dir_ + "/chosen.pdf";
  // The fake dialog prints the chosen path with a space on each side, which the command trims.
  std::string args_file = FakeZenity("echo ' " + out + " '");
  RunResult r = Run({"download-file", " F1 ", "--as", "bot"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Downloaded file to " + out + "\n");
  EXPECT_EQ(support::ReadFileText(out), "content");
  // The dialog is asked to save with an overwrite confirmation, and it is given the trimmed file
  // id as the suggested name.
  EXPECT_EQ(support::ReadFileText(args_file),
            "--file-selection\n--save\n--confirm-overwrite\n--filename=F1\n");
  // What the dialog writes to stderr does not show up in the command's stderr.
  EXPECT_EQ(r.err.find("Gtk-WARNING"), std::string::npos);
}

TEST_F(FilesE2E, SaveDialogFailures) {
  struct Case {
    std::string script;  // empty: no zenity on PATH
    std::string error;
  };
  // A failing dialog, a whitespace-only answer that counts as an empty path, and no zenity at all.
  std::vector<Case> cases = {
      {"exit 1", kDialogFailed + ": exited with status 1"},
      {"printf ' \\n\\t'", kDialogFailed + ": save dialog returned empty path"},
      {"", kDialogFailed + ": no executable \"zenity\" in PATH"},
  };
  for (const Case& c : cases) {
    if (c.script.empty()) {
      // empty-bin is never created, so the PATH lookup finds nothing.
      env_.vars()["PATH"] = dir_.Join("empty-bin");
    } else {
      FakeZenity(c.script);
    }
    RunResult r = Run({"download-file", "F1", "--as", "bot"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(LastError(r), c.error);
  }
  // All dialog failures come before the request.
  EXPECT_TRUE(platform_.Requests().empty());
}

}  // namespace
}  // namespace tolvane::e2e
