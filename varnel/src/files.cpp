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

platform::Stream* OpenTemporary(const char* path) {
  if (path == nullptr || std::strlen(path) > kMaxPath) return nullptr;
  return platform::CreateNew(path);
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

// A caller's file as the call compares names with it.
struct CallerFile {
  std::string name;  // as the caller gave it, relative to the working directory
  std::string path;  // the working directory and the name
  // Where its directory is, and its last component as the system takes it
  // (trailing blanks and dots dropped) upper-cased, for a file that does
  // not exist yet; no identity when the directory is not there.
  bool located = false;
  platform::FileId directory;
  std::string folded;
};

struct WrittenFile {
  std::string path;
  platform::FileStamp stamp;
};

struct CallFiles {
  std::vector<CallerFile> callers;
  // The working directory as the call names it, and where the files it
  // names stand: the same for every temporary file of the call.
  std::string workDir;
  bool workLocated = false;
  platform::FileId workDirectory;
  std::vector<WrittenFile> written;
};

CallFiles& Call() {
  static CallFiles files;
  return files;
}

// The temporary file the call wrote under `path` in any case, or nullptr.
const WrittenFile* FindWritten(const std::string& path) {
  for (const WrittenFile& w : Call().written)
    if (EqualIgnoringCase(w.path, path)) return &w;
  return nullptr;
}

// The identity of the directory that holds the last component of `path`.
bool DirectoryIdentity(const std::string& path, platform::FileId* id) {
  size_t cut = path.find_last_of("/\\");
  std::string directory = cut == std::string::npos ? std::string(".") : path.substr(0, cut + 1) + ".";
  return directory.size() <= kMaxPath && platform::PathIdentity(directory.c_str(), true, id);
}

// The last component of `path` as a directory holds it, in one case.
std::string FoldedName(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  for (char& c : name) c = static_cast<char>(AsciiUpper(static_cast<unsigned char>(c)));
  return name;
}

// The caller's file that the name `name` of `directory` is, or that one of
// its entries is; nullptr when none is.
const CallerFile* CallerFileAt(const char* directory, const char* name,
                               const std::vector<platform::Spelling>& entries) {
  CallFiles& call = Call();
  if (call.callers.empty()) return nullptr;
  const std::string path = std::string(directory) + name;
  platform::FileId here = call.workDirectory;
  const bool located = directory == call.workDir ? call.workLocated : DirectoryIdentity(path, &here);
  const std::string folded = FoldedName(path);
  for (const CallerFile& caller : call.callers) {
    if (located && caller.located && caller.directory == here && caller.folded == folded) return &caller;
    // Another name of a caller's file can only be one of the entries.
    if (entries.empty()) continue;
    platform::FileId entry, file;
    const bool hasEntry = platform::PathIdentity(caller.path.c_str(), false, &entry);
    const bool hasFile = platform::PathIdentity(caller.path.c_str(), true, &file);
    for (const platform::Spelling& s : entries) {
      if ((hasEntry && s.id == entry) || (hasFile && s.id == file)) return &caller;
    }
  }
  return nullptr;
}

bool CallersFile(const char* directory, const char* name, const std::vector<platform::Spelling>& entries,
                 EntryFailure* failure) {
  const CallerFile* caller = CallerFileAt(directory, name, entries);
  if (caller == nullptr) return false;
  *failure = {caller->name, EEXIST};
  return true;
}

bool PutEverySpellingAside(const char* directory, const char* name,
                           const std::vector<platform::Spelling>& spellings, EntryFailure* failure) {
  std::vector<platform::Spelling> files = spellings;
  std::erase_if(files, [](const platform::Spelling& s) { return s.kind == platform::EntryKind::kDirectory; });
  std::string backup = name;
  if (files.empty() || !MarkAsBackup(backup)) return true;
  // The older backups go first, so that each spelling put aside below keeps
  // a backup of its own.  What cannot go (a directory) takes the backup
  // name from every spelling, as one name of any case does on Windows.
  const std::vector<platform::Spelling> older = platform::FindSpellings(directory, backup.c_str());
  if (CallersFile(directory, backup.c_str(), older, failure)) return false;
  for (const platform::Spelling& o : older) {
    if (o.kind == platform::EntryKind::kDirectory) {
      *failure = {o.name, EISDIR};
      return false;
    }
    if (!platform::RemoveSpelling(directory, o.name.c_str())) {
      *failure = {o.name, platform::LastError()};
      return false;
    }
  }
  for (const platform::Spelling& s : files) {
    std::string aside = s.name;
    MarkAsBackup(aside);
    if (platform::RenameSpelling(directory, s.name.c_str(), aside.c_str())) continue;
    *failure = {s.name, platform::LastError()};
    return false;
  }
  return true;
}

bool RemoveEverySpelling(const char* directory, const std::vector<platform::Spelling>& spellings,
                         EntryFailure* failure) {
  for (const platform::Spelling& s : spellings) {
    if (s.kind == platform::EntryKind::kDirectory) {
      *failure = {s.name, EISDIR};
      return false;
    }
    if (!platform::RemoveSpelling(directory, s.name.c_str())) {
      *failure = {s.name, platform::LastError()};
      return false;
    }
  }
  return true;
}

}  // namespace

void SetCallerFiles(const char* workDir, const std::vector<const char*>& names) {
  CallFiles& call = Call();
  call.callers.clear();
  call.workDir = workDir != nullptr ? workDir : "";
  // Where the working directory's prefix puts the temporary files.
  call.workLocated = DirectoryIdentity(call.workDir, &call.workDirectory);
  for (const char* name : names) {
    if (name == nullptr) continue;
    CallerFile caller;
    caller.name = name;
    caller.path = call.workDir + name;
    // A path no stage opens is never one a temporary file is written to.
    if (caller.path.size() > kMaxPath) continue;
    caller.located = DirectoryIdentity(caller.path, &caller.directory);
    caller.folded = FoldedName(caller.path);
    call.callers.push_back(std::move(caller));
  }
}

bool NoteTemporaryWritten(const std::string& path) {
  ForgetTemporary(path);
  platform::FileStamp stamp;
  if (!platform::PathStamp(path.c_str(), &stamp)) return false;
  Call().written.push_back({path, stamp});
  return true;
}

bool WrittenTemporary(const std::string& path) { return FindWritten(path) != nullptr; }

void ForgetTemporary(const std::string& path) {
  std::erase_if(Call().written, [&](const WrittenFile& w) { return EqualIgnoringCase(w.path, path); });
}

void ForgetTemporaries() { Call().written.clear(); }

void ForgetCallFiles() {
  CallFiles& call = Call();
  call.callers.clear();
  call.workDir.clear();
  call.workLocated = false;
  call.written.clear();
}

platform::Stream* OpenInput(const char* path, const char* mode) {
  if (path == nullptr) return nullptr;
  const WrittenFile* written = FindWritten(path);
  if (written == nullptr) return OpenShared(path, mode);
  platform::Stream* s = OpenShared(written->path.c_str(), mode);
  platform::FileStamp stamp;
  if (s == nullptr || (platform::StreamStamp(s, &stamp) && stamp == written->stamp)) return s;
  platform::Close(s);
  return nullptr;
}

bool ClearForTemporary(const char* directory, const char* name, Clearing how, EntryFailure* failure) {
  const std::vector<platform::Spelling> spellings = platform::FindSpellings(directory, name);
  if (CallersFile(directory, name, spellings, failure)) return false;
  if (how == Clearing::kPutAside) return PutEverySpellingAside(directory, name, spellings, failure);
  return RemoveEverySpelling(directory, spellings, failure);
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
