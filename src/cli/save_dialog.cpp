/*
 * Builds and runs the desktop save dialog. saveDialogDefaultName trims the suggested name, and
 * osascriptSaveDialog or zenitySaveDialog turns it into a program with arguments; the platform is
 * picked at compile time. runSaveDialogCommand runs that program and turns its output into a path.
 */
#include "cli/save_dialog.h"

#include "base/process.h"
#include "base/text.h"

namespace tolvane::cli {

std::string appleScriptString(std::string_view s) {
  std::string out = "\"";
  // Each character is escaped on its own, so a"b becomes "a\"b" and a lone backslash can never
  // swallow the closing quote.
  for (char c : s) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string saveDialogDefaultName(std::string_view suggested) {
  std::string_view name = base::TrimSpace(suggested);
  return name.empty() ? std::string("download") : std::string(name);
}

dialogCommand osascriptSaveDialog(std::string_view suggested) {
  return {"osascript",
          {"-e",
           "set targetFile to choose file name with prompt \"Save contract file as:\" default "
           "name " +
               appleScriptString(saveDialogDefaultName(suggested)),
           "-e", "POSIX path of targetFile"}};
}

dialogCommand zenitySaveDialog(std::string_view suggested) {
  return {"zenity",
          {"--file-selection", "--save", "--confirm-overwrite",
           "--filename=" + saveDialogDefaultName(suggested)}};
}

base::Result<std::string> defaultSaveFileDialog(const std::string& suggested) {
#ifdef __APPLE__
  dialogCommand command = osascriptSaveDialog(suggested);
#else
  dialogCommand command = zenitySaveDialog(suggested);
#endif
  return runSaveDialogCommand(command.name, command.args);
}

base::Result<std::string> runSaveDialogCommand(const std::string& name,
                                               const std::vector<std::string>& args) {
  auto run = base::RunProcess(name, args);
  if (!run) return base::Fail(run.error());
  if (auto ok = run->Check(); !ok) return base::Fail(ok.error());
  // Trimmed so that a trailing newline or blanks from the program are not part of the path.
  std::string path(base::TrimSpace(run->out));
  if (path.empty()) return base::Fail("save dialog returned empty path");
  return path;
}

}  // namespace tolvane::cli
