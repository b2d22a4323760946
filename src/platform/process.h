// The process's side of the system: its arguments and its standard streams.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "error.h"

namespace tazmel {

// The arguments as typed, in UTF-8, the program's name first; nothing expands wildcards in them.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// How a command that the tool prints quotes its arguments, so that it pastes into the shells of
// the system: a POSIX shell, or cmd.exe and PowerShell.
enum class Quoting { kPosixShell, kWindows };
Quoting systemQuoting();

// `path` from the root, by its text alone: no link is followed.
std::string absoluteForm(const std::string& path);

// While this lives, standard input, output and error carry the tool's bytes unchanged, and a
// console shows its UTF-8 text as such; then the console is set back as it was found, however
// the process ends but by a kill.
class StandardStreams {
 public:
  StandardStreams();
  ~StandardStreams();
  StandardStreams(const StandardStreams&) = delete;
  StandardStreams& operator=(const StandardStreams&) = delete;
};

// Sets the console back as StandardStreams found it, for an end that does not return from main.
void restoreConsole();

// Whether the process is alone on its console, as when Explorer started it (a double-click, a
// folder dropped on it) rather than a shell: its window closes as soon as it ends.
bool aloneOnItsConsole();
// Writes `prompt` and waits for a key, or for standard input to end, so that such a window
// stays open to be read.
void waitForAKey(const std::string& prompt);
// Opens the page at `path` in the user's default browser.
Status openInBrowser(const std::string& path);
// The folder of the user's temporary files.
std::string temporaryFolder();

// This process as a folder's lock file names it to runs of every build: "PID START SYSTEM", its
// id, its start as the system tells it (empty where it does not) and the system's name. Empty
// where no other run can meet this one, as in a page.
std::string lockHolderText();
// What the system tells of one of its processes: whether it still runs (one that ended and
// waits for its parent does not), its start as lockHolderText writes it, and its command line
// where the system shows it.
struct ProcessLook {
  bool running = false;
  std::string start, command;
};
ProcessLook lookAtProcess(std::uint64_t pid);
// Waits about that long, the processor free meanwhile.
void pauseFor(int milliseconds);

}  // namespace tazmel
