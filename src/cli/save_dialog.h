#pragma once

// The desktop save dialog that contract download-file falls back on without --output-file.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tolvane::cli {

// A program and its arguments, run without a shell.
struct dialogCommand {
  std::string name;
  std::vector<std::string> args;
};

// An AppleScript string literal: quoted, each backslash doubled, then each quote escaped.
std::string appleScriptString(std::string_view s);

// The suggested name trimmed, or "download" when nothing is left.
std::string saveDialogDefaultName(std::string_view suggested);

// macOS: osascript asking "choose file name" with the default name.
dialogCommand osascriptSaveDialog(std::string_view suggested);
// Linux desktops: zenity's file chooser in save mode with the default name.
dialogCommand zenitySaveDialog(std::string_view suggested);

// Asks the user for the path to save a download under, in this system's own save dialog.
base::Result<std::string> defaultSaveFileDialog(const std::string& suggested);

// Runs the dialog program and returns its answer trimmed. A program that cannot be started or
// that fails (the user cancelled) returns that error unchanged; an empty answer fails with
// "save dialog returned empty path". What the program writes to standard error is dropped.
base::Result<std::string> runSaveDialogCommand(const std::string& name,
                                               const std::vector<std::string>& args);

}  // namespace tolvane::cli
