#include "process.h"

#include <filesystem>

namespace tazmel {

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

Quoting systemQuoting() {
  return Quoting::kPosixShell;
}

std::string absoluteForm(const std::string& path) {
  return std::filesystem::absolute(path).string();
}

void prepareStandardStreams() {}

}  // namespace tazmel
