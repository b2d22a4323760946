#include "mapped_file.h"

#include <utility>

namespace tazmel {

// Where no mapping can be trusted (on Windows a page that a shrinking file took away is reported
// by a structured exception, which this compiler cannot catch around a copy) or had (Node, a
// page): scattered pieces are read instead, which costs a sweep over the file per batch but never
// a crash.
std::optional<MappedFile> MappedFile::map(const InputFile&) {
  return std::nullopt;
}

MappedFile::MappedFile(unsigned char* bytes, std::size_t length)
    : bytes_(bytes), length_(length), granuleShift_(0) {}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)),
      length_(std::exchange(other.length_, 0)),
      granuleShift_(other.granuleShift_) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  bytes_ = std::exchange(other.bytes_, nullptr);
  length_ = std::exchange(other.length_, 0);
  return *this;
}

MappedFile::~MappedFile() = default;

void MappedFile::populate(const Piece*, std::size_t) {}

std::optional<std::int64_t> MappedFile::gather(const Piece*, std::size_t, unsigned char*) {
  return std::nullopt;  // never made: map() gives none
}

MappedWrite MappedFile::writeTo(const FileHandle&, const Piece*, std::size_t) {
  return {};  // never made: map() gives none
}

}  // namespace tazmel
