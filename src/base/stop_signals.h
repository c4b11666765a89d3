#pragma once

#include <functional>
#include <string>

namespace tolvane::base {

// A SIGINT, SIGTERM or SIGHUP (Ctrl-C, kill, a closed terminal) removes every file the program
// is in the middle of writing (the temporaries of AtomicFile, a download written in place) and
// then ends the program by that same signal, so the shell still sees 130, 143 or 129 and the
// file being replaced stays as it was. Nothing else about those signals changes: there is no
// orderly shutdown (only a StopsDeferred makes one wait), and a SIGKILL leaves what it leaves.
//
// Installs the handler. A signal that is ignored when the program starts (nohup, a background
// job of a shell without job control) stays ignored. Call it once at the start of main.
void InstallStopSignalCleanup();

// Holds every stop back while it lives, whatever thread the signal lands on: for work that must
// not be cut in two (a login that saves its app secret and its app id in two files, a skill
// swapped into place), short and local, which a stop waits for rather than undoes. A stop that
// arrives meanwhile is carried out, as InstallStopSignalCleanup describes, once the last such
// object on any thread is gone; one that arrived while none lived ends the program at once
// instead of letting new work begin. They nest, and may live on several threads at once.
class StopsDeferred {
 public:
  StopsDeferred();
  ~StopsDeferred();
  StopsDeferred(const StopsDeferred&) = delete;
  StopsDeferred& operator=(const StopsDeferred&) = delete;
};

// One file on the list that a stop removes, from its creation until Release. The list is fixed
// storage the handler reads without locks or allocation, and is safe whichever thread the
// handler runs on.
class RemoveOnStop {
 public:
  RemoveOnStop() = default;
  ~RemoveOnStop() { Release(); }
  RemoveOnStop(const RemoveOnStop&) = delete;
  RemoveOnStop& operator=(const RemoveOnStop&) = delete;

  // Creates the file by calling create with path in writable storage, which create may rewrite
  // in place (mkostemp fills in its template); create returns the open descriptor, or -1 with
  // errno set, and so does this, errno kept. The file goes on the list together with its
  // creation: the stop signals wait on this thread meanwhile, and a handler on another thread
  // waits for it, so no stop falls between the two. A file that does not fit on the list (too
  // many at once, a path too long) is created all the same, only not removed on a stop.
  int Create(std::string path, const std::function<int(char* path)>& create);
  // The path create was given, as it left it: the file's name once it succeeded.
  const std::string& path() const { return path_; }
  // Takes the file off the list, once it has its final name or is gone: a stop leaves it.
  void Release();

 private:
  int slot_ = -1;
  std::string path_;
};

}  // namespace tolvane::base
