// File and path helpers.
#include "files.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ascii.h"
#include "format.h"

namespace varnel {
namespace {

struct FileHelperState {
  // Path prefixes selected by a number before a ':'; a site could fill them,
  // this system never does.
  char pathAliases[21][255] = {};
  // Replaces each "XXX" of a mapped path; never set, so three NULs.
  char xxxCode[3] = {};
  // Room for every path a stage may open, and one character more, so that a
  // longer text stays over the limit instead of being cut into another path.
  char substituted[kMaxPath + 2] = {};
};

FileHelperState& State() {
  static FileHelperState state;
  return state;
}

}  // namespace

platform::Stream* OpenShared(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr || std::strlen(path) > kMaxPath) return nullptr;
  return platform::Open(path, mode);
}

int FileExists(const char* path) {
  platform::Stream* s = OpenShared(path, "r");
  if (s == nullptr) return 0;
  platform::Close(s);
  return 1;
}

namespace {

// The backup name of a name: a trailing '.' dropped, then the last character
// replaced by '~'.  false when nothing is left to mark.
bool MarkAsBackup(std::string& name) {
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty()) return false;
  name.back() = '~';
  return true;
}

}  // namespace

int BackupExistingFile(const char* path) {
  // A link is put aside as well, even one that names nothing: a file written
  // in its place would land wherever it points.
  if (path == nullptr || std::strlen(path) > kMaxPath) return 0;
  if (!FileExists(path) && !platform::IsLink(path)) return 0;
  std::string backup = path;
  // Nothing left to mark as a backup: leave the file where it is.
  if (!MarkAsBackup(backup)) return 0;
  platform::Remove(backup.c_str());
  platform::Rename(path, backup.c_str());
  return 1;
}

namespace {

// A file of the caller's, as the call tells it apart from its own.
struct CallerFile {
  // The name as the caller gave it, and what it is relative to: the
  // working directory, or nothing for a path of its own.
  std::string directory;
  std::string name;
  std::string path;
  bool output = false;  // the call writes it
  // Where an open of it reads or creates the file, links followed; and
  // where the caller's name itself stands.
  bool placed = false;
  platform::Place place;
  bool entryPlaced = false;
  platform::Place entryPlace;
  // What stands there: the entry itself (a link not followed) and what it
  // leads to; unknown while nothing does.
  platform::FileId entry;
  platform::FileId file;
};

struct WrittenFile {
  std::string path;
  platform::HeldFile* held = nullptr;
  platform::FileId id;
  bool placed = false;
  platform::Place place;
};

struct CallFiles {
  std::vector<CallerFile> callers;  // by role first, then the inputs the ARG names
  int roles[kCallerRoles] = {-1, -1, -1, -1};
  // The working-directory prefix as the call names it, the directory it
  // puts the call's files in, and where that directory is.
  std::string workDir;
  std::string workDirectory;
  bool workLocated = false;
  platform::Place work;  // its directory's identity and path; no name
  std::vector<WrittenFile> written;
};

CallFiles& Call() {
  static CallFiles files;
  return files;
}

// The identity and path of the directory a prefix names, learnt through
// the place of a name in it.
bool LocateDirectory(const std::string& directory, platform::Place* place) {
  const std::string probe = directory + "_";
  return probe.size() <= kMaxPath && platform::PlaceOf(probe.c_str(), false, place);
}

// The place of the entry `name` of the directory `directory` (a prefix's
// directory part): no system call for the working directory's.
bool PlaceInDirectory(const std::string& directory, const std::string& name, platform::Place* place) {
  CallFiles& call = Call();
  if (directory == call.workDirectory) {
    if (!call.workLocated) return false;
    *place = platform::EntryPlace(call.work.directory, call.work.directoryPath, name.c_str());
    return true;
  }
  const std::string path = directory + name;
  return path.size() <= kMaxPath && platform::PlaceOf(path.c_str(), false, place);
}

// What stands at a caller's path.  A path that names a directory (an
// empty name) is no file at all.
void Identify(CallerFile& caller) {
  caller.entry = {};
  caller.file = {};
  if (!caller.entryPlaced) return;
  platform::PathIdentity(caller.path.c_str(), false, &caller.entry);
  platform::PathIdentity(caller.path.c_str(), true, &caller.file);
}

bool SameCallerFile(const CallerFile& a, const CallerFile& b) {
  return platform::SameFile(a.file, b.file) || (a.placed && b.placed && platform::SamePlace(a.place, b.place));
}

const WrittenFile* FindWritten(const std::string& path) {
  for (const WrittenFile& w : Call().written)
    if (EqualIgnoringCase(w.path, path)) return &w;
  return nullptr;
}

// The file this call wrote that `id` is, or that stands at `place`;
// nullptr when none is.
const WrittenFile* WrittenAt(const platform::FileId& id, const platform::Place* place) {
  for (const WrittenFile& w : Call().written) {
    if (w.held == nullptr) continue;
    if (platform::SameFile(w.id, id) || (place != nullptr && w.placed && platform::SamePlace(w.place, *place)))
      return &w;
  }
  return nullptr;
}

// The caller's file that the name `name` of `directory` is, or that one of
// its entries is; nullptr when none is.
const CallerFile* CallerFileAt(const std::string& directory, const std::string& name,
                               const std::vector<platform::Spelling>& entries) {
  CallFiles& call = Call();
  if (call.callers.empty()) return nullptr;
  platform::Place here;
  const bool placed = PlaceInDirectory(directory, name, &here);
  for (const CallerFile& caller : call.callers) {
    if (placed && ((caller.placed && platform::SamePlace(caller.place, here)) ||
                   (caller.entryPlaced && platform::SamePlace(caller.entryPlace, here))))
      return &caller;
    // Another name of a caller's file can only be one of the entries.
    for (const platform::Spelling& s : entries)
      if (platform::SameFile(s.id, caller.entry) || platform::SameFile(s.id, caller.file)) return &caller;
  }
  return nullptr;
}

bool CallersFile(const std::string& directory, const std::string& name,
                 const std::vector<platform::Spelling>& entries, EntryFailure* failure) {
  const CallerFile* caller = CallerFileAt(directory, name, entries);
  if (caller == nullptr) return false;
  *failure = {caller->directory, caller->name, EEXIST, false};
  return true;
}

// Entries the system takes for the name that are not this call's to move:
// a file this call wrote, standing there under another name or at the very
// place of the name (`here`, when known), or an entry of another name of
// its own (an 8.3 short name); the name itself, in any case, is.
bool ForeignEntry(const std::string& directory, const platform::Place* here,
                  const std::vector<platform::Spelling>& entries, EntryFailure* failure) {
  for (const platform::Spelling& s : entries) {
    if (WrittenAt(s.id, nullptr) != nullptr) {
      *failure = {directory, s.name, EEXIST, true};
      return true;
    }
  }
  for (const platform::Spelling& s : entries) {
    if (!s.otherName) continue;
    *failure = {directory, s.name, EEXIST, false};
    return true;
  }
  const WrittenFile* w = here != nullptr ? WrittenAt({}, here) : nullptr;
  if (w == nullptr) return false;
  std::string wd, wn;
  SplitPrefix(w->path, &wd, &wn);
  *failure = {directory, wn, EEXIST, true};
  return true;
}

bool PutEverySpellingAside(const std::string& directory, const std::string& name,
                           const std::vector<platform::Spelling>& spellings, EntryFailure* failure) {
  std::vector<platform::Spelling> files = spellings;
  std::erase_if(files, [](const platform::Spelling& s) { return s.kind == platform::EntryKind::kDirectory; });
  std::string backup = name;
  if (files.empty() || !MarkAsBackup(backup)) return true;
  // The older backups go first, so that each spelling put aside below keeps
  // a backup of its own.  What cannot go (a directory) takes the backup
  // name from every spelling, as one name of any case does on Windows.
  const char* dir = directory.c_str();
  std::vector<platform::Spelling> older = platform::FindSpellings(dir, backup.c_str());
  if (CallersFile(directory, backup, older, failure) || ForeignEntry(directory, nullptr, older, failure))
    return false;
  for (const platform::Spelling& o : older) {
    if (o.kind == platform::EntryKind::kDirectory) {
      *failure = {directory, o.name, EISDIR, false};
      return false;
    }
    if (!platform::RemoveSpelling(dir, o.name.c_str())) {
      *failure = {directory, o.name, platform::LastError(), false};
      return false;
    }
  }
  for (const platform::Spelling& s : files) {
    std::string aside = s.name;
    MarkAsBackup(aside);
    if (platform::RenameSpelling(dir, s.name.c_str(), aside.c_str())) continue;
    *failure = {directory, s.name, platform::LastError(), false};
    return false;
  }
  return true;
}

bool RemoveEverySpelling(const std::string& directory, const std::vector<platform::Spelling>& spellings,
                         EntryFailure* failure) {
  for (const platform::Spelling& s : spellings) {
    if (s.kind == platform::EntryKind::kDirectory) {
      *failure = {directory, s.name, EISDIR, false};
      return false;
    }
    if (!platform::RemoveSpelling(directory.c_str(), s.name.c_str())) {
      *failure = {directory, s.name, platform::LastError(), false};
      return false;
    }
  }
  return true;
}

CallerFile* CallerAt(const char* path) {
  for (CallerFile& caller : Call().callers)
    if (caller.output && caller.path == path) return &caller;
  return nullptr;
}

// A caller's file as the call first finds it.
CallerFile NewCallerFile(const std::string& directory, const std::string& name, bool output) {
  CallerFile caller;
  caller.directory = directory;
  caller.name = name;
  caller.path = directory + name;
  caller.output = output;
  caller.placed = platform::PlaceOf(caller.path.c_str(), true, &caller.place);
  caller.entryPlaced = platform::PlaceOf(caller.path.c_str(), false, &caller.entryPlace);
  Identify(caller);
  return caller;
}

void ReleaseWritten() {
  for (WrittenFile& w : Call().written) platform::Release(w.held);
  Call().written.clear();
}

}  // namespace

void SplitPrefix(const std::string& full, std::string* directory, std::string* rest) {
  size_t cut = full.find_last_of("/\\");
  size_t at = cut == std::string::npos ? 0 : cut + 1;
  *directory = full.substr(0, at);
  *rest = full.substr(at);
}

void SetCallerFiles(const char* workDir, const char* const (&names)[kCallerRoles]) {
  CallFiles& call = Call();
  call.callers.clear();
  for (int& role : call.roles) role = -1;
  call.workDir = workDir != nullptr ? workDir : "";
  std::string rest;
  SplitPrefix(call.workDir, &call.workDirectory, &rest);
  // Where the working directory's prefix puts the temporary files.
  call.work = {};
  call.workLocated = LocateDirectory(call.workDirectory, &call.work);
  for (int role = 0; role < kCallerRoles; ++role) {
    const char* name = names[role];
    if (name == nullptr) continue;
    // A path no stage opens is never one a temporary file is written to.
    if (call.workDir.size() + std::strlen(name) > kMaxPath) continue;
    call.roles[role] = static_cast<int>(call.callers.size());
    call.callers.push_back(NewCallerFile(call.workDir, name, role != kCallerArg));
  }
}

int CollidingCallerFile() {
  const CallFiles& call = Call();
  for (int later = 1; later < kCallerRoles; ++later) {
    if (call.roles[later] < 0) continue;
    for (int earlier = 0; earlier < later; ++earlier) {
      if (call.roles[earlier] < 0) continue;
      if (SameCallerFile(call.callers[call.roles[earlier]], call.callers[call.roles[later]])) return later;
    }
  }
  return -1;
}

bool AddCallerInput(const std::string& path) {
  if (path.size() > kMaxPath) return true;
  CallFiles& call = Call();
  CallerFile input = NewCallerFile("", path, false);
  for (const CallerFile& caller : call.callers)
    if (caller.output && SameCallerFile(caller, input)) return false;
  call.callers.push_back(std::move(input));
  return true;
}

platform::Stream* OpenCallerOutput(const char* path, const char* mode, bool readBack) {
  if (path == nullptr || mode == nullptr || std::strlen(path) > kMaxPath) return nullptr;
  CallFiles& call = Call();
  // What it must never land on: every file the call wrote, and every file
  // of the caller's that the call reads.
  platform::Place place;
  const bool placed = platform::PlaceOf(path, true, &place);
  std::vector<platform::FileId> spare;
  for (const WrittenFile& w : call.written) {
    if (w.held == nullptr) continue;
    if (placed && w.placed && platform::SamePlace(w.place, place)) {
      errno = EEXIST;
      return nullptr;
    }
    spare.push_back(w.id);
  }
  CallerFile* self = CallerAt(path);
  for (const CallerFile& caller : call.callers) {
    if (caller.output) continue;
    if (placed && caller.placed && platform::SamePlace(caller.place, place)) {
      errno = EEXIST;
      return nullptr;
    }
    spare.push_back(caller.file);
  }
  platform::Stream* s = platform::OpenOutput(path, mode, spare, readBack);
  if (s != nullptr && self != nullptr) {
    // What the caller's name leads to now is this file.
    platform::FileStamp stamp;
    if (platform::StreamStamp(s, &stamp)) self->file = stamp.id;
    platform::PathIdentity(path, false, &self->entry);
    if (placed) {
      self->place = place;
      self->placed = true;
    }
  }
  return s;
}

platform::Stream* OpenTemporary(const char* path) {
  if (path == nullptr || std::strlen(path) > kMaxPath) return nullptr;
  return platform::CreateNew(path);
}

bool HoldWritten(platform::Stream* stream, const std::string& path, const uint16_t* date, const uint16_t* time) {
  platform::HeldFile* held = platform::CloseAndHold(stream);
  if (held == nullptr) return false;
  // A member without a valid date keeps the time of its writing.
  if (date != nullptr && time != nullptr) platform::SetHeldDosTime(held, *date, *time);
  WrittenFile w;
  w.path = path;
  w.held = held;
  platform::FileStamp stamp;
  if (platform::HeldStamp(held, &stamp)) w.id = stamp.id;
  std::string directory, name;
  SplitPrefix(path, &directory, &name);
  w.placed = PlaceInDirectory(directory, name, &w.place);
  CallFiles& call = Call();
  std::erase_if(call.written, [&](WrittenFile& old) {
    if (!EqualIgnoringCase(old.path, path)) return false;
    platform::Release(old.held);
    return true;
  });
  call.written.push_back(std::move(w));
  return true;
}

bool WrittenTemporary(const std::string& path) { return FindWritten(path) != nullptr; }

void ForgetTemporaries() { ReleaseWritten(); }

void ForgetCallFiles() {
  CallFiles& call = Call();
  call.callers.clear();
  for (int& role : call.roles) role = -1;
  call.workDir.clear();
  call.workDirectory.clear();
  call.workLocated = false;
  call.work = {};
  ReleaseWritten();
}

platform::Stream* OpenInput(const char* path, const char* mode) {
  if (path == nullptr) return nullptr;
  const WrittenFile* written = FindWritten(path);
  if (written == nullptr) return OpenShared(path, mode);
  if (std::strlen(path) > kMaxPath) return nullptr;
  return platform::OpenHeld(written->held, path, mode);
}

bool ClearForTemporary(const char* workDir, const char* name, Clearing how, EntryFailure* failure) {
  // The prefix and the name make the path; the directory is where the
  // path's last separator puts it, whatever the prefix ends in.
  std::string directory, base;
  SplitPrefix(std::string(workDir) + name, &directory, &base);
  const std::vector<platform::Spelling> spellings = platform::FindSpellings(directory.c_str(), base.c_str());
  platform::Place here;
  const bool placed = PlaceInDirectory(directory, base, &here);
  if (ForeignEntry(directory, placed ? &here : nullptr, spellings, failure)) return false;
  if (CallersFile(directory, base, spellings, failure)) return false;
  if (how == Clearing::kPutAside) return PutEverySpellingAside(directory, base, spellings, failure);
  return RemoveEverySpelling(directory, spellings, failure);
}

bool KeptByCleanUp(const char* directory, const std::string& name) {
  CallFiles& call = Call();
  if (directory == nullptr) return false;
  platform::Place here;
  bool placed = false;
  for (const CallerFile& caller : call.callers) {
    if (!caller.placed || caller.place.exact != name) continue;
    if (!placed && !(placed = PlaceInDirectory(directory, name, &here))) return false;
    const bool log = call.roles[kCallerLog] >= 0 && &caller == &call.callers[call.roles[kCallerLog]];
    // The caller's own name of a file in the working directory goes with the
    // rest; a file it reaches through a link elsewhere is not the call's.
    const bool throughLink = !caller.entryPlaced || !platform::SamePlace(caller.entryPlace, caller.place);
    if ((log || throughLink) && platform::SamePlace(caller.place, here)) return true;
  }
  return false;
}

void CopyBounded(char* destination, const char* source, size_t n) {
  if (source == nullptr) source = "";
  size_t i = 0;
  for (; i < n && source[i] != '\0'; ++i) destination[i] = source[i];
  for (; i < n; ++i) destination[i] = '\0';
  destination[n] = '\0';
}

int MapPathAlias(char* path) {
  if (path == nullptr) return 1;
  const char* colon = std::strchr(path, ':');
  if (colon == nullptr) return 1;
  int32_t number = 0;
  if (ScanText(path, "%2d", &number) != 1) return 1;
  // Only the 21 numbered entries exist; any other number leaves the path alone.
  if (number < 0 || number > 20) return 1;
  FileHelperState& st = State();
  const char* alias = st.pathAliases[number];
  if (std::strncmp(alias, "NULL", 255) == 0) return 0;
  char mapped[kMaxPath + 1];
  CopyBounded(mapped, alias, kMaxPath);
  size_t used = std::strlen(mapped);
  // A mapped path over the limit could not be opened; cutting it could name
  // another file, so the path stays as it is.
  if (used + std::strlen(colon + 1) > kMaxPath) return 1;
  CopyBounded(mapped + used, colon + 1, kMaxPath - used);
  std::strcpy(path, SubstituteXxx(mapped));
  return 1;
}

char* SubstituteXxx(const char* path) {
  FileHelperState& st = State();
  char* out = st.substituted;
  CopyBounded(out, path, sizeof st.substituted - 1);
  for (size_t i = 0; out[i] != '\0';) {
    if (out[i] == 'X' && out[i + 1] == 'X' && out[i + 2] == 'X') {
      std::memcpy(out + i, st.xxxCode, 3);
      i += 3;
    } else {
      ++i;
    }
  }
  return out;
}

}  // namespace varnel
