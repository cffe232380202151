// SPDX-License-Identifier: LGPL-2.1-or-later
#include "failure.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

#include <Clipweave/Clipweave.h>

namespace {

// Turns bad paths and library errors into one line a user can act on. checkFiles looks at the
// paths before a job starts and returns the first problem it meets, asking notAFile about each
// input. describeFailure works after a failure: parse splits the library's text into a Report, and
// the name of the failed step picks the wording. Nothing is printed or kept here. The caller adds
// the line break to what checkFiles returns, while describeFailure's composed lines bring their
// own.
std::string quoted(const std::string& name) { return "'" + name + "'"; }

// What is at `name` when it is not a file to read, in plain words; empty for a file.
std::string notAFile(const std::string& name) {
  // Only the name is examined and nothing is opened, since opening a FIFO to read would wait for a
  // writer. stat follows symbolic links, so a link is judged by its target, and one that leads
  // nowhere counts as no such file.
  struct stat status{};
  if (::stat(name.c_str(), &status) != 0) {
    if (errno == ENOENT) return "no such file";
    return std::strerror(errno);
  }
  if (S_ISDIR(status.st_mode)) return "a folder, not a media file";
  if (S_ISFIFO(status.st_mode)) return "a FIFO (named pipe), not a media file: it cannot be read twice or sought";
  if (S_ISSOCK(status.st_mode)) return "a socket, not a media file";
  if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) return "a device, not a media file";
  // Comes after the tests of kind, so that an unreadable folder is still called a folder.
  if (::access(name.c_str(), R_OK) != 0) return "cannot be read: permission denied";
  return {};
}

// The lines of a library error: "msg: STEP", "HRESULT: TEXT (0xCODE)", "file: ...", ...
struct Report {
  // The first entry is the name of the step that failed; the rest are its details, in the order
  // they came.
  std::vector<std::string> message;
  std::string file, function, line;
};

// Sorts the lines by their labels. "msg: Run", "HRESULT: Failed (0x80004005)", "file: a.cpp",
// "line: 12" gives a message of two entries, "Run" and the whole HRESULT line, with file "a.cpp"
// and line "12".
Report parse(const std::string& text) {
  Report report;
  std::istringstream lines(text);
  bool inMessage = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("msg: ", 0) == 0) {
      inMessage = true;
      report.message.push_back(line.substr(5));
    } else if (line.rfind("file: ", 0) == 0) {
      // The file line closes the message, so unlabelled lines after it are dropped and do not
      // become details.
      inMessage = false;
      report.file = line.substr(6);
    } else if (line.rfind("function: ", 0) == 0) {
      report.function = line.substr(10);
    } else if (line.rfind("line: ", 0) == 0) {
      report.line = line.substr(6);
    } else if (inMessage && !line.empty()) {
      // HRESULT lines and others without a label of their own land here with their text untouched;
      // describeFailure strips the HRESULT label later.
      report.message.push_back(line);
    }
  }
  return report;
}

}  // namespace

std::string checkFiles(const Options& options) {
  for (std::size_t i = 0; i < options.files.size(); ++i) {
    const std::string name = toUtf8(options.files[i].filename);
    if (const std::string problem = notAFile(name); !problem.empty())
      return "input " + std::to_string(i + 1) + " " + quoted(name) + ": " + problem;
  }
  if (options.output.empty()) return {};
  const std::string output = toUtf8(options.output);
  struct stat status{};
  // An output that does not exist yet is fine, so a failing stat only moves on to the folder. A
  // regular file passes too; main asks about overwriting later.
  if (::stat(output.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return "output " + quoted(output) + ": a folder; give a file name";
    if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))
      return "output " + quoted(output) + ": a FIFO or socket; an AVI is written with seeks back to its headers";
  }
  const std::size_t slash = output.rfind('/');
  // "out.avi" gives ".", "/out.avi" gives "/" and "/tmp/out.avi" gives "/tmp". Without the case
  // for a slash at 0, a file in the root would yield an empty folder name.
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : output.substr(0, slash);
  if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
    return "output " + quoted(output) + ": its folder " + quoted(folder) + " does not exist";
  return {};
}

std::string describeFailure(const std::string& libraryText, const Options& options, bool whereToo) {
  if (libraryText.rfind("msg: ", 0) != 0) return libraryText;  // the command line's own
  const Report report = parse(libraryText);
  if (report.message.empty()) return libraryText;
  // "STEP: TEXT (0xCODE)" for a step that failed with a code; the text as it is otherwise.
  std::string what = report.message[0];
  std::string detail;
  for (std::size_t i = 1; i < report.message.size(); ++i) {
    std::string part = report.message[i];
    if (part.rfind("HRESULT: ", 0) == 0) part = part.substr(9);
    // Details are joined with semicolons: "HRESULT: Disk full (0x80070070)" followed by "extra"
    // becomes "Disk full (0x80070070); extra".
    detail += (detail.empty() ? "" : "; ") + part;
  }
  std::string line;
  const std::string output = quoted(toUtf8(options.output));
  // Codes of writing a file: the output is what failed; other failures to run are the graph's.
  const bool writing = std::string(libraryText).find("(0x800700") != std::string::npos &&
                       libraryText.find("(0x8007001e)") == std::string::npos;
  // The order of these cases matters. Run with (0x80070070) counts as writing and falls through to
  // the output's line, whereas Run with (0x8007001e), or with no code beginning 0x800700, is a
  // failure to start. The codes are sought in the whole text, not just in the details.
  if (what == "Run" && !writing)
    line = "the run could not start: " + detail + " [step " + what + "]";
  else if (what == "Run" || what == "output file")
    line = "output " + output + ": " + (detail.empty() ? what : detail) + " [step " + what + "]";
  else if (what == "invalid bitCount")  // the library's word for a programme without pictures
    line = "no input has pictures: clipweave joins files with a video stream [step " + what + "]";
  else if (what == "graph file" || what == "WriteGrfFile")
    line = "graph file in " + quoted(options.debugFolder) + ": " + detail + " [step " + what + "]";
  else
    line = detail.empty() ? what : detail + " [step " + what + "]";
  // The place is left out when the library named no source file, even if it was asked for.
  if (whereToo && !report.file.empty())
    line += "\n  at " + report.file + ":" + report.line + " in " + report.function;
  return line + "\n";
}
