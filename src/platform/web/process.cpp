#include "process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <streambuf>

#include "stream_buffer.h"
#include "system_calls.h"
#include "text.h"

namespace tazmel {
namespace {

// A standard stream's bytes, handed on to what the embedder made of it: Node's own
// descriptors, or the page's log.
class EmbedderStream : public StreamBuffer {
 public:
  explicit EmbedderStream(int stream) : stream_(stream) {}

 protected:
  std::ptrdiff_t handOn(const char* bytes, std::size_t length) override {
    const int error = tazmel_write_stream(stream_, bytes, static_cast<std::uint32_t>(length));
    return error == 0 ? static_cast<std::ptrdiff_t>(length) : -1;
  }

 private:
  int stream_;
};

}  // namespace

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  int count = 0;
  char* joined = nullptr;
  if (tazmel_arguments(&count, &joined) != 0) return arguments;
  // The same arguments as bytes, which a name that is not UTF-8 keeps.
  if (count == argc - 1) {
    const char* next = joined;
    for (int i = 1; i < argc; ++i) {
      const std::size_t length = std::strlen(next);
      arguments[static_cast<std::size_t>(i)].assign(next, length);
      next += length + 1;
    }
  }
  std::free(joined);
  return arguments;
}

bool backslashSeparatesNames() {
  return false;
}

Quoting systemQuoting() {
  return Quoting::kPosixShell;
}

std::string absoluteForm(const std::string& path) {
  char* absolute = nullptr;
  if (tazmel_absolute(path.c_str(), 0, &absolute) != 0) return path;
  std::string taken = absolute;
  std::free(absolute);
  return taken;
}

StandardStreams::StandardStreams() {
  // One each for the whole process, as the streams themselves are.
  static EmbedderStream output(1), error(2);
  std::cout.rdbuf(&output);
  std::cerr.rdbuf(&error);
}

StandardStreams::~StandardStreams() {
  std::cout.flush();
  std::cerr.flush();
}

std::string temporaryFolder() {
  return "/tmp";
}

namespace {

std::string taken(char* text) {
  if (text == nullptr) return {};
  std::string copy = text;
  std::free(text);
  return copy;
}

}  // namespace

std::string lockHolderText() {
  char* text = nullptr;
  if (tazmel_lock_holder(&text) != 0) return {};
  return taken(text);
}

ProcessLook lookAtProcess(std::uint64_t pid) {
  int running = 0;
  char* start = nullptr;
  char* command = nullptr;
  ProcessLook look;
  if (tazmel_look_at_process(static_cast<double>(pid), &running, &start, &command) != 0) {
    // Not known to be gone: a lock is cleared only on the system's word.
    look.running = true;
    return look;
  }
  look.running = running != 0;
  look.start = taken(start);
  look.command = taken(command);
  return look;
}

void pauseFor(int milliseconds) {
  tazmel_pause(milliseconds);
}

}  // namespace tazmel
