// The process's side of the system: its arguments and its standard streams.
#pragma once

#include <string>
#include <vector>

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

}  // namespace tazmel
