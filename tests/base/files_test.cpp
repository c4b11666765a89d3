#include "base/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace tolvane::base {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override { old_umask_ = ::umask(022); }
  void TearDown() override { ::umask(old_umask_); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  static mode_t Mode(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  static void Put(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
  }

  std::vector<std::string> Entries(const std::string& dir) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  support::TempDir temp_;
  const std::string& dir_ = temp_.path();
  mode_t old_umask_ = 0;
};

TEST_F(FilesTest, ReadFile) {
  std::string data("a\0b\n", 4);
  data += std::string(200 * 1024, 'x');  // larger than one read
  Put(Path("f"), data);
  auto got = ReadFile(Path("f"));
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, data);

  Put(Path("empty"), "");
  EXPECT_EQ(ReadFile(Path("empty")).value(), "");

  auto missing = ReadFile(Path("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "open " + Path("missing") + ": no such file or directory");
  EXPECT_TRUE(missing.error().IsNotExist());

  auto dir = ReadFile(dir_);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().text(), "read " + dir_ + ": is a directory");
  EXPECT_FALSE(dir.error().IsNotExist());
}

TEST_F(FilesTest, ReadRegularFileRefusesOtherKinds) {
  Put(Path("f"), "content");
  fs::create_symlink("f", Path("link"));
  ASSERT_TRUE(support::MakeFifo(Path("fifo")));
  fs::create_symlink(Path("fifo"), Path("link-to-fifo"));
  ASSERT_TRUE(support::MakeUnixSocket(Path("sock")));
  fs::create_symlink("sock", Path("link-to-sock"));
  fs::create_directory(Path("dir"));
  struct Case {
    std::string path;
    std::string want;  // content, or the error
    bool ok;
  };
  const std::vector<Case> cases = {
      {Path("f"), "content", true},
      {Path("link"), "content", true},
      // None of these is opened for reading: a FIFO would block, /dev/zero never end.
      {Path("fifo"), Path("fifo") + " is a named pipe, not a regular file", false},
      {Path("link-to-fifo"), Path("link-to-fifo") + " is a named pipe, not a regular file", false},
      {Path("sock"), Path("sock") + " is a socket, not a regular file", false},
      {Path("link-to-sock"), Path("link-to-sock") + " is a socket, not a regular file", false},
      {"/dev/zero", "/dev/zero is a character device, not a regular file", false},
      {Path("dir"), Path("dir") + " is a directory, not a regular file", false},
      {Path("missing"), "open " + Path("missing") + ": no such file or directory", false},
  };
  for (const Case& c : cases) {
    auto got = ReadRegularFile(c.path);
    if (c.ok) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got) << c.path;
      EXPECT_EQ(got.error().text(), c.want);
    }
  }
  EXPECT_TRUE(ReadRegularFile(Path("missing")).error().IsNotExist());
}

TEST_F(FilesTest, ReadFileLimited) {
  const std::size_t limit = 100 * 1024;
  Put(Path("at"), std::string(limit, 'a'));
  Put(Path("over"), std::string(limit + 1, 'o'));
  EXPECT_EQ(ReadFileLimited(Path("at"), limit).value(), std::string(limit, 'a'));
  EXPECT_EQ(ReadFileLimited(Path("over"), limit).error().text(),
            Path("over") + " is larger than 102400 bytes");
  EXPECT_EQ(ReadFileLimited("/dev/zero", 3 << 20).error().text(), "/dev/zero is larger than 3 MiB");
  EXPECT_TRUE(ReadFileLimited(Path("missing"), limit).error().IsNotExist());

  // A pipe has no size to look at: it is read until the end or the limit.
  for (std::size_t size : {limit, limit + 1}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([fd = fds[1], size] {
      std::string data(size, 'p');
      for (std::size_t off = 0; off < data.size();) {
        ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
    auto got = ReadFileLimited("/dev/fd/" + std::to_string(fds[0]), limit);
    ::close(fds[0]);
    writer.join();
    if (size == limit) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(got->size(), limit);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(),
                "/dev/fd/" + std::to_string(fds[0]) + " is larger than 102400 bytes");
    }
  }
}

TEST_F(FilesTest, WriteFileAtomicThroughLinks) {
  // A dotfile repository elsewhere, linked into the configuration directory in several ways.
  fs::create_directories(Path("repo/sub"));
  fs::create_directories(Path("conf"));
  fs::create_directories(Path("deep/a/b"));
  fs::create_symlink("deep/a/b", Path("x"));  // a linked directory on the way
  Put(Path("repo/sub/abs.json"), "old");
  Put(Path("repo/sub/rel.json"), "old");
  Put(Path("repo/sub/chain.json"), "old");
  Put(Path("deep/a/via-dir.json"), "old");
  ASSERT_EQ(::chmod(Path("repo/sub/abs.json").c_str(), 0644), 0);
  fs::create_symlink(Path("repo/sub/abs.json"), Path("conf/abs.json"));
  fs::create_symlink("../repo/sub/rel.json", Path("conf/rel.json"));
  fs::create_symlink("../repo/sub/chain.json", Path("conf/chain-2"));
  fs::create_symlink("chain-2", Path("conf/chain.json"));
  // ".." after the linked directory climbs from where the link leads (deep/a), as the kernel
  // takes it, not from where the link stands.
  fs::create_symlink("../x/../via-dir.json", Path("conf/via-dir.json"));
  fs::create_symlink("../repo/sub/new.json", Path("conf/dangling.json"));
  struct Case {
    std::string link, target;
  };
  const std::vector<Case> cases = {
      {"conf/abs.json", "repo/sub/abs.json"},      {"conf/rel.json", "repo/sub/rel.json"},
      {"conf/chain.json", "repo/sub/chain.json"},  {"conf/via-dir.json", "deep/a/via-dir.json"},
      {"conf/dangling.json", "repo/sub/new.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    auto st = WriteFileAtomic(Path(c.link), "new");
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_TRUE(fs::is_symlink(Path(c.link)));
    EXPECT_EQ(ReadFile(Path(c.link)).value(), "new");
    EXPECT_EQ(ReadFile(Path(c.target)).value(), "new");
    EXPECT_EQ(Mode(Path(c.target)), 0600);
  }
  // No temporary file is left in either directory.
  EXPECT_EQ(Entries(Path("repo/sub")),
            (std::vector<std::string>{"abs.json", "chain.json", "new.json", "rel.json"}));
  EXPECT_EQ(Entries(Path("deep/a")), (std::vector<std::string>{"b", "via-dir.json"}));
  EXPECT_EQ(Entries(Path("conf")),
            (std::vector<std::string>{"abs.json", "chain-2", "chain.json", "dangling.json",
                                      "rel.json", "via-dir.json"}));

  fs::create_symlink("loop-b", Path("conf/loop-a"));
  fs::create_symlink("loop-a", Path("conf/loop-b"));
  auto loop = WriteFileAtomic(Path("conf/loop-a"), "x");
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().text(),
            "open " + Path("conf/loop-a") + ": too many levels of symbolic links");
}

TEST_F(FilesTest, WriteFileAtomicModeIgnoresUmask) {
  struct Case {
    mode_t umask;
    mode_t mode;
  };
  for (const Case& c : {Case{0, 0600}, Case{077, 0644}, Case{022, 0600}}) {
    ::umask(c.umask);
    std::string path = Path("new-" + std::to_string(c.umask));
    ASSERT_TRUE(WriteFileAtomic(path, "{}\n", c.mode));
    EXPECT_EQ(Mode(path), c.mode) << std::oct << c.umask;
    EXPECT_EQ(ReadFile(path).value(), "{}\n");
  }
}

TEST_F(FilesTest, WriteFileAtomicReplacesAndTightens) {
  ::umask(0);
  std::string path = Path("config.json");
  Put(path, "old content that is longer than the new one");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_TRUE(WriteFileAtomic(path, "new"));
  EXPECT_EQ(ReadFile(path).value(), "new");
  EXPECT_EQ(Mode(path), 0600);
  // No temporary file is left beside it.
  EXPECT_EQ(Entries(dir_), std::vector<std::string>{"config.json"});
}

TEST_F(FilesTest, WriteFileAtomicFailuresLeaveNothing) {
  auto no_dir = WriteFileAtomic(Path("missing/x"), "data");
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().text(), "open " + Path("missing/x") + ": no such file or directory");
  EXPECT_TRUE(Entries(dir_).empty());
}

// Whatever stands where a write lands, directly or at the end of a chain of links, is replaced
// only when it is a regular file: a pipe, a socket or a directory (or a device) stays as it is.
TEST_F(FilesTest, WriteFileAtomicRefusesWhatIsNotARegularFile) {
  ASSERT_TRUE(support::MakeFifo(Path("fifo")));
  ASSERT_TRUE(support::MakeUnixSocket(Path("sock")));
  ASSERT_TRUE(MkdirAll(Path("dir"), 0755));
  fs::create_symlink("fifo", Path("link-to-fifo"));
  fs::create_symlink(Path("sock"), Path("link-to-sock"));
  fs::create_symlink("link-to-fifo", Path("chain-to-fifo"));
  fs::create_symlink("dir", Path("link-to-dir"));
  struct Case {
    std::string path;
    std::string end;  // what stands at the end of the links
    mode_t kind;
    std::string what;
  };
  const std::vector<Case> cases = {
      {"fifo", "fifo", S_IFIFO, "a named pipe"},
      {"link-to-fifo", "fifo", S_IFIFO, "a named pipe"},
      {"chain-to-fifo", "fifo", S_IFIFO, "a named pipe"},
      {"sock", "sock", S_IFSOCK, "a socket"},
      {"link-to-sock", "sock", S_IFSOCK, "a socket"},
      {"dir", "dir", S_IFDIR, "a directory"},
      {"link-to-dir", "dir", S_IFDIR, "a directory"},
  };
  const auto before = Entries(dir_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string want = Path(c.path) + " is " + c.what + ", not a regular file";
    auto resolved = ResolveReplaceableFile(Path(c.path));
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().text(), want);
    auto st = WriteFileAtomic(Path(c.path), "data");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), want);
    EXPECT_EQ(support::FileKind(Path(c.end)), c.kind);
  }
  // No temporary file was made beside any of them, and the links are as they were.
  EXPECT_EQ(Entries(dir_), before);
  EXPECT_TRUE(Entries(Path("dir")).empty());
  EXPECT_EQ(fs::read_symlink(Path("chain-to-fifo")), "link-to-fifo");

  // A regular file, a dangling link and nothing at all are written.
  Put(Path("f"), "old");
  fs::create_symlink("new", Path("dangling"));
  for (const char* name : {"f", "dangling", "absent"}) {
    SCOPED_TRACE(name);
    auto resolved = ResolveReplaceableFile(Path(name));
    ASSERT_TRUE(resolved) << resolved.error().text();
    ASSERT_TRUE(WriteFileAtomic(Path(name), "data"));
    EXPECT_EQ(ReadFile(Path(name)).value(), "data");
  }
}

// A pipe put in the target's place while the new content was being written is not replaced
// either: the check is made again right before the rename.
TEST_F(FilesTest, AtomicFileCommitRefusesATargetReplacedMeanwhile) {
  for (bool socket : {false, true}) {
    SCOPED_TRACE(socket ? "socket" : "fifo");
    const std::string path = Path("target");
    Put(path, "old");
    auto f = AtomicFile::Create(path);
    ASSERT_TRUE(f) << f.error().text();
    ASSERT_TRUE((*f)->Write("new"));
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_TRUE(socket ? support::MakeUnixSocket(path) : support::MakeFifo(path));
    auto st = (*f)->Commit(/*sync=*/false);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(),
              path + " is " + (socket ? "a socket" : "a named pipe") + ", not a regular file");
    f->reset();
    EXPECT_EQ(support::FileKind(path), socket ? S_IFSOCK : S_IFIFO);
    EXPECT_EQ(Entries(dir_), std::vector<std::string>{"target"}) << "the temporary file is gone";
    ASSERT_EQ(::unlink(path.c_str()), 0);
  }
}

TEST_F(FilesTest, WriteFileAtomicRelativePath) {
  auto cwd = fs::current_path();
  fs::current_path(dir_);
  auto st = WriteFileAtomic("rel.txt", "x");
  fs::current_path(cwd);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(ReadFile(Path("rel.txt")).value(), "x");
}

TEST_F(FilesTest, AtomicFileReplacesOnlyOnCommit) {
  std::string path = Path("target");
  Put(path, "old");
  {
    auto f = AtomicFile::Create(path);
    ASSERT_TRUE(f) << f.error().text();
    ASSERT_TRUE((*f)->Write("new "));
    ASSERT_TRUE((*f)->Write("content"));
    // Until the commit the target keeps its content and a hidden file holds the new one.
    EXPECT_EQ(ReadFile(path).value(), "old");
    EXPECT_EQ(Entries(dir_).size(), 2u);
  }
  // Dropped uncommitted: the old content stays and nothing else is left.
  EXPECT_EQ(ReadFile(path).value(), "old");
  EXPECT_EQ(Entries(dir_), std::vector<std::string>{"target"});

  auto f = AtomicFile::Create(path);
  ASSERT_TRUE(f);
  ASSERT_TRUE((*f)->Write("new"));
  ASSERT_TRUE((*f)->Chmod(0640));
  ASSERT_TRUE((*f)->Commit(/*sync=*/false));
  f->reset();
  EXPECT_EQ(ReadFile(path).value(), "new");
  EXPECT_EQ(Mode(path), 0640);
  EXPECT_EQ(Entries(dir_), std::vector<std::string>{"target"});
}

TEST_F(FilesTest, UniqueFdClosesOnceAndKeepsErrno) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd read_end(fds[0]);
  {
    UniqueFd write_end(fds[1]);
    UniqueFd moved = std::move(write_end);
    EXPECT_FALSE(write_end.valid());
    errno = EACCES;
    moved.reset();
    EXPECT_EQ(errno, EACCES) << "the cleanup leaves errno alone";
  }
  // The write end is closed: the reader sees the end of the stream.
  char c;
  EXPECT_EQ(::read(read_end.get(), &c, 1), 0);
  EXPECT_EQ(read_end.Close(), 0);
  EXPECT_FALSE(read_end.valid());
  EXPECT_EQ(read_end.Close(), 0) << "closing twice is harmless";
  EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1) << "closed for real";
  UniqueFd released(::dup(1));
  int raw = released.release();
  EXPECT_FALSE(released.valid());
  EXPECT_EQ(::close(raw), 0) << "release gave the descriptor up without closing it";
}

TEST_F(FilesTest, FileLockIsCreated0600WhateverTheUmask) {
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    ::umask(mask);
    const std::string path = Path("lock-" + std::to_string(mask));
    {
      auto lock = FileLock::Acquire(path, Duration::zero());
      ASSERT_TRUE(lock) << lock.error().text();
      EXPECT_EQ(Mode(path), 0600) << std::oct << mask;
    }
    // Taken again once released, the file left in place for the next command.
    EXPECT_TRUE(FileLock::Acquire(path, Duration::zero()));
    EXPECT_EQ(Mode(path), 0600) << std::oct << mask;
  }
}

// Whoever holds the lock file (another command, or another open file in this process), the lock
// is refused until it lets go.
TEST_F(FilesTest, FileLockIsExclusiveUntilReleased) {
  const std::string path = Path("config.json.lock");
  const std::string held = path + " is still held by another tolvane command after 50ms; try again";
  {
    auto first = FileLock::Acquire(path, Duration::zero());
    ASSERT_TRUE(first) << first.error().text();
    auto second = FileLock::Acquire(path, std::chrono::milliseconds(50));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text(), held);
  }
  UniqueFd other(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(other.valid());
  ASSERT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0) << "released with the first lock";
  auto refused = FileLock::Acquire(path, std::chrono::milliseconds(50));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), held);
  other.reset();
  EXPECT_TRUE(FileLock::Acquire(path, std::chrono::milliseconds(50)));
}

// An NFS or SMB client grants an exclusive flock only on a file open for writing: the lock file
// is open for reading and writing when the lock is taken, the first time and every time after.
TEST_F(FilesTest, FileLockIsTakenOnAFileOpenForWriting) {
  const std::string path = Path("config.json.lock");
  std::vector<int> modes;
  auto lock_call = [&](int fd, int operation) {
    modes.push_back(::fcntl(fd, F_GETFL) & O_ACCMODE);
    return ::flock(fd, operation);
  };
  ASSERT_TRUE(FileLock::Acquire(path, Duration::zero(), lock_call));
  auto again = FileLock::Acquire(path, Duration::zero(), lock_call);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_TRUE(again->held());
  EXPECT_EQ(modes, (std::vector<int>{O_RDWR, O_RDWR}));
  EXPECT_EQ(Mode(path), 0600);
}

// Where the file system has no locks at all, the lock is given up at once and the caller goes on
// without it; any other failure of the lock call fails with its system error.
TEST_F(FilesTest, FileLockOnAFileSystemWithoutLocks) {
  struct Case {
    int err;
    std::string error;  // empty: acquired, not held
  };
  const std::string path = Path("config.json.lock");
  const std::vector<Case> cases = {
      {ENOLCK, ""},
      {EOPNOTSUPP, ""},
      {EBADF, "lock " + path + ": bad file descriptor"},
      {EIO, "lock " + path + ": input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    int calls = 0;
    auto lock = FileLock::Acquire(path, std::chrono::seconds(10), [&](int, int) {
      ++calls;
      errno = c.err;
      return -1;
    });
    EXPECT_EQ(calls, 1) << "no wait for what waiting cannot change";
    if (c.error.empty()) {
      ASSERT_TRUE(lock) << lock.error().text();
      EXPECT_FALSE(lock->held());
    } else {
      ASSERT_FALSE(lock);
      EXPECT_EQ(lock.error().text(), c.error);
    }
  }
  // Nothing is left held: a real lock is had at once.
  auto real = FileLock::Acquire(path, Duration::zero());
  ASSERT_TRUE(real) << real.error().text();
  EXPECT_TRUE(real->held());
}

// A lock let go while the wait lasts is taken; one that is not let go fails the lock no earlier
// than the whole wait, and not long after it.
TEST_F(FilesTest, FileLockWaitsTheWholeWait) {
  const std::string path = Path("config.json.lock");
  UniqueFd holder(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(holder.valid());
  ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);

  using Clock = std::chrono::steady_clock;
  const auto wait = std::chrono::milliseconds(500);
  const Clock::time_point start = Clock::now();
  auto refused = FileLock::Acquire(path, wait);
  const Clock::duration waited = Clock::now() - start;
  ASSERT_FALSE(refused);
  EXPECT_GE(waited, wait);
  EXPECT_LT(waited, 2 * wait) << "the wait ends at its deadline";

  int calls = 0;
  auto taken = FileLock::Acquire(path, std::chrono::seconds(10), [&](int fd, int operation) {
    // The holder lets go between the second try and the third.
    if (++calls == 3) ::flock(holder.get(), LOCK_UN);
    return ::flock(fd, operation);
  });
  ASSERT_TRUE(taken) << taken.error().text();
  EXPECT_TRUE(taken->held());
  EXPECT_EQ(calls, 3);
}

// Commands that save for the first time at the same moment all find the lock file missing; the
// one that creates it first wins, and the others open the file it made and wait for the lock.
TEST_F(FilesTest, FileLocksTakenFirstAtTheSameMomentAllSucceed) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 50;
  for (int round = 0; round < kRounds; ++round) {
    const std::string path = Path("lock-" + std::to_string(round));
    std::barrier start(kThreads);
    std::vector<std::string> errors(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        auto lock = FileLock::Acquire(path, std::chrono::seconds(10));
        if (!lock) errors[i] = lock.error().text();
      });
    }
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(errors, std::vector<std::string>(kThreads)) << "round " << round;
  }
}

// A lock file is never followed through a link nor opened when it is no regular file: the thing
// standing there, and what a link names, stay as they were.
TEST_F(FilesTest, FileLockRefusesWhatIsNotARegularFile) {
  Put(Path("target"), "kept");
  ASSERT_TRUE(support::MakeFifo(Path("fifo")));
  ASSERT_TRUE(support::MakeUnixSocket(Path("sock")));
  ASSERT_TRUE(MkdirAll(Path("dir"), 0755));
  fs::create_symlink("target", Path("link"));
  fs::create_symlink("absent", Path("dangling"));
  struct Case {
    std::string name;
    std::string what;
  };
  const std::vector<Case> cases = {
      {"link", "a symbolic link"}, {"dangling", "a symbolic link"}, {"fifo", "a named pipe"},
      {"sock", "a socket"},        {"dir", "a directory"},
  };
  const auto before = Entries(dir_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto lock = FileLock::Acquire(Path(c.name), Duration::zero());
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().text(), Path(c.name) + " is " + c.what + ", not a regular file");
  }
  EXPECT_EQ(Entries(dir_), before) << "a dangling link's target is not created";
  EXPECT_EQ(ReadFile(Path("target")).value(), "kept");
  EXPECT_EQ(Mode(Path("target")), 0644);
}

TEST_F(FilesTest, MkdirAll) {
  ::umask(0);
  ASSERT_TRUE(MkdirAll(Path("a/b/c"), 0700));
  for (const char* p : {"a", "a/b", "a/b/c"}) EXPECT_EQ(Mode(Path(p)), 0700) << p;

  ::umask(077);
  ASSERT_TRUE(MkdirAll(Path("a/b/d//e/"), 0755));
  EXPECT_EQ(Mode(Path("a/b/d")), 0755);
  EXPECT_EQ(Mode(Path("a/b/d/e")), 0755);
  // Existing directories are fine and keep their modes.
  EXPECT_EQ(Mode(Path("a/b")), 0700);
  ASSERT_TRUE(MkdirAll(Path("a"), 0755));
  EXPECT_EQ(Mode(Path("a")), 0700);
  ASSERT_TRUE(MkdirAll(Path("a/b/."), 0755));

  Put(Path("file"), "");
  auto over_file = MkdirAll(Path("file"), 0755);
  ASSERT_FALSE(over_file);
  EXPECT_EQ(over_file.error().text(), "mkdir " + Path("file") + ": not a directory");
  auto under_file = MkdirAll(Path("file/x/y"), 0755);
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().text(), "mkdir " + Path("file") + ": not a directory");
}

TEST_F(FilesTest, MkdirAllMaskedLeavesTheUmaskInPlay) {
  struct Case {
    mode_t umask;
    mode_t want;
  };
  for (const Case& c : {Case{0, 0755}, Case{002, 0755}, Case{027, 0750}, Case{077, 0700}}) {
    ::umask(c.umask);
    std::string top = Path("m" + std::to_string(c.umask));
    ASSERT_TRUE(MkdirAllMasked(top + "/x/y", 0755));
    for (const std::string& p : {top, top + "/x", top + "/x/y"}) {
      EXPECT_EQ(Mode(p), c.want) << p << " umask " << std::oct << c.umask;
    }
  }
  Put(Path("file"), "");
  auto over_file = MkdirAllMasked(Path("file/x"), 0755);
  ASSERT_FALSE(over_file);
  EXPECT_EQ(over_file.error().text(), "mkdir " + Path("file") + ": not a directory");
}

TEST_F(FilesTest, RemoveAllNeverFollowsLinks) {
  // Outside the tree: reached only through links, it must survive.
  ASSERT_TRUE(MkdirAll(Path("outside/sub"), 0755));
  Put(Path("outside/keep"), "keep");
  Put(Path("outside/sub/keep"), "keep");

  ASSERT_TRUE(MkdirAll(Path("tree/a/b"), 0755));
  Put(Path("tree/a/b/f"), "x");
  Put(Path("tree/top"), "x");
  ASSERT_EQ(::symlink(Path("outside").c_str(), Path("tree/dirlink").c_str()), 0);
  ASSERT_EQ(::symlink(Path("outside/keep").c_str(), Path("tree/a/filelink").c_str()), 0);
  ASSERT_EQ(::symlink(Path("nowhere").c_str(), Path("tree/dangling").c_str()), 0);
  ASSERT_EQ(::symlink(Path("outside").c_str(), Path("toplink").c_str()), 0);

  for (const std::string& path : {Path("tree"), Path("toplink"), Path("missing")}) {
    auto st = RemoveAll(path);
    ASSERT_TRUE(st) << path << ": " << st.error().text();
    EXPECT_FALSE(Exists(path)) << path;
  }
  EXPECT_EQ(Entries(Path("outside")), (std::vector<std::string>{"keep", "sub"}));
  EXPECT_EQ(ReadFile(Path("outside/sub/keep")).value(), "keep");
  EXPECT_EQ(Entries(dir_), std::vector<std::string>{"outside"});
}

TEST_F(FilesTest, Exists) {
  Put(Path("f"), "");
  ASSERT_EQ(::symlink(Path("nowhere").c_str(), Path("dangling").c_str()), 0);
  EXPECT_TRUE(Exists(Path("f")));
  EXPECT_TRUE(Exists(dir_));
  EXPECT_TRUE(Exists(Path("dangling")));
  EXPECT_FALSE(Exists(Path("nowhere")));
  EXPECT_FALSE(Exists(Path("f/x")));
}

struct PathCase {
  std::string in;
  std::string want;
};

TEST(PathTest, CleanPath) {
  const std::vector<PathCase> cases = {
      {"abc", "abc"},
      {"abc/def", "abc/def"},
      {".", "."},
      {"..", ".."},
      {"../..", "../.."},
      {"../../abc", "../../abc"},
      {"/abc", "/abc"},
      {"/", "/"},
      {"", "."},
      {"abc/", "abc"},
      {"./", "."},
      {"../", ".."},
      {"/abc/", "/abc"},
      {"abc//def//ghi", "abc/def/ghi"},
      {"//abc", "/abc"},
      {"abc//", "abc"},
      {"abc/./def", "abc/def"},
      {"/./abc/def", "/abc/def"},
      {"abc/.", "abc"},
      {"abc/def/ghi/../jkl", "abc/def/jkl"},
      {"abc/def/../ghi/../jkl", "abc/jkl"},
      {"abc/def/..", "abc"},
      {"abc/def/../..", "."},
      {"/abc/def/../..", "/"},
      {"abc/def/../../..", ".."},
      {"/abc/def/../../..", "/"},
      {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
      {"/../abc", "/abc"},
      {"abc/./../def", "def"},
      {"abc//./../def", "def"},
      {"abc/../../././../def", "../../def"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

TEST(PathTest, JoinDirBase) {
  const std::vector<std::vector<std::string>> joins = {
      {"a", "b", "a/b"},        {"a", "", "a"},    {"", "b", "b"},     {"", "", ""},
      {"/", "a", "/a"},         {"/", "/a", "/a"}, {"a/", "b", "a/b"}, {"a", "../b", "b"},
      {"/x", "/etc", "/x/etc"}, {"", "/", "/"},    {"a/", "", "a"},
  };
  for (const auto& c : joins) EXPECT_EQ(JoinPath(c[0], c[1]), c[2]) << c[0] << " + " << c[1];

  const std::vector<PathCase> dirs = {
      {"", "."},           {".", "."},
      {"/.", "/"},         {"/", "/"},
      {"////", "/"},       {"/foo", "/"},
      {"x/", "x"},         {"abc", "."},
      {"abc/def", "abc"},  {"a/b/.x", "a/b"},
      {"a//b/c.x", "a/b"}, {"/home/u/.config/tolvane/config.json", "/home/u/.config/tolvane"},
  };
  for (const auto& c : dirs) EXPECT_EQ(DirName(c.in), c.want) << c.in;

  const std::vector<PathCase> bases = {
      {"", "."},
      {".", "."},
      {"/.", "."},
      {"/", "/"},
      {"////", "/"},
      {"x/", "x"},
      {"abc", "abc"},
      {"abc/def", "def"},
      {"a/b/.x", ".x"},
      {"a/b/c.", "c."},
      {"/home/u/config.json", "config.json"},
  };
  for (const auto& c : bases) EXPECT_EQ(BaseName(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace tolvane::base
