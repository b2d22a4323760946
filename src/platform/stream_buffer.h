// A standard stream's bytes, kept until a line ends or the stream is flushed and then handed on
// whole, for the systems whose own streams would not (a page or Node; a console on Windows).
#pragma once

#include <cstddef>
#include <cstring>
#include <streambuf>

namespace tazmel {

class StreamBuffer : public std::streambuf {
 public:
  StreamBuffer() { setp(buffer_, buffer_ + sizeof buffer_); }

 protected:
  // Hands on the first `length` bytes, or as many of them as make whole characters; says how
  // many it took (the rest waits for the next time), or -1 where writing failed.
  virtual std::ptrdiff_t handOn(const char* bytes, std::size_t length) = 0;

  int_type overflow(int_type c) override {
    if (sync() != 0) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override {
    const auto length = static_cast<std::size_t>(pptr() - pbase());
    const std::ptrdiff_t taken = length > 0 ? handOn(buffer_, length) : 0;
    const std::size_t left = taken < 0 ? 0 : length - static_cast<std::size_t>(taken);
    std::memmove(buffer_, buffer_ + (length - left), left);
    setp(buffer_, buffer_ + sizeof buffer_);
    pbump(static_cast<int>(left));
    return taken < 0 ? -1 : 0;
  }

 private:
  char buffer_[64 * 1024];
};

}  // namespace tazmel
