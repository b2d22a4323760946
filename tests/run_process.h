// Runs the tazmel binary, or another program, as a real process and captures what it says.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Whether this build has the address sanitizer, which tazmel then has too.
#if defined(__SANITIZE_ADDRESS__)
#define TAZMEL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAZMEL_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef TAZMEL_ADDRESS_SANITIZER
#define TAZMEL_ADDRESS_SANITIZER 0
#endif

namespace tazmel::testing {

struct ProcessResult {
  int exitStatus = -1;  // -1 when the process did not exit normally
  int signal = 0;       // the signal that ended it, if one did
  std::string out;
  std::string err;
  bool paused = false;  // whether it was paused after mapping ProcessLimits::pauseAfterMapping
  // The peak resident set, which counts the pages of files it mapped and touched; -1 where it
  // was paused after mapping.
  long peakResidentKiB = -1;
};

struct ProcessLimits {
  long long maxFileSize = -1;     // RLIMIT_FSIZE for the child; -1: none
  bool killedAtFileSize = false;  // let SIGXFSZ end the child instead of failing the write
  int user = -1;                  // run as this user and group id; -1: as the caller
  bool fullStdout = false;        // standard output on /dev/full, where every write fails
  bool closedStdout = false;  // standard output a pipe that no one reads: writing raises SIGPIPE
  std::vector<std::string> wrapper;  // a command that runs tazmel, e.g. strace and its options
  std::string input;                 // standard input's whole text
  std::string inputFile;             // standard input opened from this file instead
  // The memory the child may take, in bytes; -1: no limit. The address space (RLIMIT_AS),
  // except under the address sanitizer, which reserves terabytes of it at start: there the
  // sanitizer's own limits on one allocation and on resident memory stand in for it.
  long long maxMemory = -1;
  std::filesystem::path workingDirectory;  // empty: the caller's
  int umask = -1;                          // the child's umask; -1: the caller's
  bool noCoreFile = false;  // RLIMIT_CORE 0: a signal such as SIGQUIT writes no core file
  // Pauses the child (through ptrace) as soon as it has mapped this file into memory, runs
  // whilePaused, then lets it go on. Exit status 126 if the child cannot be traced.
  std::string pauseAfterMapping;
  std::function<void()> whilePaused;
};

// Far longer than any one run of the suite takes, sanitized and under strace on a busy machine.
inline constexpr int kLongestRunSeconds = 120;

// A process started and not yet waited for. `program` is a path, or a name looked up in PATH;
// it runs under limits.wrapper where one is given.
class RunningProgram {
 public:
  RunningProgram(const std::string& program, const std::vector<std::string>& arguments,
                 const ProcessLimits& limits);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  int pid() const { return pid_; }
  ProcessResult wait();
  // Nothing if the process is still running after `seconds`; it is then killed.
  std::optional<ProcessResult> waitAtMost(int seconds);
  // wait(), for at most `seconds`: a process still running then fails the test with what it
  // had written so far, and is killed (signal SIGKILL in the result). A run paused after
  // mapping waits as wait() does, its tracer being this process.
  ProcessResult finish(int seconds = kLongestRunSeconds);
  // Standard error so far.
  std::string errSoFar() const;

 private:
  int pid_ = -1;
  std::FILE* out_ = nullptr;
  std::FILE* err_ = nullptr;
  std::FILE* in_ = nullptr;
  ProcessLimits limits_;
  // Asked for --format json: what it prints is kept for validation (json_documents.h).
  std::vector<std::string> jsonCommand_;
};

// The tazmel binary under test, started.
class RunningTazmel : public RunningProgram {
 public:
  RunningTazmel(const std::vector<std::string>& arguments, const ProcessLimits& limits)
      : RunningProgram(TAZMEL_BINARY, arguments, limits) {}
};

ProcessResult runTazmel(const std::vector<std::string>& arguments, ProcessLimits limits = {});
ProcessResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         ProcessLimits limits = {});

// The path of strace, or empty where the machine has none.
std::string stracePath();

// Limits that run tazmel under `strace` with these options, following its forks and throwing
// the trace away: for injections such as {"-e", "inject=linkat:signal=KILL:when=2"}.
ProcessLimits underStrace(const std::string& strace, const std::vector<std::string>& options);

// Runs tazmel with `arguments` under strace, tracing `syscall`, and returns strace's line for
// each of its calls, in order: call n is what an injection takes as `when=n`. Empty if the run
// fails.
std::vector<std::string> tracedCalls(const std::string& strace, const std::string& syscall,
                                     const std::vector<std::string>& arguments);

// The number, counted from 1, of the first call of tracedCalls() whose line `matches`; -1 if
// no call matches or the run fails.
int firstCallWhere(const std::string& strace, const std::string& syscall,
                   const std::vector<std::string>& arguments,
                   const std::function<bool(const std::string& line)>& matches);

// Starts a run under strace that holds still for a while at its call number `when` of `syscall`,
// and returns once it is there, so that a test can change the folder under it meanwhile.
// `options` are further strace options, such as an injection into another call.
std::unique_ptr<RunningTazmel> startPaused(const std::string& strace, const char* syscall,
                                           const std::vector<std::string>& arguments, int when = 1,
                                           const std::vector<std::string>& options = {});

// As startPaused, for another program: `program` with `arguments`.
std::unique_ptr<RunningProgram> startProgramPaused(const std::string& strace,
                                                   const std::string& program, const char* syscall,
                                                   const std::vector<std::string>& arguments,
                                                   int when = 1);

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
