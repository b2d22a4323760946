#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "text.h"

namespace tazmel {

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

bool backslashSeparatesNames() {
  return false;
}

Quoting systemQuoting() {
  return Quoting::kPosixShell;
}

std::string absoluteForm(const std::string& path) {
  return std::filesystem::absolute(path).string();
}

// A terminal takes bytes as they are: nothing to set, nor to set back.
StandardStreams::StandardStreams() = default;
StandardStreams::~StandardStreams() = default;

namespace {

std::string wholeFile(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

// A process's state letter and start, in clock ticks since boot, from /proc; empty where it
// cannot be read.
struct StatFields {
  char state = 0;
  std::string start;
};
StatFields statOf(std::uint64_t pid) {
  const std::string stat = wholeFile("/proc/" + std::to_string(pid) + "/stat");
  // The command in parentheses may hold spaces and parentheses: the fields follow the last one.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return {};
  std::vector<std::string> fields(1);
  for (std::size_t i = close + 2; i < stat.size() && stat[i] != '\n'; ++i) {
    if (stat[i] == ' ') {
      fields.emplace_back();
    } else {
      fields.back() += stat[i];
    }
  }
  StatFields out;
  out.state = fields[0].empty() ? 0 : fields[0][0];
  if (fields.size() > 19) out.start = fields[19];  // the 19th field after the state
  return out;
}

}  // namespace

std::string lockHolderText() {
  const auto pid = static_cast<std::uint64_t>(getpid());
  return std::to_string(pid) + " " + statOf(pid).start + " linux";
}

ProcessLook lookAtProcess(std::uint64_t pid) {
  ProcessLook look;
  if (pid == 0 || pid > static_cast<std::uint64_t>(INT32_MAX)) return look;
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return look;
  const StatFields stat = statOf(pid);
  if (stat.state == 'Z' || stat.state == 'X') return look;  // ended, not yet waited for
  look.running = true;
  look.start = stat.start;
  std::string command = wholeFile("/proc/" + std::to_string(pid) + "/cmdline");
  while (!command.empty() && command.back() == '\0') command.pop_back();
  for (char& c : command) {
    if (c == '\0') c = ' ';
  }
  look.command = command;
  return look;
}

void pauseFor(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::string temporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

}  // namespace tazmel
