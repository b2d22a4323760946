/*
 * Starts programs as child processes under chosen limits and collects their exit status, signal
 * and output; strace can wrap them to list system calls or hold a run still at one. The
 * RunningProgram constructor forks and sets up the child, whose output goes to temporary files
 * that the parent can read at any moment. finish() polls through waitAtMost(), which leaves the
 * collecting to wait(); a run with pauseAfterMapping goes straight to wait(), where this process
 * is its tracer. pid_ returns to -1 once the child is reaped, and the destructor then just closes
 * files.
 */
#include "run_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "json_documents.h"

namespace tazmel::testing {
namespace {

// Bounds the memory of the child about to exec (see ProcessLimits::maxMemory).
void limitMemory(long long bytes) {
#if TAZMEL_ADDRESS_SANITIZER
  constexpr long long kMebibyte = 1024 * 1024;
  // Whole mebibytes, rounded down but at least 1, since the sanitizer takes 0 as no limit: 500000
  // bytes give 1, 3000000 give 2.
  const std::string megabytes = std::to_string(std::max(bytes / kMebibyte, 1LL));
  const char* earlier = std::getenv("ASAN_OPTIONS");
  // The sanitizer lets a later option override an earlier one, so these go after what the
  // environment already holds, including the detect_leaks=0 set for a wrapper.
  const std::string options = std::string(earlier != nullptr ? earlier : "") +
                              ":max_allocation_size_mb=" + megabytes +
                              ":hard_rss_limit_mb=" + megabytes;
  setenv("ASAN_OPTIONS", options.c_str(), 1);
#else
  const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
  setrlimit(RLIMIT_AS, &limit);
#endif
}

// By position, so that the offset that a running child shares stays where it is.
std::string readAll(int fd) {
  std::string text;
  char chunk[4096];
  ssize_t got;
  // The text read so far gives the next offset: 5000 bytes come as 4096 from 0, then 904 from
  // 4096, then 0, which ends the loop. An error ends it too and keeps what was read.
  while ((got = pread(fd, chunk, sizeof chunk, static_cast<off_t>(text.size()))) > 0) {
    text.append(chunk, static_cast<size_t>(got));
  }
  return text;
}

// How a stop at a system call shows with PTRACE_O_TRACESYSGOOD, unlike a real SIGTRAP.
constexpr int kSystemCallStop = SIGTRAP | 0x80;

// Follows the child's system calls from its exec until it returns from an mmap() of
// limits.pauseAfterMapping, runs limits.whilePaused there and lets it go on untraced. Returns
// the child's wait status.
int waitPausingAfterMapping(pid_t child, const ProcessLimits& limits, bool& paused) {
  int status = 0;
  waitpid(child, &status, 0);  // stopped after its exec
  // A child that failed in its set-up has exited without ever reaching the exec, so there is
  // nothing to trace.
  if (!WIFSTOPPED(status)) return status;
  // EXITKILL keeps a traced child from outliving a test process that dies in the middle of this
  // loop.
  ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  long mappedFd = -1;  // of the mmap() call in progress
  int pendingSignal = 0;
  for (;;) {
    // Runs the child up to its next system call entry or exit, or to a signal. A signal seen at
    // the last stop is handed over here; otherwise tracing would swallow it.
    ptrace(PTRACE_SYSCALL, child, nullptr, pendingSignal);
    pendingSignal = 0;
    waitpid(child, &status, 0);
    if (!WIFSTOPPED(status)) return status;
    // For a system call the stop signal is 5 | 0x80 = 133; a plain 5 is a real SIGTRAP and is
    // passed on like other signals.
    if (WSTOPSIG(status) != kSystemCallStop) {
      pendingSignal = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info call{};
    ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof call, &call);
    if (call.op == PTRACE_SYSCALL_INFO_ENTRY) {
      // The fifth argument of mmap() is the file descriptor. It has to be noted at the entry,
      // because the exit stop reports just the result; another call resets it to -1.
      mappedFd = call.entry.nr == SYS_mmap ? static_cast<long>(call.entry.args[4]) : -1;
      continue;
    }
    if (call.op != PTRACE_SYSCALL_INFO_EXIT || mappedFd < 0 || call.exit.is_error) continue;
    std::error_code ignored;
    const std::string fd = "/proc/" + std::to_string(child) + "/fd/" + std::to_string(mappedFd);
    // Compares the files themselves and not their names, so the path may be spelled differently
    // from the one the child opened. A descriptor that names no open file gives an error, which
    // counts as no match.
    if (!std::filesystem::equivalent(fd, limits.pauseAfterMapping, ignored)) continue;
    // The child stays stopped at the exit of its mmap() while this runs: the mapping exists, but
    // the child has not yet had a chance to use it.
    limits.whilePaused();
    paused = true;
    ptrace(PTRACE_DETACH, child, nullptr, 0);
    waitpid(child, &status, 0);
    return status;
  }
}

}  // namespace

// Returns as soon as the child is forked, without waiting for its exec. A failed set-up step that
// is checked therefore shows later, as exit status 125, 126 or 127 of the run.
RunningProgram::RunningProgram(const std::string& program,
                               const std::vector<std::string>& arguments,
                               const ProcessLimits& limits)
    : out_(std::tmpfile()), err_(std::tmpfile()), in_(std::tmpfile()), limits_(limits) {
  if (out_ == nullptr || err_ == nullptr || in_ == nullptr) {
    throw std::runtime_error("tmpfile failed");
  }
  if (std::fwrite(limits.input.data(), 1, limits.input.size(), in_) != limits.input.size() ||
      std::fflush(in_) != 0) {
    throw std::runtime_error("cannot write standard input");
  }
  // The child shares this file's offset, so without the rewind it would start reading at the end
  // of the input.
  std::rewind(in_);

  std::vector<std::string> command = limits.wrapper;
  command.push_back(program);
  command.insert(command.end(), arguments.begin(), arguments.end());
  // The kept command includes the wrapper, and being non-empty is what tells wait() to keep the
  // output.
  if (asksForJson(arguments)) jsonCommand_ = command;
  std::vector<char*> argv;
  // argv points into the strings of command, which must not change or go away before the exec.
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ == 0) {
    int out = limits.fullStdout ? open("/dev/full", O_WRONLY) : fileno(out_);
    // Takes precedence over fullStdout. The pipe is made after the fork, so closing its read end
    // here leaves it without a reader.
    if (limits.closedStdout) {
      int ends[2];
      if (pipe(ends) != 0) _exit(125);
      close(ends[0]);
      out = ends[1];
      // An ignored SIGPIPE would be inherited through the exec and turn the signal into a mere
      // write error.
      signal(SIGPIPE, SIG_DFL);
    }
    dup2(out, STDOUT_FILENO);
    dup2(fileno(err_), STDERR_FILENO);
    // Opened before the chdir() below, so a relative inputFile is looked up from the caller's
    // folder. A relative program path with a slash, in contrast, is resolved after it.
    const int in =
        limits.inputFile.empty() ? fileno(in_) : open(limits.inputFile.c_str(), O_RDONLY);
    // _exit() rather than exit(), here and below: the forked copy must not flush the parent's
    // stdio buffers or run its exit handlers.
    if (in < 0) _exit(125);
    dup2(in, STDIN_FILENO);
    if (!limits.workingDirectory.empty() && chdir(limits.workingDirectory.c_str()) != 0) _exit(125);
    if (limits.umask >= 0) ::umask(static_cast<mode_t>(limits.umask));
    if (limits.noCoreFile) {
      const rlimit none{0, 0};
      setrlimit(RLIMIT_CORE, &none);
    }
    if (!limits.wrapper.empty()) {
      // A sanitizer build's leak checker cannot run under a tracer.
      const char* earlier = std::getenv("ASAN_OPTIONS");
      const std::string options =
          std::string(earlier != nullptr ? earlier : "") + ":detect_leaks=0";
      setenv("ASAN_OPTIONS", options.c_str(), 1);
    }
    // The group goes first: once the user id is given up, the process may no longer change its
    // group.
    if (limits.user >= 0 && (setgid(limits.user) != 0 || setuid(limits.user) != 0)) _exit(126);
    if (limits.maxFileSize >= 0) {
      // An ignored signal stays ignored across the exec, and a write past the limit then fails
      // with EFBIG. The limit also covers the temporary files behind standard output and error.
      std::signal(SIGXFSZ, limits.killedAtFileSize ? SIG_DFL : SIG_IGN);
      const rlimit limit{static_cast<rlim_t>(limits.maxFileSize),
                         static_cast<rlim_t>(limits.maxFileSize)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (limits.maxMemory >= 0) limitMemory(limits.maxMemory);
    // Makes the exec stop the child with a SIGTRAP, the first stop that waitPausingAfterMapping()
    // waits for.
    if (!limits.pauseAfterMapping.empty() && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
      _exit(126);
    }
    execvp(argv[0], argv.data());
    // Reached only if the exec failed; 127 is also what a shell reports for a command it cannot
    // find.
    _exit(127);
  }
}

RunningProgram::~RunningProgram() {
  // The guard matters: kill() with -1 would signal every process the caller may signal. A child
  // not yet reaped keeps its pid, so the number cannot belong to another process here.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ != nullptr) std::fclose(out_);
  if (err_ != nullptr) std::fclose(err_);
  if (in_ != nullptr) std::fclose(in_);
}

std::string RunningProgram::errSoFar() const {
  return readAll(fileno(err_));
}

// Looks every 10 ms, so 2 seconds make 200 polls, and 0 seconds return nothing without looking.
// When time runs out pid_ stays set, so the child can still be waited for.
std::optional<ProcessResult> RunningProgram::waitAtMost(int seconds) {
  constexpr int kPollsPerSecond = 100;
  for (int poll = 0; poll < seconds * kPollsPerSecond; ++poll) {
    siginfo_t info{};
    // WNOWAIT leaves the ended child to be reaped by wait(), which needs its status and usage.
    // While it still runs, waitid() also returns 0, but si_pid keeps the 0 it was initialized
    // with.
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid_) {
      return wait();
    }
    usleep(1000000 / kPollsPerSecond);
  }
  return std::nullopt;
}

ProcessResult RunningProgram::wait() {
  ProcessResult result;
  int status = 0;
  if (limits_.pauseAfterMapping.empty()) {
    rusage usage{};
    wait4(pid_, &status, 0, &usage);
    result.peakResidentKiB = usage.ru_maxrss;
  } else {
    status = waitPausingAfterMapping(pid_, limits_, result.paused);
  }
  pid_ = -1;
  // An exit with 3 gives exitStatus 3 and signal 0; a death by SIGKILL gives -1 and 9.
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result.out = readAll(fileno(out_));
  result.err = readAll(fileno(err_));
  // An empty output is no document; a run that was killed may have printed half of one.
  if (!jsonCommand_.empty() && WIFEXITED(status) && !result.out.empty()) {
    keepJsonDocument(result.out, jsonCommand_);
  }
  return result;
}

// Runs that a test starts and waits for whole, some on sets of gigabytes: a hung one still
// ends the test rather than the suite.
constexpr int kLongestWholeRunSeconds = 600;

ProcessResult runTazmel(const std::vector<std::string>& arguments, ProcessLimits limits) {
  return RunningTazmel(arguments, limits).finish(kLongestWholeRunSeconds);
}

ProcessResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         ProcessLimits limits) {
  return RunningProgram(program, arguments, limits).finish(kLongestWholeRunSeconds);
}

std::string stracePath() {
  for (const char* candidate : {"/usr/bin/strace", "/bin/strace"}) {
    if (access(candidate, X_OK) == 0) return candidate;
  }
  return {};
}

std::vector<std::string> tracedCalls(const std::string& strace, const std::string& syscall,
                                     const std::vector<std::string>& arguments) {
  TempDir traceDir;
  const std::string trace = (traceDir.path() / "trace").string();
  ProcessLimits traced;
  traced.wrapper = {strace, "-f", "-o", trace, "-e", "trace=" + syscall};
  // A run ended by a signal has exitStatus -1 and so returns empty too.
  if (runTazmel(arguments, traced).exitStatus != 0) return {};
  std::ifstream lines(trace);
  std::vector<std::string> calls;
  // Asking for the name with its parenthesis also drops strace's lines about signals and exits.
  for (std::string line; std::getline(lines, line);) {
    // A call that another process interrupted shows again as "resumed": one call still.
    if (line.find(syscall + "(") == std::string::npos ||
        line.find("resumed>") != std::string::npos) {
      continue;
    }
    calls.push_back(line);
  }
  return calls;
}

int firstCallWhere(const std::string& strace, const std::string& syscall,
                   const std::vector<std::string>& arguments,
                   const std::function<bool(const std::string& line)>& matches) {
  const std::vector<std::string> calls = tracedCalls(strace, syscall, arguments);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // Index 2 gives 3, which can be passed on as `when` to startPaused().
    if (matches(calls[i])) return static_cast<int>(i + 1);
  }
  return -1;
}

namespace {

// Covers the calls listed here; to pause at another one, add it to the table, or untilHeld()
// throws.
long syscallNumber(const std::string& name) {
  static const std::pair<const char*, long> kNumbers[] = {
      {"write", SYS_write},         {"linkat", SYS_linkat},
      {"renameat2", SYS_renameat2}, {"fchmod", SYS_fchmod},
      {"unlinkat", SYS_unlinkat},   {"openat", SYS_openat},
      {"fsync", SYS_fsync},         {"renameat", SYS_renameat},
      {"rename", SYS_rename},       {"newfstatat", SYS_newfstatat},
      {"fchown", SYS_fchown},       {"rt_sigprocmask", SYS_rt_sigprocmask}};
  for (const auto& [known, number] : kNumbers) {
    if (name == known) return number;
  }
  throw std::invalid_argument("no number known for the system call " + name);
}

// The processes whose parent is `parent`.
std::vector<int> childrenOf(int parent) {
  std::vector<int> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process may end between the listing and this read; it is then skipped.
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...; comm may hold spaces and parentheses.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    // For "42 (a) b) S 7" the rest is " S 7", which gives state S and parent 7.
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    int ppid = 0;
    if (rest >> state >> ppid && ppid == parent) children.push_back(std::stoi(name));
  }
  return children;
}

// Whether a child of `tracer` is inside system call `number` now.
bool childInside(int tracer, long number) {
  for (const int child : childrenOf(tracer)) {
    std::ifstream syscall("/proc/" + std::to_string(child) + "/syscall");
    long current = -1;
    // The file holds "running" instead of a number for a process that is not blocked; the read
    // then fails and the child does not count as inside.
    if (syscall >> current && current == number) return true;
  }
  return false;
}

}  // namespace

ProcessResult RunningProgram::finish(int seconds) {
  // The child stops at its exec until its tracer resumes it, so polling for its end would wait in
  // vain. `seconds` has no effect on this path.
  if (!limits_.pauseAfterMapping.empty()) return wait();
  if (std::optional<ProcessResult> ended = waitAtMost(seconds)) return *std::move(ended);
  ProcessResult stuck;
  stuck.out = readAll(fileno(out_));
  stuck.err = readAll(fileno(err_));
  // Records the failure without leaving the function, so the killing below still happens.
  ADD_FAILURE() << "still running after " << seconds << " s; standard output so far:\n"
                << stuck.out << "\nstandard error so far:\n"
                << stuck.err;
  // What a wrapper such as strace runs would outlive it.
  for (const int child : childrenOf(pid_)) kill(child, SIGKILL);
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  stuck.signal = SIGKILL;
  return stuck;
}

ProcessLimits underStrace(const std::string& strace, const std::vector<std::string>& options) {
  ProcessLimits limits;
  // Without -o strace would write its trace to standard error, where it would mix with the
  // program's own.
  limits.wrapper = {strace, "-f", "-o", "/dev/null"};
  limits.wrapper.insert(limits.wrapper.end(), options.begin(), options.end());
  return limits;
}

namespace {

// Must stay well above kHeld in untilHeld(): for a later call, 100 ms of these 2 s pass before the
// test gets control.
constexpr int kPauseMicroseconds = 2000000;

ProcessLimits pausedAt(const std::string& strace, const char* syscall, int when,
                       const std::vector<std::string>& options) {
  ProcessLimits paused;
  paused.wrapper = {strace,
                    "-f",
                    "-o",
                    "/dev/null",
                    "-e",
                    "inject=" + std::string(syscall) + ":delay_enter=" +
                        std::to_string(kPauseMicroseconds) + ":when=" + std::to_string(when)};
  paused.wrapper.insert(paused.wrapper.end(), options.begin(), options.end());
  return paused;
}

// Returns once `run` is inside the call held still, or after a while if it never gets there.
void untilHeld(const RunningProgram& run, const char* syscall, int when) {
  constexpr auto kLongestStart = std::chrono::seconds(30);
  constexpr auto kPoll = std::chrono::milliseconds(1);
  // Calls before the one held pass in microseconds: inside one for this long is the pause.
  constexpr auto kHeld = std::chrono::milliseconds(100);
  const long number = syscallNumber(syscall);
  // Once the run is seen inside the call held still, it stays there for the pause, however busy
  // the machine.
  const auto deadline = std::chrono::steady_clock::now() + kLongestStart;
  std::optional<std::chrono::steady_clock::time_point> insideSince;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto now = std::chrono::steady_clock::now();
    // run.pid() is strace, so the program looked at is its direct child.
    if (!childInside(run.pid(), number)) {
      // Starts the clock anew, so that several short calls do not add up to one long one.
      insideSince.reset();
    } else if (!insideSince) {
      insideSince = now;
    }
    // For the first call one sighting is enough, as no earlier call could be mistaken for it. For
    // `when` 3, calls 1 and 2 may be seen as well, hence the wait for 100 ms.
    if (insideSince && (when == 1 || now - *insideSince >= kHeld)) break;
    std::this_thread::sleep_for(kPoll);
  }
}

}  // namespace

std::unique_ptr<RunningTazmel> startPaused(const std::string& strace, const char* syscall,
                                           const std::vector<std::string>& arguments, int when,
                                           const std::vector<std::string>& options) {
  auto run = std::make_unique<RunningTazmel>(arguments, pausedAt(strace, syscall, when, options));
  // Gives up quietly after 30 seconds, so the returned run may also have ended or never made the
  // call.
  untilHeld(*run, syscall, when);
  return run;
}

std::unique_ptr<RunningProgram> startProgramPaused(const std::string& strace,
                                                   const std::string& program, const char* syscall,
                                                   const std::vector<std::string>& arguments,
                                                   int when) {
  auto run =
      std::make_unique<RunningProgram>(program, arguments, pausedAt(strace, syscall, when, {}));
  untilHeld(*run, syscall, when);
  return run;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tazmel-test-XXXXXX").string();
  // mkdtemp() creates the folder and writes its final name over the X's in pattern.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The overload with an error code, since a destructor must not throw; what cannot be removed
  // stays behind.
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> listFolder(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // The iterator gives entries in no fixed order; sorting lets tests compare the list directly.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tazmel::testing
