#include "process.h"

#include <windows.h>
// After windows.h, which it needs.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <streambuf>

#include "stream_buffer.h"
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

namespace {

// The console's code pages as the run found them, 0 where there is nothing to set back. Static:
// the console's handler runs on a thread of its own, and the process may end from any thread.
std::atomic<UINT> foundInputCodePage{0};
std::atomic<UINT> foundOutputCodePage{0};

// Ctrl-C, Ctrl-Break or a closed window that the run does not hold back ends it as usual,
// after the console is set back.
BOOL WINAPI setBackOnControl(DWORD) {
  restoreConsole();
  return FALSE;
}

}  // namespace

namespace {

// A standard stream's bytes: to a console as UTF-16 through WriteConsoleW, whole characters
// only, since a console shows each write by itself and a character split between two writes
// comes out as two it cannot show; to anything else (a file, a pipe) as the UTF-8 they are.
class SystemStream : public StreamBuffer {
 public:
  explicit SystemStream(DWORD which) : handle_(GetStdHandle(which)) {
    DWORD mode = 0;
    console_ = handle_ != nullptr && GetConsoleMode(handle_, &mode);
  }

 protected:
  std::ptrdiff_t handOn(const char* bytes, std::size_t length) override {
    if (!console_) return writeFile(bytes, length) ? static_cast<std::ptrdiff_t>(length) : -1;
    const std::size_t whole = wholeCharacters(bytes, length);
    return writeConsole(bytes, whole) ? static_cast<std::ptrdiff_t>(whole) : -1;
  }

 private:
  // The bytes before a character that `length` cuts short.
  static std::size_t wholeCharacters(const char* bytes, std::size_t length) {
    for (std::size_t back = 1; back <= 3 && back <= length; ++back) {
      const auto byte = static_cast<unsigned char>(bytes[length - back]);
      if ((byte & 0xc0) != 0x80) {
        const std::size_t needs = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc0 ? 2 : 1;
        return needs > back ? length - back : length;
      }
    }
    return length;
  }
  bool writeConsole(const char* bytes, std::size_t length) const {
    const std::wstring text = widen(std::string(bytes, length));
    for (std::size_t done = 0; done < text.size();) {
      DWORD written = 0;
      const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 8192));
      if (!WriteConsoleW(handle_, text.data() + done, ask, &written, nullptr) || written == 0) {
        return false;
      }
      done += written;
    }
    return true;
  }
  bool writeFile(const char* bytes, std::size_t length) const {
    for (std::size_t done = 0; done < length;) {
      DWORD written = 0;
      if (!WriteFile(handle_, bytes + done, static_cast<DWORD>(length - done), &written, nullptr) ||
          written == 0) {
        return false;
      }
      done += written;
    }
    return true;
  }

  HANDLE handle_;
  bool console_ = false;
};

}  // namespace

StandardStreams::StandardStreams() {
  // No line end is turned into CR LF, nor read back: the bytes are those of every other system.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // One each for the whole process, as the streams themselves are.
  static SystemStream outputBuffer(STD_OUTPUT_HANDLE), errorBuffer(STD_ERROR_HANDLE);
  std::cout.rdbuf(&outputBuffer);
  std::cerr.rdbuf(&errorBuffer);
  // The console is shared with the shell that started the run, which goes on in its own pages.
  const UINT output = GetConsoleOutputCP(), input = GetConsoleCP();
  if (output != 0 && output != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
    foundOutputCodePage.store(output);
  }
  if (input != 0 && input != CP_UTF8 && SetConsoleCP(CP_UTF8)) foundInputCodePage.store(input);
  SetConsoleCtrlHandler(setBackOnControl, TRUE);
}

StandardStreams::~StandardStreams() {
  // What is still buffered is shown in the pages it was written for.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  restoreConsole();
  SetConsoleCtrlHandler(setBackOnControl, FALSE);
}

bool aloneOnItsConsole() {
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1;
}

void waitForAKey(const std::string& prompt) {
  std::cout << prompt << std::flush;
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(input, &mode)) {
    char byte = 0;
    DWORD read = 0;
    ReadFile(input, &byte, 1, &read, nullptr);
    return;
  }
  // A key is enough, not a whole line.
  SetConsoleMode(input, 0);
  INPUT_RECORD record{};
  DWORD read = 0;
  while (ReadConsoleInputW(input, &record, 1, &read) && read == 1 &&
         !(record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown)) {
  }
  SetConsoleMode(input, mode);
}

Status openInBrowser(const std::string& path) {
  // The program that the user chose for pages, as a double-click would start it.
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", widen(path).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result > 32) return {};
  const std::string why = result == SE_ERR_NOASSOC         ? "no program is set to open pages"
                          : result == SE_ERR_ACCESSDENIED  ? "access denied"
                          : result == ERROR_FILE_NOT_FOUND ? "no such file"
                                                           : "the browser could not be started";
  return fileError("cannot open " + quote(path) + " in the browser: " + why + " (" +
                   std::to_string(result) + ")");
}

std::string temporaryFolder() {
  wchar_t path[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, path);
  std::wstring folder(path, length);
  while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return narrow(folder);
}

namespace {

// When a process started, as a number: its creation time in 100 ns since 1601.
std::string startOf(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return {};
  return std::to_string((static_cast<std::uint64_t>(created.dwHighDateTime) << 32) |
                        created.dwLowDateTime);
}

}  // namespace

std::string lockHolderText() {
  return std::to_string(GetCurrentProcessId()) + " " + startOf(GetCurrentProcess()) + " windows";
}

ProcessLook lookAtProcess(std::uint64_t pid) {
  ProcessLook look;
  if (pid == 0 || pid > 0xffffffffu) return look;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) {
    // It runs, where this user may not look at it.
    look.running = GetLastError() == ERROR_ACCESS_DENIED;
    return look;
  }
  DWORD code = 0;
  look.running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  look.start = startOf(process);
  wchar_t image[MAX_PATH + 1];
  DWORD length = MAX_PATH + 1;
  if (QueryFullProcessImageNameW(process, 0, image, &length)) {
    look.command = narrow(std::wstring(image, length));
  }
  CloseHandle(process);
  return look;
}

void pauseFor(int milliseconds) {
  Sleep(static_cast<DWORD>(milliseconds));
}

void restoreConsole() {
  if (const UINT output = foundOutputCodePage.exchange(0)) SetConsoleOutputCP(output);
  if (const UINT input = foundInputCodePage.exchange(0)) SetConsoleCP(input);
}

}  // namespace tazmel
