#include "process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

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
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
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
  if (close == std::string::npos) return {};
  std::istringstream fields(stat.substr(close + 1));
  StatFields out;
  fields >> out.state;
  std::string field;
  for (int i = 0; i < 19; ++i) fields >> field;  // the start is the 19th field after the state
  if (fields) out.start = field;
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
