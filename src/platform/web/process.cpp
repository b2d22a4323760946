#include "process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <streambuf>

#include "system_calls.h"
#include "text.h"

namespace tazmel {
namespace {

// A standard stream's bytes, handed on whole to what the embedder made of it: Node's own
// descriptors, or the page's log. Kept until a line ends or the stream is flushed.
class StreamBuffer : public std::streambuf {
 public:
  explicit StreamBuffer(int stream) : stream_(stream) { setp(buffer_, buffer_ + sizeof buffer_); }

 protected:
  int_type overflow(int_type c) override {
    if (sync() != 0) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override {
    const auto length = static_cast<std::uint32_t>(pptr() - pbase());
    const int error = length > 0 ? tazmel_write_stream(stream_, pbase(), length) : 0;
    setp(buffer_, buffer_ + sizeof buffer_);
    return error == 0 ? 0 : -1;
  }

 private:
  int stream_;
  char buffer_[64 * 1024];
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
  static StreamBuffer output(1), error(2);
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
