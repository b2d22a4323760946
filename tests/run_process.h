// Runs the tazmel binary as a real process and captures what it says.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tazmel::testing {

struct ProcessResult {
  int exitStatus = -1;  // -1 when the process did not exit normally
  int signal = 0;       // the signal that ended it, if one did
  bool paused = false;  // whether it was paused after mapping ProcessLimits::pauseAfterMapping
  std::string out;
  std::string err;
};

struct ProcessLimits {
  long long maxFileSize = -1;     // RLIMIT_FSIZE for the child; -1: none
  bool killedAtFileSize = false;  // let SIGXFSZ end the child instead of failing the write
  int user = -1;                  // run as this user and group id; -1: as the caller
  bool fullStdout = false;        // standard output on /dev/full, where every write fails
  // Pauses the child (through ptrace) as soon as it has mapped this file into memory, runs
  // whilePaused, then lets it go on. Exit status 126 if the child cannot be traced.
  std::string pauseAfterMapping;
  std::function<void()> whilePaused;
};

ProcessResult runTazmel(const std::vector<std::string>& arguments, ProcessLimits limits = {});

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Names of the entries in a folder, sorted.
std::vector<std::string> listFolder(const std::filesystem::path& folder);

}  // namespace tazmel::testing
