#include "run_process.h"

#include <fcntl.h>
#include <sys/resource.h>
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

}  // namespace

ProcessResult runTazmel(const std::vector<std::string>& arguments, ProcessLimits limits) {
  FILE* outFile = std::tmpfile();
  FILE* errFile = std::tmpfile();
  FILE* inFile = std::tmpfile();
  if (outFile == nullptr || errFile == nullptr || inFile == nullptr) {
    throw std::runtime_error("tmpfile failed");
  }
  if (std::fwrite(limits.input.data(), 1, limits.input.size(), inFile) != limits.input.size() ||
      std::fflush(inFile) != 0) {
    throw std::runtime_error("cannot write standard input");
  }
  std::rewind(inFile);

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
    dup2(fileno(inFile), STDIN_FILENO);
    if (!limits.workingDirectory.empty() && chdir(limits.workingDirectory.c_str()) != 0) _exit(125);
    if (limits.user >= 0 && (setgid(limits.user) != 0 || setuid(limits.user) != 0)) _exit(126);
    if (limits.maxFileSize >= 0) {
      std::signal(SIGXFSZ, limits.killedAtFileSize ? SIG_DFL : SIG_IGN);
      const rlimit limit{static_cast<rlim_t>(limits.maxFileSize),
                         static_cast<rlim_t>(limits.maxFileSize)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);

  ProcessResult result;
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result.out = readAll(fileno(outFile));
  result.err = readAll(fileno(errFile));
  std::fclose(outFile);
  std::fclose(errFile);
  std::fclose(inFile);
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
