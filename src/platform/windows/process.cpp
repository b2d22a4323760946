#include "process.h"

#include <windows.h>
// After windows.h, which it needs.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

#include "text.h"
#include "wide_text.h"

// The start-up code must not expand wildcards in the arguments: they arrive as typed.
extern "C" {
int _dowildcard = 0;
}

namespace tazmel {

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  // The arguments in the start-up code's code page lose what it cannot show: they are taken
  // again, whole, from the wide command line.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(narrow(wide[i]));
  LocalFree(wide);
  return arguments;
}

bool backslashSeparatesNames() {
  return true;
}

Quoting systemQuoting() {
  return Quoting::kWindows;
}

std::string absoluteForm(const std::string& path) {
  const std::wstring full = fullPath(widen(path));
  return full.empty() ? path : narrow(full);
}

void prepareStandardStreams() {
  // No line end is turned into CR LF, nor read back: the bytes are those of every other system.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
}

}  // namespace tazmel
