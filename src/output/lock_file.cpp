#include "lock_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "process.h"
#include "text.h"

namespace tazmel {
namespace {

constexpr int kPollMilliseconds = 50;
constexpr std::size_t kLongestText = 256;

// What a lock file says: "PID START SYSTEM", or "PID START" as Node wrote it before the other
// builds took the file too (the system then being this one).
struct Holder {
  std::uint64_t pid = 0;
  std::string start, system;
};

bool allDigits(const std::string& text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<Holder> holderIn(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::vector<std::string> fields(1);
  for (const char c : text) {
    if (c == ' ') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  if (fields.size() < 2 || fields.size() > 3) return std::nullopt;
  const std::string& pid = fields[0];
  if (pid.empty() || pid.size() > 10 || pid[0] == '0' || !allDigits(pid)) return std::nullopt;
  if (!allDigits(fields[1])) return std::nullopt;
  Holder holder{std::stoull(pid), fields[1], fields.size() == 3 ? fields[2] : std::string()};
  if (fields.size() == 3) {
    // A system's name, as the builds write it ("linux", "windows"), and nothing a message
    // would show otherwise.
    const std::string& system = holder.system;
    const bool named = !system.empty() && system.size() <= 16 &&
                       std::all_of(system.begin(), system.end(), [](char c) {
                         return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
                       });
    if (!named) return std::nullopt;
  }
  return holder;
}

// A process's command line as one line of a message: its control bytes shown as '?'.
std::string printable(std::string command) {
  for (char& c : command) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = '?';
  }
  return command;
}

// Whether a running process holds a lock that says `text`, and which, in words.
struct Judged {
  bool held = false;
  std::string who;
};
Judged judge(const std::string& text, const Holder& self) {
  const std::optional<Holder> holder = holderIn(text);
  // No run writes anything else: what a run killed as it made its lock left, or any other text.
  if (!holder) return {};
  const std::string who = "process " + std::to_string(holder->pid);
  if (!holder->system.empty() && holder->system != self.system) {
    // Its system is not this one, sharing the folder: only that system can tell.
    return {true, who + " of a run on " + holder->system};
  }
  if (holder->pid == self.pid) return {};  // a process before this one had its id
  const ProcessLook look = lookAtProcess(holder->pid);
  if (!look.running) return {};
  // Its id taken again since by another process.
  if (!holder->start.empty() && !look.start.empty() && holder->start != look.start) return {};
  return {true, look.command.empty() ? who : who + " (" + printable(look.command) + ")"};
}

bool mayNotWriteHere(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

// The first bytes of a file in the folder, as much as a lock holds: an error number, 0 when read.
int readStart(const Folder& folder, const std::string& name, std::string& text) {
  FileHandle file;
  if (const int error = folder.openForReading(name, file)) return error;
  char bytes[kLongestText];
  std::size_t got = 0;
  if (const int error = file.read(bytes, sizeof bytes, got)) return error;
  text.assign(bytes, got);
  return 0;
}

// The text of the lock file now and which file it is: nullopt when there is none.
struct Found {
  FileStatus status;
  std::string text;
};
Result<std::optional<Found>> lookAtLock(const Folder& folder) {
  const std::string name(kLockFileName);
  Found found;
  int error = folder.status(name, found.status);
  if (error == ENOENT) return std::optional<Found>();
  if (error != 0) return systemError("look at", folder.displayName(name), error);
  if (!found.status.regular()) {
    // Never cleared: a lock is a file, and this is someone's.
    const char* kind = found.status.folder()                          ? "a folder"
                       : found.status.kind == FileKind::kSymbolicLink ? "a symbolic link"
                                                                      : "not a file";
    return fileError("cannot lock " + quote(folder.path()) + ": " +
                     quote(folder.displayName(name)) + " is " + kind +
                     ", where runs keep their lock file; move it away");
  }
  error = readStart(folder, name, found.text);
  if (error == ENOENT) return std::optional<Found>();
  if (error != 0) return systemError("read", folder.displayName(name), error);
  return std::optional<Found>(std::move(found));
}

// Gives `from` the lock's name unless that is taken: EEXIST then.
int nameAsLock(const Folder& folder, const std::string& from) {
  const std::string lock(kLockFileName);
  int error = folder.rename(from, lock, RenameMode::kNoReplace);
  if (!renameModeUnsupported(error)) return error;
  error = folder.link(from, lock);
  if (error == 0) folder.remove(from);
  return error;
}

// Takes away a lock judged to be held by no one, unless it was replaced meanwhile by the lock
// of a run that took it after clearing it too: that one goes back. The file's identity alone
// cannot tell: a file system may give the new lock the number of the one just removed, and
// the new one names another process.
Status clearStale(const Folder& folder, const Found& judged, const Holder& self) {
  const std::string lock(kLockFileName);
  const std::string aside = lock + "." + std::to_string(self.pid) + ".stale";
  int error = folder.rename(lock, aside, RenameMode::kReplace);
  if (error == ENOENT) return {};
  if (error != 0) return systemError("clear the stale lock", folder.displayName(lock), error);
  FileStatus moved;
  std::string text;
  if (folder.status(aside, moved) == 0 &&
      (moved.identity != judged.status.identity || readStart(folder, aside, text) != 0 ||
       text != judged.text)) {
    nameAsLock(folder, aside);
  }
  folder.remove(aside);
  return {};
}

// Says once that the run waits, and who holds the folder, then waits a moment each time.
class Waiter {
 public:
  Waiter(const Folder& folder, const Tell& tell) : folder_(folder), tell_(tell) {}
  void operator()(const std::string& who) {
    if (!told_ && tell_) {
      tell_("waiting for another run in " + quote(folder_.path()) + " to finish: " + who);
    }
    told_ = true;
    pauseFor(kPollMilliseconds);
  }

 private:
  const Folder& folder_;
  const Tell& tell_;
  bool told_ = false;
};

// "process 42 (...) holds 'maps/.tazmel-lock'"
std::string holdsTheLock(const Folder& folder, const std::string& who) {
  return who + " holds " + quote(folder.displayName(std::string(kLockFileName)));
}

}  // namespace

Result<LockFile> LockFile::take(const Folder& folder, const Tell& tell) {
  const std::string text = lockHolderText();
  const std::optional<Holder> self = holderIn(text);
  if (!self) return LockFile();  // no other run can meet this one
  const std::string made = std::string(kLockFileName) + "." + std::to_string(self->pid) + ".new";
  Waiter wait(folder, tell);
  for (;;) {
    // Made whole under a name of its own, then named: a lock is never seen half written.
    folder.remove(made);  // a leftover of an earlier process with this id
    FileHandle file;
    int error = folder.createNew(made, 0600, file);
    if (mayNotWriteHere(error)) {
      // Such a run changes nothing here, but one that reads must still not see a set half
      // switched: it waits for a holder as the other builds do, taking nothing.
      const Result<std::optional<Found>> found = lookAtLock(folder);
      if (!found.ok()) return found.error();
      const Judged judged = found.value() ? judge(found.value()->text, *self) : Judged();
      std::string who;
      if (judged.held) {
        wait(holdsTheLock(folder, judged.who));
      } else if (folder.heldBySystemLock(who)) {
        wait(who + " holds the folder");
      } else {
        return LockFile();
      }
      continue;
    }
    if (error == 0) error = file.write(text.data(), text.size());
    if (error == 0) error = file.close();
    if (error == 0) error = nameAsLock(folder, made);
    FileStatus status;
    if (error == 0) error = folder.status(std::string(kLockFileName), status);
    if (error == 0) {
      LockFile taken(folder, status.identity);
      // A run of another build that took the system's lock first, before it looked here.
      std::string who;
      if (!folder.heldBySystemLock(who)) return taken;
      taken.release();
      wait(who + " holds the folder");
      continue;
    }
    folder.remove(made);
    // A file system without links, where Node cannot name a lock whole.
    if (error == EPERM || error == EOPNOTSUPP || error == ENOSYS) return LockFile();
    if (error != EEXIST) return systemError("lock", folder.path(), error);

    const Result<std::optional<Found>> found = lookAtLock(folder);
    if (!found.ok()) return found.error();
    if (!found.value()) continue;  // gone meanwhile
    const Judged judged = judge(found.value()->text, *self);
    if (!judged.held) {
      const Status cleared = clearStale(folder, *found.value(), *self);
      if (!cleared.ok()) return cleared.error();
      continue;
    }
    wait(holdsTheLock(folder, judged.who));
  }
}

Status LockFile::awaitFree(const Folder& folder, const Tell& tell) {
  Waiter wait(folder, tell);
  for (;;) {
    // Looked at first: a run where no lock file is asks the system nothing more.
    const Result<std::optional<Found>> found = lookAtLock(folder);
    if (!found.ok()) return found.error();
    if (!found.value()) return {};
    const std::optional<Holder> self = holderIn(lockHolderText());
    if (!self) return {};
    // One that a gone run left is Node's to clear: this run writes nothing for it.
    const Judged judged = judge(found.value()->text, *self);
    if (!judged.held) return {};
    wait(holdsTheLock(folder, judged.who));
  }
}

std::string LockFile::holderWords(const Folder& folder) {
  const std::optional<Holder> self = holderIn(lockHolderText());
  if (!self) return {};
  const Result<std::optional<Found>> found = lookAtLock(folder);
  if (!found.ok() || !found.value()) return {};
  return judge(found.value()->text, *self).who;
}

LockFile::LockFile(LockFile&& other) noexcept
    : folder_(std::exchange(other.folder_, nullptr)), identity_(other.identity_) {}

LockFile::~LockFile() {
  release();
}

void LockFile::release() {
  if (folder_ == nullptr) return;
  // Only this run's own: a lock cleared as stale while this run was stopped is another's now.
  FileStatus status;
  const std::string lock(kLockFileName);
  if (folder_->status(lock, status) == 0 && status.identity == identity_) folder_->remove(lock);
  folder_ = nullptr;
}

}  // namespace tazmel
