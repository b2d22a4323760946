// What the page's worker or Node gives the tool in place of a system: each function is written
// in JavaScript (system_calls.js), which hands it to the files that the embedder chose: Node's
// file system, or the files a user gave a page. Each returns 0 or an errno value.
#pragma once

#include <cstdint>

extern "C" {

// A name's or an open file's status, in the order of StatusField.
int tazmel_status(const char* path, std::uint32_t* fields);
int tazmel_handle_status(int handle, std::uint32_t* fields);

// How tazmel_open opens a path.
enum OpenHow : int {
  kOpenRead = 0,          // a file, following a symbolic link
  kOpenReadNoFollow = 1,  // a file, refusing a symbolic link (ELOOP)
  kOpenNew = 2,           // a new file for writing; EEXIST when the name is taken
  kOpenTruncate = 3,      // a file for writing, made empty
  kOpenFolder = 4,        // a folder; ENOTDIR for anything else
};
int tazmel_open(const char* path, int how, std::uint32_t permissions, int* handle);
int tazmel_close(int handle);
// Up to `length` bytes from `offset`, or from the handle's position where `offset` is negative;
// fewer only at the end.
int tazmel_read(int handle, void* out, std::uint32_t length, double offset, std::uint32_t* got);
int tazmel_write(int handle, const void* bytes, std::uint32_t length);
// Appends `length` bytes of `from` at `offset` to `to` without passing them through memory;
// `copied` says how many there were, fewer at the end of `from`. EOPNOTSUPP where it cannot.
int tazmel_copy(int to, int from, double offset, double length, double* copied);
// Appends `count` pieces of `from` to `to` in the order given: each 16 bytes, the offset (64
// bits, low half first), the length and a word the system ignores. The system reads them when
// it likes; EOPNOTSUPP where it cannot.
int tazmel_copy_pieces(int to, int from, const void* pieces, std::uint32_t count);
int tazmel_flush(int handle);
// Whatever has the name `to` goes.
int tazmel_rename(const char* from, const char* to);
int tazmel_link(const char* from, const char* to);
int tazmel_remove(const char* path);
int tazmel_make_folder(const char* path);
int tazmel_remove_folder(const char* path);
// The names in a folder but "." and "..", each ended by a zero byte, then an empty one; in
// memory of malloc's that the caller frees.
int tazmel_list(const char* path, char** names);
int tazmel_check_writable(const char* path);
// A lock that keeps runs in the folder apart, held until `handle` closes; EOPNOTSUPP where
// the system has none.
int tazmel_lock_folder(const char* path, int exclusive, int wait, int* handle);
// Who holds the system's lock of the folder, in words in malloc's memory, as another build
// takes it; ENOENT when no one does.
int tazmel_system_lock_holder(const char* path, char** who);
int tazmel_lock_file(int handle, int exclusive, int wait);
int tazmel_set_permissions(int handle, std::uint32_t permissions);
int tazmel_set_owner(int handle, std::uint32_t owner, std::uint32_t group);
int tazmel_duplicate(int handle, int* copy);
// `path` from the root: by its text alone, or with every link resolved. In malloc's memory.
int tazmel_absolute(const char* path, int resolve, char** absolute);
// Standard output (1) and error (2), and standard input.
int tazmel_write_stream(int stream, const void* bytes, std::uint32_t length);
int tazmel_read_input(void* out, std::uint32_t length, std::uint32_t* got);
// The arguments after the program's name as typed, each ended by a zero byte, in malloc's
// memory; ENOSYS where only the decoded ones are known.
int tazmel_arguments(int* count, char** joined);
// The longest name a folder takes, in bytes.
int tazmel_longest_name();
// This process as a folder's lock file names it (see process.h), in malloc's memory; empty
// where no other run can meet this one.
int tazmel_lock_holder(char** text);
// Whether process `pid` of the system runs, and its start and command, in malloc's memory.
int tazmel_look_at_process(double pid, int* running, char** start, char** command);
// Waits that long without holding the processor.
int tazmel_pause(int milliseconds);
}

namespace tazmel::web {

// The fields of a status, each 32 bits; wide values low half first.
enum StatusField : int {
  kDeviceLow,
  kDeviceHigh,
  kInodeLow,
  kInodeHigh,
  kKind,  // 0 regular, 1 folder, 2 symbolic link, 3 other
  kSizeLow,
  kSizeHigh,
  kModifiedSecondsLow,
  kModifiedSecondsHigh,
  kModifiedNanoseconds,
  kChangedSecondsLow,
  kChangedSecondsHigh,
  kChangedNanoseconds,
  kOwnPrivate,
  kPermissions,
  kOwner,
  kGroup,
  kStatusFields
};

}  // namespace tazmel::web
