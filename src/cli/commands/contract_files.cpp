// contract upload-file and contract download-file: moving contract files between the local disk
// and the platform without holding a whole file in memory.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/files.h"
#include "base/http.h"
#include "base/io.h"
#include "base/json.h"
#include "base/secret.h"
#include "base/stop_signals.h"
#include "base/text.h"
#include "cli/app.h"
#include "cli/commands/contract.h"

namespace tolvane::cli {

namespace {

constexpr std::int64_t kMaxUploadBytes = 209'715'200;  // 200 MiB, inclusive
constexpr const char* kUploadPath = "/open-apis/contract/v1/files/upload";
constexpr const char* kFilesPath = "/open-apis/contract/v1/files/";
constexpr const char* kSavePathFailed =
    "select save path failed; pass --output-file <path> in non-GUI environments";

base::Error openDownloadError(std::string_view path, int err) {
  return base::Error::Wrap("open download output file", base::Error::System("open", path, err));
}

// The checks an upload file passes, on whatever information we have of it.
base::Status checkUploadFileInfo(const std::string& path, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) {
    return base::Fail(base::Errorf("upload file {} must be a regular file", base::Quote(path)));
  }
  if (st.st_size > kMaxUploadBytes) {
    return base::Fail(base::Errorf("upload file {} size {} bytes must be <= 200MB",
                                   base::Quote(path), static_cast<std::int64_t>(st.st_size)));
  }
  return {};
}

// A file that contract download-file writes into.
//
// Nothing that looks like a download is left behind unless the whole body arrived: a file this
// command created is removed again on failure (only while it is still the same file), and an
// existing regular file given with --force is replaced only after a complete download, by a new
// file in its directory that takes its permissions. Anything else given with --force (a pipe,
// a socket, a device) is refused by its kind, never opened. Until Commit succeeds, destruction
// counts as failure.
class downloadFile : public base::Writer {
 public:
  static base::Result<std::unique_ptr<downloadFile>> Open(const std::string& path, bool force);

  ~downloadFile() override { Abort(); }
  downloadFile(const downloadFile&) = delete;
  downloadFile& operator=(const downloadFile&) = delete;

  base::Status Write(std::string_view data) override;
  // Closes the file, checking the close, and puts a replacement in place of the old file.
  base::Status Commit();

 private:
  downloadFile() = default;
  // Remembers which file fd_ is, so a failure removes that one and nothing else.
  base::Status Identify();
  void Abort();

  std::string path_;                               // what the user named; messages show it
  base::UniqueFd fd_;                              // a file created here
  std::unique_ptr<base::AtomicFile> replacement_;  // the new content of an existing file
  base::RemoveOnStop removal_;                     // fd_, while it is incomplete
  bool created_ = false;                           // fd_ was created here and goes away on failure
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool done_ = false;
};

struct downloadDestination {
  base::Writer* writer = nullptr;
  std::string path;                    // empty for standard output
  std::unique_ptr<downloadFile> file;  // null for standard output
};

base::Result<std::unique_ptr<downloadFile>> downloadFile::Open(const std::string& path,
                                                               bool force) {
  std::unique_ptr<downloadFile> f(new downloadFile());
  f->path_ = path;
  // Two rounds: the path may vanish between the exclusive create and the open of the old file.
  for (int round = 0; round < 2; ++round) {
    // A stop signal before the whole body arrived takes the file away again.
    f->fd_.reset(f->removal_.Create(path, [](char* p) {
      return ::open(p, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    }));
    if (f->fd_.valid()) {
      f->created_ = true;
      if (auto st = f->Identify(); !st) return base::Fail(st.error());
      return f;
    }
    if (errno != EEXIST) return base::Fail(openDownloadError(path, errno));
    if (!force) {
      return base::Fail(base::Errorf(
          "download output file {} already exists; pass --force to overwrite", base::Quote(path)));
    }
    // A symbolic link keeps pointing at the file it names; that file is what gets replaced, and
    // only when it is a regular file.
    auto target = base::ResolveReplaceableFile(path);
    if (!target) return base::Fail(base::Error::Wrap("open download output file", target.error()));
    // Opened for writing, not truncated: this checks that we may write it at all. Non-blocking,
    // so that a FIFO put in its place meanwhile cannot hang the open; what was opened is checked
    // again.
    base::UniqueFd old(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!old.valid()) {
      if (errno == ENOENT && round == 0) continue;
      return base::Fail(openDownloadError(path, errno));
    }
    struct stat st;
    if (::fstat(old.get(), &st) != 0) return base::Fail(openDownloadError(path, errno));
    if (auto kind = base::RequireRegular(path, st.st_mode); !kind) {
      return base::Fail(base::Error::Wrap("open download output file", kind.error()));
    }
    old.reset();

    auto replacement = base::AtomicFile::Create(*target);
    if (!replacement) {
      return base::Fail(base::Error::Wrap("open download output file", replacement.error()));
    }
    f->replacement_ = std::move(*replacement);
    // The old owner and group too, as far as we may give them (before the mode: a change of
    // owner clears set-id bits); otherwise a download run as root takes a user's file away.
    if (::fchown(f->replacement_->fd(), st.st_uid, st.st_gid) != 0 &&
        ::fchown(f->replacement_->fd(), static_cast<uid_t>(-1), st.st_gid) != 0) {
      // Not ours to give: the replacement stays with us, as a new file would.
    }
    if (auto mode = f->replacement_->Chmod(st.st_mode & 07777); !mode) {
      return base::Fail(base::Error::Wrap("open download output file", mode.error()));
    }
    return f;
  }
  return base::Fail(openDownloadError(path, ENOENT));
}

base::Status downloadFile::Identify() {
  struct stat st;
  if (::fstat(fd_.get(), &st) != 0) return base::Fail(openDownloadError(path_, errno));
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  return {};
}

base::Status downloadFile::Write(std::string_view data) {
  int fd = replacement_ ? replacement_->fd() : fd_.get();
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::Error::System("write", path_, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

base::Status downloadFile::Commit() {
  if (replacement_) {
    if (auto st = replacement_->Commit(/*sync=*/false); !st) {
      Abort();
      return base::Fail(base::Error::Wrap("replace download output file", st.error()));
    }
  } else if (int err = fd_.Close(); err != 0) {
    // Some file systems report a failed write only here.
    Abort();
    return base::Fail(
        base::Error::Wrap("close download output file", base::Error::System("close", path_, err)));
  }
  removal_.Release();
  done_ = true;
  return {};
}

void downloadFile::Abort() {
  if (done_) return;
  done_ = true;
  replacement_.reset();  // removes the uncommitted replacement
  fd_.reset();
  if (!created_) return;
  // Someone may have put another file there meanwhile; that one stays.
  struct stat st;
  if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) {
    ::unlink(path_.c_str());
  }
}

// Holds back the start of a download until the whole answer is known not to be a business
// error: the platform can answer a file request with status 200 and a JSON object whose non-zero
// "code" and "msg" say why there is no file, and such an answer must not become the file. Only
// what may still be such an object is held: a body that begins otherwise, or grows longer than
// any such object, passes on as it arrives.
class heldDownload : public base::Writer {
 public:
  explicit heldDownload(base::Writer* out) : out_(out) {}

  base::Status Write(std::string_view data) override {
    if (passed_) return out_->Write(data);
    held_.append(data);
    if (held_.size() <= kHeldBytes && mayBeAnObject()) return {};
    passed_ = true;
    return out_->Write(std::exchange(held_, std::string()));
  }

  // After the whole answer arrived: its business error, else what was held written on.
  base::Status Finish(const base::http::Headers& headers, const base::SecretMask& mask) {
    if (passed_) return {};
    passed_ = true;
    if (auto error = businessError(headers, mask)) return base::Fail(std::move(*error));
    return out_->Write(std::exchange(held_, std::string()));
  }

 private:
  // Business errors are small; a body past this is a file.
  static constexpr std::size_t kHeldBytes = 64 << 10;
  // How much of the error's message is shown.
  static constexpr std::size_t kMessageBytes = 4096;

  // Whether the body so far is white space, or begins as a JSON object does.
  bool mayBeAnObject() const {
    const std::size_t first = held_.find_first_not_of(" \t\r\n");
    return first == std::string::npos || held_[first] == '{';
  }

  std::optional<base::Error> businessError(const base::http::Headers& headers,
                                           const base::SecretMask& mask) const {
    const std::string type = headers.Get("Content-Type");
    const std::string media =
        base::AsciiLower(base::TrimSpace(std::string_view(type).substr(0, type.find(';'))));
    if (media != "application/json" && !media.ends_with("+json")) return std::nullopt;
    auto value = base::json::Parse(held_);
    if (!value || !value->is_object()) return std::nullopt;
    std::int64_t code = 0;
    if (!base::json::ReadField(value->as_object(), "code", code) || code == 0) return std::nullopt;
    std::string msg;
    (void)base::json::ReadField(value->as_object(), "msg", msg);
    std::string text = base::http::ErrorBodyText(msg, kMessageBytes, mask);
    if (text.empty()) text = "unknown error";
    return base::Errorf("download contract file failed with code {}: {}", code, text);
  }

  base::Writer* out_;
  std::string held_;
  bool passed_ = false;
};

base::Result<struct stat> validateContractUploadFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    return base::Fail(
        base::Error::Wrap("stat upload file", base::Error::System("stat", path, errno)));
  }
  if (auto ok = checkUploadFileInfo(path, st); !ok) return base::Fail(ok.error());
  return st;
}

// Where the download goes: standard output with --raw, else the --output-file or the path chosen
// in the save dialog.
base::Result<downloadDestination> contractDownloadWriter(App& app, const std::string& file_id,
                                                         const std::string& output_file, bool raw,
                                                         bool force) {
  downloadDestination dest;
  if (raw) {
    dest.writer = &app.out();
    return dest;
  }
  std::string path(base::TrimSpace(output_file));
  if (path.empty()) {
    auto chosen = app.save_file_dialog()(file_id);
    if (!chosen) return base::Fail(base::Error::Wrap(kSavePathFailed, chosen.error()));
    path = std::string(base::TrimSpace(*chosen));
    if (path.empty()) return base::Fail(kSavePathFailed);
  }
  auto file = downloadFile::Open(path, force);
  if (!file) return base::Fail(file.error());
  dest.writer = file->get();
  dest.path = std::move(path);
  dest.file = std::move(*file);
  return dest;
}

}  // namespace

base::Status runContractDownloadFile(App& app, const Args& args) {
  auto parsed =
      parseArgs(args, structuredValueFlags({"--output-file"}), commonBoolFlags({"--force"}));
  if (!parsed) return base::Fail(parsed.error());
  if (parsed->positionals.size() != 1) {
    return base::Fail(std::string("usage: ") + kContractDownloadFileUsage);
  }
  commandOptions options = parseCommandOptions(*parsed);
  if (auto st = rejectRawBody("contract download-file", options); !st) return st;
  const std::string& file_id = parsed->positionals[0];
  auto target = openPlatformClientAndContextForOptions(app, options, kFilesPath + file_id,
                                                       openplatform::kPolicyBotOnly);
  if (!target) return base::Fail(target.error());
  // The service refuses such an id too, but only after a dialog was answered and a file made.
  if (auto id = openplatform::PathSegment("file id", file_id); !id) return base::Fail(id.error());

  auto dest =
      contractDownloadWriter(app, std::string(base::TrimSpace(file_id)),
                             parsed->String("--output-file"), options.Raw, parsed->Bool("--force"));
  if (!dest) return base::Fail(dest.error());
  // From here on dest.file removes what it created unless it is committed.
  heldDownload held(dest->writer);
  auto result = contract::NewService(target->client).DownloadFile(target->context, file_id, &held);
  if (!result.ok()) return base::Fail(*result.error);
  const base::http::Headers no_headers;
  const base::http::Headers& headers =
      result.response.Header ? *result.response.Header : no_headers;
  if (auto st = held.Finish(headers, *app.logger().secrets().Mask()); !st) return st;
  if (dest->file) {
    if (auto st = dest->file->Commit(); !st) return st;
  }
  if (!options.Raw) (void)app.out().Write("Downloaded file to " + dest->path + "\n");
  return {};
}

base::Status runContractUploadFile(App& app, const Args& args) {
  auto parsed = parseArgs(args, structuredValueFlags({"--file", "--file-type", "--file-name"}),
                          commonBoolFlags());
  if (!parsed) return base::Fail(parsed.error());
  if (!parsed->positionals.empty()) {
    return base::Fail(std::string("usage: ") + kContractUploadFileUsage);
  }
  commandOptions options = parseCommandOptions(*parsed);
  if (!options.InputFile.empty() || !options.Data.empty()) {
    return base::Fail(
        "contract upload-file does not accept --input-file or --data; use --file for binary "
        "upload");
  }
  std::string path(base::TrimSpace(parsed->String("--file")));
  if (path.empty()) return base::Fail("--file is required");
  std::string file_type(base::TrimSpace(parsed->String("--file-type")));
  if (file_type.empty()) return base::Fail("--file-type is required");
  std::string file_name(base::TrimSpace(parsed->String("--file-name")));
  if (file_name.empty()) {
    // Taken as it stands: the records show it so, and the service trims what it sends.
    std::size_t slash = path.rfind('/');
    file_name = slash == std::string::npos ? path : path.substr(slash + 1);
  }
  if (base::TrimSpace(file_name).empty()) return base::Fail("--file-name must not be empty");
  auto info = validateContractUploadFile(path);
  if (!info) return base::Fail(info.error());
  if (auto st = checkOutputFormat(options); !st) return st;

  std::string shown_profile = shownProfile(options.Profile);
  std::string shown_identity = shownIdentity(options.Identity);
  app.logger().Info("contract upload-file command started",
                    {{"profile", shown_profile},
                     {"identity", shown_identity},
                     {"file_name", file_name},
                     {"file_type", file_type},
                     {"size_bytes", static_cast<std::int64_t>(info->st_size)}});

  auto target =
      openPlatformClientAndContextForOptions(app, options, kUploadPath, openplatform::kPolicyAny);
  if (!target) {
    app.logger().Error("contract upload-file context failed", {{"profile", shown_profile},
                                                               {"identity", shown_identity},
                                                               {"file_name", file_name},
                                                               {"file_type", file_type},
                                                               {"error", target.error().text()}});
    return base::Fail(target.error());
  }
  const std::string& profile = target->context.Profile.Name;
  const std::string& identity = target->context.Identity;
  // The record names what went wrong with the open itself; the command's error says where.
  auto open_failed = [&](base::Error error, bool wrap = true) {
    app.logger().Error("open contract upload file failed", {{"profile", profile},
                                                            {"identity", identity},
                                                            {"file_name", file_name},
                                                            {"file_type", file_type},
                                                            {"error", error.text()}});
    if (!wrap) return base::Fail(std::move(error));
    return base::Fail(base::Error::Wrap("open upload file", std::move(error)));
  };

  // Non-blocking so that a pipe swapped in for the checked file cannot hang the open; the
  // checks are then repeated on what was actually opened.
  base::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) {
    return open_failed(base::Error::System("open", path, errno));
  }
  struct stat opened;
  if (::fstat(file.get(), &opened) != 0) {
    return open_failed(base::Error::System("fstat", path, errno));
  }
  if (auto ok = checkUploadFileInfo(path, opened); !ok) return open_failed(ok.error(), false);
  int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return open_failed(base::Error::System("fcntl", path, errno));
  }

  base::FdReader reader(file.get());
  auto result = contract::NewService(target->client)
                    .UploadFile(target->context, contract::UploadFileInput{
                                                     file_name, file_type, &reader,
                                                     static_cast<std::uint64_t>(opened.st_size)});
  if (!result.ok()) {
    app.logger().Error("contract upload-file request failed", {{"profile", profile},
                                                               {"identity", identity},
                                                               {"file_name", file_name},
                                                               {"file_type", file_type},
                                                               {"error", result.error->text()}});
    return base::Fail(*result.error);
  }
  app.logger().Info("contract upload-file command completed", {{"profile", profile},
                                                               {"identity", identity},
                                                               {"file_name", file_name},
                                                               {"file_type", file_type}});
  return renderOpenPlatformResponse(app, options, result.response);
}

}  // namespace tolvane::cli
