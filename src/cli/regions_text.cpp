/*
 * Turns the raw bytes of a regions file into UTF-8 a chunk at a time, behind the same ReadSome
 * interface that the bytes come from. Decoder::read hands out decoded text and calls fill when it
 * runs out; fill reads a chunk, settles the encoding from the first bytes, then passes the chunk
 * to passBytes or decodeUnits. Undecoded bytes, the file offset and half a surrogate pair are kept
 * between calls, so chunk borders do not show in the text.
 */
#include "regions_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace tazmel {
namespace {

// kUnknown lasts only until fill has looked at the start of the file.
enum class Encoding { kUnknown, kUtf8, kUtf16Little, kUtf16Big };

// The byte order marks that Windows editors begin a text with.
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LittleMark = "\xFF\xFE";
constexpr std::string_view kUtf16BigMark = "\xFE\xFF";
constexpr std::size_t kRawChunk = 16 * 1024;

// Expects a code point up to 0x10FFFF that is no surrogate, which decodeUnits ensures. For
// example, 0xE9 becomes C3 A9.
void appendUtf8(std::uint32_t code, std::vector<char>& out) {
  const auto put = [&out](std::uint32_t byte) { out.push_back(static_cast<char>(byte)); };
  if (code < 0x80) {
    put(code);
  } else if (code < 0x800) {
    put(0xC0 | (code >> 6));
    put(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    put(0xE0 | (code >> 12));
    put(0x80 | ((code >> 6) & 0x3F));
    put(0x80 | (code & 0x3F));
  } else {
    put(0xF0 | (code >> 18));
    put(0x80 | ((code >> 12) & 0x3F));
    put(0x80 | ((code >> 6) & 0x3F));
    put(0x80 | (code & 0x3F));
  }
}

class Decoder {
 public:
  Decoder(ReadSome read, std::string source) : read_(std::move(read)), source_(std::move(source)) {}

  Result<std::size_t> read(char* into, std::size_t room) {
    // Callers take 0 for the end of the file, so this goes on until there is text or the input is
    // over. Text decoded together with the end is still handed out first.
    while (next_ == text_.size() && !atEnd_) {
      text_.clear();
      next_ = 0;
      // An error comes back before any text of its chunk is handed out.
      if (const Status filled = fill(); !filled.ok()) return filled.error();
    }
    const std::size_t count = std::min(room, text_.size() - next_);
    if (count > 0) std::memcpy(into, text_.data() + next_, count);  // empty text has no data
    next_ += count;
    return count;
  }

 private:
  // A bad regions file counts as a wrong command line, hence exit status 2 and not 1.
  Error notText(const std::string& why) const {
    return commandLineError(source_ + " is not text: " + why +
                            "; save the regions as UTF-8, or as UTF-16 with a byte order mark "
                            "(as Notepad's 'UTF-16 LE' saves it)");
  }

  // Decodes one more chunk of the file into `text_`: a whole chunk, however little each read
  // gives, so that a file of one chunk is known for text or not before any line is read.
  Status fill() {
    // Bytes left undecoded by an earlier call stay in front, and new ones are read in behind them.
    const std::size_t kept = raw_.size();
    raw_.resize(kept + kRawChunk);
    std::size_t filled = kept;
    while (filled < raw_.size() && !atEnd_) {
      const Result<std::size_t> got = read_(raw_.data() + filled, raw_.size() - filled);
      if (!got.ok()) return got.error();
      filled += got.value();
      // Only a read of 0 bytes means the end; a short one, as a pipe may give, does not. The loop
      // condition ensures there was room to read into.
      atEnd_ = got.value() == 0;
    }
    raw_.resize(filled);
    if (encoding_ == Encoding::kUnknown) {
      // The mark decides, once three bytes or the whole file are there.
      if (raw_.size() < kUtf8Mark.size() && !atEnd_) return {};
      const std::string_view start(raw_.data(), raw_.size());
      const auto starts = [&start](std::string_view mark) {
        return start.substr(0, mark.size()) == mark;
      };
      std::size_t mark = 0;
      if (starts(kUtf8Mark)) {
        encoding_ = Encoding::kUtf8, mark = kUtf8Mark.size();
      } else if (starts(kUtf16LittleMark)) {
        encoding_ = Encoding::kUtf16Little, mark = kUtf16LittleMark.size();
      } else if (starts(kUtf16BigMark)) {
        encoding_ = Encoding::kUtf16Big, mark = kUtf16BigMark.size();
      } else {
        encoding_ = Encoding::kUtf8;
      }
      raw_.erase(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(mark));
      // The mark is removed but still counted, so that messages give positions in the file itself.
      offset_ = mark;
    }
    return encoding_ == Encoding::kUtf8 ? passBytes() : decodeUnits();
  }

  // Only zero bytes are refused. They also catch UTF-16 without a mark: "1" saved as 31 00 fails
  // with "byte 2 is zero".
  Status passBytes() {
    const auto zero = std::find(raw_.begin(), raw_.end(), '\0');
    if (zero != raw_.end()) {
      const auto at = offset_ + static_cast<std::uint64_t>(zero - raw_.begin());
      return notText("byte " + std::to_string(at + 1) + " is zero");
    }
    text_.insert(text_.end(), raw_.begin(), raw_.end());
    offset_ += raw_.size();
    raw_.clear();
    return {};
  }

  Status decodeUnits() {
    const bool little = encoding_ == Encoding::kUtf16Little;
    std::size_t i = 0;
    // Stops before an odd last byte, which stays in raw_.
    for (; i + 1 < raw_.size(); i += 2) {
      const auto low = static_cast<unsigned char>(raw_[i + (little ? 0 : 1)]);
      const auto high = static_cast<unsigned char>(raw_[i + (little ? 1 : 0)]);
      const std::uint32_t unit = static_cast<std::uint32_t>(high) << 8 | low;
      const std::string where = "the UTF-16 unit at byte " + std::to_string(offset_ + i + 1);
      // The first half may come from the previous chunk. D83D then DE00 gives 0x10000 + (0x3D <<
      // 10) + 0x200 = 0x1F600.
      if (leading_ != 0) {
        if (unit < 0xDC00 || unit > 0xDFFF) return notText(where + " does not end a pair");
        appendUtf8(0x10000 + ((leading_ - 0xD800) << 10) + (unit - 0xDC00), text_);
        leading_ = 0;
      } else if (unit >= 0xD800 && unit <= 0xDBFF) {
        leading_ = unit;
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        return notText(where + " ends a pair that it does not begin");
      } else if (unit == 0) {
        return notText(where + " is zero");
      } else {
        appendUtf8(unit, text_);
      }
    }
    offset_ += i;
    raw_.erase(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(i));
    // Half a unit or half a pair is an error only at the end of the file; before that, the next
    // chunk may complete it.
    if (atEnd_ && !raw_.empty()) return notText("it ends in half a UTF-16 unit");
    if (atEnd_ && leading_ != 0) return notText("it ends in half a UTF-16 pair");
    return {};
  }

  ReadSome read_;
  std::string source_;
  Encoding encoding_ = Encoding::kUnknown;
  std::vector<char> raw_;   // read, not yet decoded
  std::vector<char> text_;  // decoded, from next_ not yet handed out
  std::size_t next_ = 0;
  std::uint64_t offset_ = 0;   // in the file, of raw_'s first byte
  std::uint32_t leading_ = 0;  // the first unit of a surrogate pair, waiting for the second
  bool atEnd_ = false;
};

}  // namespace

ReadSome decodedText(ReadSome read, std::string source) {
  // Copies of a std::function copy what it captures; sharing one Decoder makes them all continue
  // from the same position.
  auto decoder = std::make_shared<Decoder>(std::move(read), std::move(source));
  return [decoder](char* into, std::size_t room) { return decoder->read(into, room); };
}

}  // namespace tazmel
