/*
 * Starts a program with its output and error on pipes, which two threads empty into strings while
 * it runs. wait() lets the process end, joins those threads and only then hands over the strings.
 * runKilledAtCall adds a debugger loop on top: it puts breakpoints on the functions that change
 * names, counts the hits and can end the process at a chosen one. That loop must run on the thread
 * that started the child, because Windows delivers debug events only there.
 */
#include "child_process.h"

#include <map>
#include <stdexcept>

#include "wide_text.h"

namespace tazmel::testing {
namespace {

// Hands both ends to the caller, which must close them.
HANDLE inheritablePipe(HANDLE& readEnd) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) throw std::runtime_error("CreatePipe");
  // CreatePipe made both ends inheritable; the child is to get only the writing one.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  return writeEnd;
}

// The calls that give, link and remove names: a switch is made of nothing else.
constexpr const char* kNameCalls[] = {"MoveFileExW", "CreateHardLinkW", "DeleteFileW"};
// A one-byte instruction, so it fits over the start of any other.
constexpr unsigned char kBreakpoint = 0xCC;
constexpr DWORD kTrapFlag = 0x100;

}  // namespace

std::wstring commandLineOf(const std::vector<std::string>& arguments) {
  // The start-up code's rules: backslashes are literal unless they come before a quote.
  std::wstring line;
  for (const std::string& argument : arguments) {
    // Each argument adds at least its two quotes, so an empty line can only mean the first
    // argument, even when that one is empty.
    if (!line.empty()) line += L' ';
    const std::wstring wide = widen(argument);
    line += L'"';
    std::size_t slashes = 0;
    for (const wchar_t c : wide) {
      if (c == L'\\') {
        ++slashes;
      } else if (c == L'"') {
        // The backslashes before the quote are already in the line once. As many again double
        // them, and one more escapes the quote: a\"b becomes a\\\"b, read back as one backslash
        // and a literal quote.
        line.append(slashes + 1, L'\\');
        slashes = 0;
      } else {
        slashes = 0;
      }
      line += c;
    }
    line.append(slashes, L'\\');
    line += L'"';
  }
  return line;
}

Child::Child(const std::vector<std::string>& arguments, DWORD creationFlags, bool pipedInput) {
  start(widen(arguments.front()), commandLineOf(arguments), creationFlags, pipedInput);
}

Child::Child(const std::vector<std::string>& arguments, const std::string& input) {
  start(widen(arguments.front()), commandLineOf(arguments), 0, true);
  writeInput(input);
  // The child sees the end of its input only once this end is closed. The null keeps the
  // destructor from closing it again.
  CloseHandle(input_);
  input_ = nullptr;
}

Child::Child(const std::string& program, std::wstring commandLine) {
  start(widen(program), std::move(commandLine), 0, false);
}

// Takes the line by value because CreateProcessW may write into the buffer it is given.
void Child::start(const std::wstring& program, std::wstring line, DWORD creationFlags,
                  bool pipedInput) {
  HANDLE outRead = nullptr, errRead = nullptr, inRead = nullptr;
  HANDLE outWrite = inheritablePipe(outRead);
  HANDLE errWrite = inheritablePipe(errRead);
  if (pipedInput) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    CreatePipe(&inRead, &input_, &inherit, 0);
    // If the child inherited the writing end of its own input, closing ours would never bring it
    // the end of the pipe.
    SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = pipedInput ? inRead : GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION started{};
  const BOOL ok = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                 creationFlags, nullptr, nullptr, &startup, &started);
  // The child has its own copies by now. While ours stayed open, the readers would never see the
  // end of the pipes and wait() would hang.
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (inRead != nullptr) CloseHandle(inRead);
  if (!ok) {
    CloseHandle(outRead);
    CloseHandle(errRead);
    throw std::runtime_error("cannot start " + narrow(program));
  }
  CloseHandle(started.hThread);
  process_ = started.hProcess;
  // One thread for each pipe: a child blocked on a full error pipe could not go on while we read
  // only its output. The threads use this object, so it must stay in place until they are joined.
  outReader_ = std::thread([this, outRead] { drain(outRead, out_); });
  errReader_ = std::thread([this, errRead] { drain(errRead, err_); });
}

// Needs a child started with piped input. The pipe stays open afterwards, so the child can go on
// waiting for more.
void Child::writeInput(const std::string& bytes) {
  DWORD written = 0;
  WriteFile(input_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::string Child::outSoFar() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return out_;
}

Child::~Child() {
  if (input_ != nullptr) CloseHandle(input_);
  // Still joinable means that wait() was not called. The child is then ended first, as a
  // std::thread destroyed while joinable would end the test program.
  if (outReader_.joinable()) {
    TerminateProcess(process_, 1);
    wait();
  }
  CloseHandle(process_);
}

void Child::drain(HANDLE pipe, std::string& into) {
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got > 0) {
    // Locks only for the append, not for the read that may block, so outSoFar() and errSoFar() can
    // answer while the child is silent.
    const std::lock_guard<std::mutex> lock(mutex_);
    into.append(chunk, got);
  }
  CloseHandle(pipe);
}

std::string Child::errSoFar() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return err_;
}

// May be called once, since a second join would throw. After the joins nothing else writes the
// strings, so they are read without the lock.
ChildResult Child::wait() {
  WaitForSingleObject(process_, INFINITE);
  outReader_.join();
  errReader_.join();
  ChildResult result;
  GetExitCodeProcess(process_, &result.exitStatus);
  result.out = out_;
  result.err = err_;
  return result;
}

ChildResult runChild(const std::vector<std::string>& arguments) {
  return Child(arguments).wait();
}

ChildResult runKilledAtCall(const std::vector<std::string>& arguments, int killAt, int& calls) {
  Child child(arguments, DEBUG_ONLY_THIS_PROCESS);
  // System libraries lie at the same address in every process: the child's functions are ours.
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  std::map<std::uintptr_t, unsigned char> original;  // address -> the byte the breakpoint hides
  // Kept by thread, because a single-step event is matched to its breakpoint through the thread
  // that stepped.
  std::map<DWORD, std::uintptr_t> stepping;          // thread -> breakpoint to set again
  bool armed = false, killed = false;
  calls = 0;
  const auto writeByte = [&](std::uintptr_t address, unsigned char byte) {
    WriteProcessMemory(child.process(), reinterpret_cast<void*>(address), &byte, 1, nullptr);
    FlushInstructionCache(child.process(), reinterpret_cast<void*>(address), 1);
  };
  for (;;) {
    DEBUG_EVENT event{};
    if (!WaitForDebugEvent(&event, INFINITE)) throw std::runtime_error("WaitForDebugEvent");
    DWORD how = DBG_CONTINUE;
    if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
      // The debugger owns the file handles that come with these events and must close them.
      if (event.u.CreateProcessInfo.hFile != nullptr) CloseHandle(event.u.CreateProcessInfo.hFile);
    } else if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT) {
      if (event.u.LoadDll.hFile != nullptr) CloseHandle(event.u.LoadDll.hFile);
    } else if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
      // The process cannot finish exiting until this event is continued, and wait() below relies
      // on it finishing.
      ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
      break;
    } else if (event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT) {
      const EXCEPTION_RECORD& record = event.u.Exception.ExceptionRecord;
      const auto address = reinterpret_cast<std::uintptr_t>(record.ExceptionAddress);
      if (record.ExceptionCode == EXCEPTION_BREAKPOINT && !armed) {
        // The loader's own breakpoint: the program has not run yet.
        armed = true;
        for (const char* name : kNameCalls) {
          const auto at = reinterpret_cast<std::uintptr_t>(GetProcAddress(kernel, name));
          unsigned char theirs = 0;
          ReadProcessMemory(child.process(), reinterpret_cast<void*>(at), &theirs, 1, nullptr);
          if (theirs != *reinterpret_cast<const unsigned char*>(at)) {
            throw std::runtime_error(std::string("the child's ") + name + " is not at ours");
          }
          original[at] = theirs;
          writeByte(at, kBreakpoint);
        }
      } else if (record.ExceptionCode == EXCEPTION_BREAKPOINT && original.count(address) != 0) {
        ++calls;
        // The breakpoint stands before the function's first instruction, so call number killAt has
        // no effect: with 3, the third call never runs. Counting starts at 1, so 0 never matches.
        // The loop goes on until the exit event arrives.
        if (calls == killAt && !killed) {
          killed = true;
          TerminateProcess(child.process(), 1);
        } else {
          // Runs the call's first instruction, then sets the breakpoint again.
          writeByte(address, original[address]);
          HANDLE thread =
              OpenThread(THREAD_GET_CONTEXT | THREAD_SET_CONTEXT, FALSE, event.dwThreadId);
          CONTEXT context{};
          context.ContextFlags = CONTEXT_CONTROL;
          GetThreadContext(thread, &context);
          // After the breakpoint Rip points one byte past it. It goes back so that the restored
          // instruction runs from its start, and the trap flag stops the thread again right after
          // it.
          context.Rip = address;
          context.EFlags |= kTrapFlag;
          SetThreadContext(thread, &context);
          CloseHandle(thread);
          stepping[event.dwThreadId] = address;
        }
      } else if (record.ExceptionCode == EXCEPTION_SINGLE_STEP &&
                 stepping.count(event.dwThreadId) != 0) {
        // That one instruction has run, so the breakpoint returns and the next call is counted
        // too.
        writeByte(stepping[event.dwThreadId], kBreakpoint);
        stepping.erase(event.dwThreadId);
      } else if (event.u.Exception.dwFirstChance) {
        // An exception that is not ours goes to the program's own handlers, as it would without a
        // debugger.
        how = DBG_EXCEPTION_NOT_HANDLED;
      }
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, how);
  }
  return child.wait();
}

}  // namespace tazmel::testing
