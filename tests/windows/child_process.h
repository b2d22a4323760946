// Runs tazmel.exe as a real Windows process: a wide command line, pipes for what it says, and,
// for the tests of a kill at every step, as a debuggee stopped at the calls that change names.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tazmel::testing {

struct ChildResult {
  DWORD exitStatus = 0;
  std::string out, err;
};

// A command line that the start-up code splits back into exactly these arguments (UTF-8).
std::wstring commandLineOf(const std::vector<std::string>& arguments);

// A started process whose standard output and error are read as it runs.
class Child {
 public:
  // With `pipedInput`, standard input is a pipe that writeInput() fills, else the caller's.
  Child(const std::vector<std::string>& arguments, DWORD creationFlags = 0,
        bool pipedInput = false);
  // Standard input a pipe that holds `input` and is then closed: reading past it fails with
  // ERROR_BROKEN_PIPE, as at the end of any pipe. At most a pipe's buffer, written at once.
  Child(const std::vector<std::string>& arguments, const std::string& input);
  // `program` run with a command line as a shell would pass it on, `program` first.
  Child(const std::string& program, std::wstring commandLine);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  HANDLE process() const { return process_; }
  std::string outSoFar();
  std::string errSoFar();
  void writeInput(const std::string& bytes);
  ChildResult wait();

 private:
  void start(const std::wstring& program, std::wstring line, DWORD creationFlags, bool pipedInput);
  void drain(HANDLE pipe, std::string& into);

  HANDLE process_ = nullptr;
  HANDLE input_ = nullptr;  // the writing end of a piped standard input
  std::thread outReader_, errReader_;
  std::mutex mutex_;
  std::string out_, err_;
};

ChildResult runChild(const std::vector<std::string>& arguments);

// Runs the arguments as a debuggee, counting its calls of the functions that give, link, change
// and remove names, and kills it (as Task Manager does) just as it makes call number `killAt`;
// 0 lets it run. The number of such calls it made comes back in `calls`.
ChildResult runKilledAtCall(const std::vector<std::string>& arguments, int killAt, int& calls);

}  // namespace tazmel::testing
