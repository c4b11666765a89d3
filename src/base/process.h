#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace tolvane::base {

// What a finished child process left behind.
struct ProcessResult {
  std::string out;      // everything it wrote to standard output
  std::string err;      // everything it wrote to standard error
  int exit_status = 0;  // its exit status, when it exited
  int term_signal = 0;  // the signal that ended it, or 0

  // "exited with status 1" or "ended by signal 9 (killed)" for a failed run; success for a
  // good one. Never includes the captured output.
  Status Check() const;
};

// The path of an executable called name: name itself when it holds a "/", else the first
// executable regular file of that name in the directories of $PATH (an empty entry is the
// current directory; an unset or empty $PATH names none). A miss fails with
// `no executable "name" in PATH`.
Result<std::string> LookPath(const std::string& name);

// Runs name (looked up by LookPath) with args, never through a shell. Its standard input is the
// null device; both output streams are read as they come (polled together, so a child that
// fills one pipe while we wait on the other cannot deadlock) until the child closes them, and
// then it is waited for. Fails only when the program cannot be found or started; a child that
// ran and failed is a result whose Check() fails.
Result<ProcessResult> RunProcess(const std::string& name, const std::vector<std::string>& args);

// Starts name (looked up by LookPath) with args and the process's environment, never through a
// shell, with its standard streams on the null device, and does not wait for it: it runs in a
// session of its own as a child of init, so it leaves no zombie behind. Fails only when the
// program cannot be found or started ("start /path: permission denied"); what it does
// afterwards is never seen.
Status StartDetached(const std::string& name, const std::vector<std::string>& args);

}  // namespace tolvane::base
