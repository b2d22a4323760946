#include "run_process.h"

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace tazmel::testing {
namespace {

std::string readAll(int fd) {
  std::string text;
  lseek(fd, 0, SEEK_SET);
  char chunk[4096];
  ssize_t got;
  while ((got = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got));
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
  if (!WIFSTOPPED(status)) return status;
  ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  long mappedFd = -1;  // of the mmap() call in progress
  int pendingSignal = 0;
  for (;;) {
    ptrace(PTRACE_SYSCALL, child, nullptr, pendingSignal);
    pendingSignal = 0;
    waitpid(child, &status, 0);
    if (!WIFSTOPPED(status)) return status;
    if (WSTOPSIG(status) != kSystemCallStop) {
      pendingSignal = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info call{};
    ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof call, &call);
    if (call.op == PTRACE_SYSCALL_INFO_ENTRY) {
      mappedFd = call.entry.nr == SYS_mmap ? static_cast<long>(call.entry.args[4]) : -1;
      continue;
    }
    if (call.op != PTRACE_SYSCALL_INFO_EXIT || mappedFd < 0 || call.exit.is_error) continue;
    std::error_code ignored;
    const std::string fd = "/proc/" + std::to_string(child) + "/fd/" + std::to_string(mappedFd);
    if (!std::filesystem::equivalent(fd, limits.pauseAfterMapping, ignored)) continue;
    limits.whilePaused();
    paused = true;
    ptrace(PTRACE_DETACH, child, nullptr, 0);
    waitpid(child, &status, 0);
    return status;
  }
}

}  // namespace

ProcessResult runTazmel(const std::vector<std::string>& arguments, ProcessLimits limits) {
  FILE* outFile = std::tmpfile();
  FILE* errFile = std::tmpfile();
  if (outFile == nullptr || errFile == nullptr) throw std::runtime_error("tmpfile failed");

  std::vector<char*> argv;
  std::string program = TAZMEL_BINARY;
  argv.push_back(program.data());
  std::vector<std::string> copies = arguments;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  const pid_t child = fork();
  if (child == 0) {
    const int out = limits.fullStdout ? open("/dev/full", O_WRONLY) : fileno(outFile);
    dup2(out, STDOUT_FILENO);
    dup2(fileno(errFile), STDERR_FILENO);
    if (limits.user >= 0 && (setgid(limits.user) != 0 || setuid(limits.user) != 0)) _exit(126);
    if (limits.maxFileSize >= 0) {
      std::signal(SIGXFSZ, limits.killedAtFileSize ? SIG_DFL : SIG_IGN);
      const rlimit limit{static_cast<rlim_t>(limits.maxFileSize),
                         static_cast<rlim_t>(limits.maxFileSize)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (!limits.pauseAfterMapping.empty() && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
      _exit(126);
    }
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  ProcessResult result;
  int status = 0;
  if (limits.pauseAfterMapping.empty()) {
    waitpid(child, &status, 0);
  } else {
    status = waitPausingAfterMapping(child, limits, result.paused);
  }

  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result.out = readAll(fileno(outFile));
  result.err = readAll(fileno(errFile));
  std::fclose(outFile);
  std::fclose(errFile);
  return result;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tazmel-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> listFolder(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tazmel::testing
