#include "process.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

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

std::string temporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

}  // namespace tazmel
