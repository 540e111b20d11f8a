// Win32 implementation of the platform layer.
//
// Windows already does most of what the layer's rules ask (backslashes,
// case-insensitive names, dropped trailing blanks and dots, share modes, the
// C runtime's text mode), so this side leaves those to the system.  What is
// not Windows' own -- regular files only, the match and order of a directory
// search, the error texts for 0 and unknown numbers, DOS dates read as UTC
// -- comes from platform/common.h, as on POSIX, so that both builds give the
// same bytes for the same inputs.
#include "platform/platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <utility>

#include "ascii.h"
#include "format.h"
#include "platform/common.h"

namespace varnel::platform {

struct Stream {
  FILE* file = nullptr;
  std::string path;  // as passed to Open: the fault hook's key
  bool reading = false;
  bool readFailed = false;
  bool failed = false;
  bool atEnd = false;
  int error = 0;  // errno of the first failure
  int pushback = kEndOfFile;
#if defined(VARNEL_FAULT_HOOK)
  // A read fault after so many bytes: those the reader got so far.
  bool limited = false;
  uint64_t limit = 0;
  uint64_t delivered = 0;
#endif
};

namespace {

#if defined(VARNEL_FAULT_HOOK)
struct FaultState {
  common::ArmedFaults armed;
};

FaultState& Faults() {
  static FaultState state;
  return state;
}

#define VARNEL_FAULT(path, op) Faults().armed.Fire(path, FaultOp::op)
#else
#define VARNEL_FAULT(path, op) false
#endif

// Only a file on a disk counts as a file to read: CON, NUL, COM1 and pipes
// open through the runtime as well, but are no files.
bool IsDiskFile(FILE* f) {
  auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK;
}

using common::SetFailed;
using common::SetReadFailed;

int ErrnoOr(int fallback) { return errno != 0 ? errno : fallback; }

// errno for what a file service said went wrong, as the runtime maps it.
int ErrnoOfSystemError(DWORD error) {
  switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    default: return EIO;
  }
}

#if defined(VARNEL_TEST_SEAMS)
bool g_identitiesUnknown = false;
#endif

// The fullest identity the volume gives: its 128-bit file ID where it has
// one, else the 64-bit file index.  A volume without a serial number, or a
// file without an index, gives nothing to tell files apart by.
FileId HandleIdentity(HANDLE h, const BY_HANDLE_FILE_INFORMATION& info) {
#if defined(VARNEL_TEST_SEAMS)
  if (g_identitiesUnknown) return {};
#endif
  FileId id;
  FILE_ID_INFO full;
  if (GetFileInformationByHandleEx(h, FileIdInfo, &full, sizeof full)) {
    uint64_t low = 0, high = 0;
    std::memcpy(&low, full.FileId.Identifier, 8);
    std::memcpy(&high, full.FileId.Identifier + 8, 8);
    id = {full.VolumeSerialNumber, low, high};
  } else {
    id = {info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow, 0};
  }
  if (id.volume == 0) return {};
  return id;
}

FileStamp StampOf(HANDLE h, const BY_HANDLE_FILE_INFORMATION& info) {
  return {HandleIdentity(h, info),
          static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow),
          static_cast<int64_t>((static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                               info.ftLastWriteTime.dwLowDateTime)};
}

// The full path of `path` as the system forms it ("." and ".." resolved,
// trailing blanks and dots of components dropped); "" when it cannot.
std::string FullPath(const char* path) {
  std::string full(MAX_PATH, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD n = GetFullPathNameA(path, static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return {};
    if (n < full.size()) {
      full.resize(n);
      return full;
    }
    full.assign(n + 1, '\0');
  }
  return {};
}

// The path the system knows an open file or directory by (links and short
// names resolved), without the \\?\ it comes with unless `asGiven`.
std::string FinalPath(HANDLE h, bool asGiven = false) {
  std::string path(MAX_PATH, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD n = GetFinalPathNameByHandleA(h, path.data(), static_cast<DWORD>(path.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      if (asGiven) return path;
      if (path.starts_with("\\\\?\\UNC\\")) return "\\\\" + path.substr(8);
      if (path.starts_with("\\\\?\\")) return path.substr(4);
      return path;
    }
    path.assign(n + 1, '\0');
  }
  return {};
}

HANDLE OpenToLook(const std::string& path, bool openLink) {
  return CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | (openLink ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
                     nullptr);
}

// The stamp of the file a path names; `openLink` takes a reparse point
// itself.
bool StampAt(const std::string& path, bool openLink, FileStamp* stamp) {
  HANDLE h = OpenToLook(path, openLink);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(h, &info) != 0;
  if (ok) *stamp = StampOf(h, info);
  CloseHandle(h);
  return ok;
}

bool IdentityAt(const std::string& path, bool openLink, FileId* id) {
  FileStamp stamp;
  if (!StampAt(path, openLink, &stamp)) return false;
  *id = stamp.id;
  return true;
}

// Whether the system takes `path` as spelled: the \\?\ form, and the NT
// form \??\ that Win32 passes on untouched.  Only backslashes make either:
// //?/ is a device path that the system normalises as it does \\.\.
bool TakenAsSpelled(std::string_view path) {
  return path.starts_with("\\\\?\\") || path.starts_with("\\??\\");
}

// A name exactly as given: a path of the \\?\ form keeps the trailing
// blanks and dots that every other form drops, which would name another
// entry.  Only such a name needs it.
std::string ExactEntryPath(const char* directory, const char* name) {
  std::string path = std::string(directory) + name;
  if (path.empty() || (path.back() != ' ' && path.back() != '.')) return path;
  // Such a directory names the entry already, as the directory search that
  // found it read it.  Its full path would not, nor would a second prefix:
  // Wine's drops the name's trailing blank even there, and the NT form has
  // no full path at all.
  if (TakenAsSpelled(directory)) return path;
  std::string full = FullPath(path.c_str());
  if (full.empty()) return path;
  // What the full form dropped goes back on.
  std::string_view tail(name);
  size_t keep = tail.size();
  while (keep > 0 && (tail[keep - 1] == ' ' || tail[keep - 1] == '.')) --keep;
  full += tail.substr(keep);
  // A device path (\\.\ or //?/) comes back normalised, in the device
  // form: the same path taken as spelled is its \\?\ form.
  if (full.starts_with("\\\\.\\") || full.starts_with("\\\\?\\")) {
    full[2] = '?';
    return full;
  }
  if (full.starts_with("\\\\")) return "\\\\?\\UNC\\" + full.substr(2);
  return "\\\\?\\" + full;
}

// A stream over a runtime stream of `path`, with what the test hook arms
// for it.
Stream* NewStream(FILE* f, const char* path, bool reading) {
  Stream* s = new Stream;
  s->file = f;
  s->path = path;
  s->reading = reading;
#if defined(VARNEL_FAULT_HOOK)
  if (reading) s->limited = Faults().armed.ReadAfter(s->path, &s->limit);
#endif
  return s;
}

// After fgetc or fread came back short: a read error, or the end.
void NoteShortRead(Stream* s) {
  if (std::ferror(s->file)) {
    SetReadFailed(s, ErrnoOr(EIO));
    std::clearerr(s->file);
  } else {
    s->atEnd = true;
  }
}

}  // namespace

Stream* Open(const char* path, const char* mode) {
  if (path == nullptr || !common::ValidMode(mode)) {
    errno = EINVAL;
    return nullptr;
  }
  if (VARNEL_FAULT(path, Open)) {
    errno = EIO;
    return nullptr;
  }
  bool reading = mode[0] == 'r';
  // Say 't' outright, so that a changed runtime default cannot make a text
  // stream binary.  The share mode is the rule itself: readers let everyone
  // in, writers keep other writers out, and a refused open empties nothing.
  const char runtimeMode[3] = {mode[0], mode[1] == '\0' ? 't' : mode[1], '\0'};
  FILE* f = _fsopen(path, runtimeMode, reading ? _SH_DENYNO : _SH_DENYWR);
  if (f == nullptr) return nullptr;
  if (reading && !IsDiskFile(f)) {
    std::fclose(f);
    errno = EACCES;
    return nullptr;
  }
  return NewStream(f, path, reading);
}

namespace {

// The counted read fault of the test hook: true when the stream has given
// its bytes and now fails (once); else *room is how many more it may give.
bool CountedFaultFires(Stream* s, size_t* room) {
#if defined(VARNEL_FAULT_HOOK)
  if (s->limited) {
    if (s->delivered == s->limit) {
      s->limited = false;
      Faults().armed.FiredReadAfter(s->path);
      SetReadFailed(s, EIO);
      return true;
    }
    if (s->limit - s->delivered < *room) *room = static_cast<size_t>(s->limit - s->delivered);
  }
#else
  (void)s;
  (void)room;
#endif
  return false;
}

void CountDelivered(Stream* s, size_t n) {
#if defined(VARNEL_FAULT_HOOK)
  if (s->limited) s->delivered += n;
#else
  (void)s;
  (void)n;
#endif
}

}  // namespace

namespace {

// A runtime stream over a handle the layer opened itself; the handle is the
// stream's from then on (closed with it, or here when that fails).
FILE* StreamOfHandle(HANDLE h, bool reading, bool readable, bool text) {
  int flags = (reading ? _O_RDONLY : readable ? _O_RDWR : _O_WRONLY) | (text ? _O_TEXT : _O_BINARY);
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
  if (fd == -1) {
    CloseHandle(h);
    errno = EMFILE;
    return nullptr;
  }
  FILE* f = _fdopen(fd, reading ? (text ? "rt" : "rb") : (text ? "wt" : "wb"));
  if (f == nullptr) {
    _close(fd);
    errno = EMFILE;
  }
  return f;
}

}  // namespace

Stream* CreateNew(const char* path) {
  if (path == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  if (VARNEL_FAULT(path, Open)) {
    errno = EIO;
    return nullptr;
  }
  // CREATE_NEW fails on whatever stands there; a reparse point is taken
  // as itself, so that even a dangling one is never followed to create what
  // it names.  Other writers are kept out as Open's writers keep them out;
  // read access lets the call hold the file and read it back.
  HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = ErrnoOfSystemError(GetLastError());
    return nullptr;
  }
  FILE* f = StreamOfHandle(h, false, true, false);
  return f == nullptr ? nullptr : NewStream(f, path, false);
}

Stream* OpenOutput(const char* path, const char* mode, const std::vector<FileId>& spare, bool holdable) {
  if (path == nullptr || !common::ValidMode(mode) || mode[0] != 'w') {
    errno = EINVAL;
    return nullptr;
  }
  if (VARNEL_FAULT(path, Open)) {
    errno = EIO;
    return nullptr;
  }
  // Opened as it stands, emptied only once it is known to be none of the
  // files to spare; other writers are kept out from the start, so a
  // refused open empties nothing.
  HANDLE h = CreateFileA(path, GENERIC_WRITE | (holdable ? GENERIC_READ : 0), FILE_SHARE_READ, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = ErrnoOfSystemError(GetLastError());
    return nullptr;
  }
  if (GetFileType(h) == FILE_TYPE_DISK) {
    BY_HANDLE_FILE_INFORMATION info;
    const bool spared = GetFileInformationByHandle(h, &info) && common::AmongFiles(HandleIdentity(h, info), spare);
    if (spared || !SetEndOfFile(h)) {
      DWORD error = spared ? 0 : GetLastError();
      CloseHandle(h);
      errno = spared ? EEXIST : ErrnoOfSystemError(error);
      return nullptr;
    }
  }
  FILE* f = StreamOfHandle(h, false, holdable, mode[1] != 'b');
  return f == nullptr ? nullptr : NewStream(f, path, false);
}

int Getc(Stream* s) {
  size_t room = 1;
  if (CountedFaultFires(s, &room)) return kEndOfFile;
  if (s->pushback != kEndOfFile) {
    int c = s->pushback;
    s->pushback = kEndOfFile;
    CountDelivered(s, 1);
    return c;
  }
  if (!s->reading) {
    SetReadFailed(s, EBADF);
    return kEndOfFile;
  }
  if (s->atEnd) return kEndOfFile;
  if (VARNEL_FAULT(s->path, Read)) {
    SetReadFailed(s, EIO);
    return kEndOfFile;
  }
  errno = 0;
  int c = std::fgetc(s->file);
  if (c != EOF) {
    CountDelivered(s, 1);
    return c;
  }
  NoteShortRead(s);
  return kEndOfFile;
}

void Ungetc(Stream* s, int c) {
  if (c == kEndOfFile || !s->reading) return;
#if defined(VARNEL_FAULT_HOOK)
  if (s->limited && s->delivered > 0) --s->delivered;
#endif
  s->pushback = c & 0xFF;
  s->atEnd = false;
}

size_t Read(Stream* s, void* data, size_t count) {
  auto* out = static_cast<unsigned char*>(data);
  size_t n = 0;
  if (count == 0) return 0;
  size_t room = count;
  if (CountedFaultFires(s, &room)) return 0;
  if (room < count) {
    // The bytes before the fault, then the fault itself.
    n = Read(s, data, room);
    if (n == room) Getc(s);
    return n;
  }
  if (s->pushback != kEndOfFile) {
    out[n++] = static_cast<unsigned char>(s->pushback);
    s->pushback = kEndOfFile;
    CountDelivered(s, 1);
  }
  if (n == count) return n;
  if (!s->reading) {
    SetReadFailed(s, EBADF);
    return n;
  }
  if (VARNEL_FAULT(s->path, Read)) {
    SetReadFailed(s, EIO);
    return n;
  }
  errno = 0;
  size_t got = std::fread(out + n, 1, count - n, s->file);
  CountDelivered(s, got);
  n += got;
  if (n < count) NoteShortRead(s);
  return n;
}

bool Write(Stream* s, const void* data, size_t count) {
  if (s->reading) {
    SetFailed(s, EBADF);
    return false;
  }
  if (VARNEL_FAULT(s->path, Write)) {
    SetFailed(s, EIO);
    return false;
  }
  errno = 0;
  if (count > 0 && std::fwrite(data, 1, count, s->file) != count) {
    SetFailed(s, ErrnoOr(EIO));
    return false;
  }
  return true;
}

bool Seek(Stream* s, int64_t offset) {
  if (offset < 0) {
    errno = EINVAL;
    return false;
  }
  // The runtime's seek writes out the buffer and drops it when that fails:
  // the failure is the stream's, as with any other write.
  if (!s->reading) {
    errno = 0;
    if (std::fflush(s->file) != 0) {
      SetFailed(s, ErrnoOr(EIO));
      return false;
    }
  }
  s->pushback = kEndOfFile;
  s->atEnd = false;
  return fseeko64(s->file, offset, SEEK_SET) == 0;
}

int64_t Tell(Stream* s) {
  int64_t at = static_cast<int64_t>(ftello64(s->file));
  if (at < 0) return -1;
  return at - (s->pushback != kEndOfFile ? 1 : 0);
}

int64_t Length(Stream* s) {
  // What is still buffered counts.
  if (!s->reading && std::fflush(s->file) != 0) {
    SetFailed(s, ErrnoOr(EIO));
    return -1;
  }
  return static_cast<int64_t>(_filelengthi64(_fileno(s->file)));
}

bool AtEnd(Stream* s) { return s->atEnd; }
bool ReadFailed(Stream* s) { return s->readFailed; }
bool Failed(Stream* s) { return s->failed; }

bool Flush(Stream* s) {
  if (!s->reading) {
    if (VARNEL_FAULT(s->path, Flush)) {
      SetFailed(s, EIO);
    } else {
      errno = 0;
      if (std::fflush(s->file) != 0) SetFailed(s, ErrnoOr(EIO));
    }
  }
  return !s->failed;
}

namespace {

// Ends a stream: what Close does, but with `held` the file stays open
// under a handle of its own, handed back (nullptr when the stream failed).
bool EndStream(Stream* s, HANDLE* held) {
  bool ok = Flush(s);
  int error = s->error;
  if (VARNEL_FAULT(s->path, Close)) {
    ok = false;
    if (error == 0) error = EIO;
  }
  if (held != nullptr) {
    *held = nullptr;
    HANDLE mine = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(s->file)));
    if (ok && !DuplicateHandle(GetCurrentProcess(), mine, GetCurrentProcess(), held, 0, FALSE,
                               DUPLICATE_SAME_ACCESS)) {
      *held = nullptr;
      ok = false;
      if (error == 0) error = ErrnoOfSystemError(GetLastError());
    }
  }
  errno = 0;
  if (std::fclose(s->file) != 0) {
    if (ok) error = ErrnoOr(EIO);
    ok = false;
  }
  delete s;
  if (!ok && held != nullptr && *held != nullptr) {
    CloseHandle(*held);
    *held = nullptr;
  }
  if (!ok) errno = error != 0 ? error : EIO;
  return ok;
}

}  // namespace

bool Close(Stream* s) {
  if (s == nullptr) {
    errno = EBADF;
    return false;
  }
  return EndStream(s, nullptr);
}

// ---------------------------------------------------------------------------
// Held files.  The handle that wrote the file, kept: its share mode lets
// others read the file, but not write, rename or delete it.

struct HeldFile {
  HANDLE handle = nullptr;
  FileStamp stamp;
};

namespace {

// Sets the creation and last-write time of an open file from a DOS date and
// time; the last-access time stays.  The service's own check of a DOS date
// differs between Windows versions: the shared one decides, so both builds
// refuse the same dates.
bool SetDosTimeOf(HANDLE h, uint16_t dosDate, uint16_t dosTime) {
  int64_t seconds;
  FILETIME stamp;
  if (!common::DosDateTimeToUtc(dosDate, dosTime, &seconds) || !DosDateTimeToFileTime(dosDate, dosTime, &stamp)) {
    errno = EINVAL;
    return false;
  }
  return SetFileTime(h, &stamp, nullptr, &stamp) != 0;
}

bool HeldInformation(HeldFile* h, FileStamp* stamp) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h->handle, &info)) return false;
  *stamp = StampOf(h->handle, info);
  return true;
}

}  // namespace

HeldFile* CloseAndHold(Stream* s) {
  if (s == nullptr || s->reading) {
    if (s != nullptr) Close(s);
    errno = EBADF;
    return nullptr;
  }
  HANDLE handle = nullptr;
  if (!EndStream(s, &handle)) return nullptr;
  auto* h = new HeldFile;
  h->handle = handle;
  if (!HeldInformation(h, &h->stamp)) {
    Release(h);
    errno = EIO;
    return nullptr;
  }
  return h;
}

Stream* OpenHeld(HeldFile* h, const char* path, const char* mode) {
  if (h == nullptr || path == nullptr || !common::ValidMode(mode) || mode[0] != 'r') {
    errno = EINVAL;
    return nullptr;
  }
  if (VARNEL_FAULT(path, Open)) {
    errno = EIO;
    return nullptr;
  }
  FileStamp now;
  if (!HeldInformation(h, &now) || now.size != h->stamp.size || now.changed != h->stamp.changed) {
    errno = EIO;
    return nullptr;
  }
  // A handle of its own, with its own position: readers never move each
  // other's.
  HANDLE reader = ReOpenFile(h->handle, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
  if (reader == INVALID_HANDLE_VALUE) {
    errno = ErrnoOfSystemError(GetLastError());
    return nullptr;
  }
  FILE* f = StreamOfHandle(reader, true, false, mode[1] != 'b');
  return f == nullptr ? nullptr : NewStream(f, path, true);
}

bool SetHeldDosTime(HeldFile* h, uint16_t dosDate, uint16_t dosTime) {
  if (h == nullptr) {
    errno = EINVAL;
    return false;
  }
  bool ok = SetDosTimeOf(h->handle, dosDate, dosTime);
  HeldInformation(h, &h->stamp);
  return ok;
}

bool HeldStamp(HeldFile* h, FileStamp* stamp) {
  if (h == nullptr || stamp == nullptr) return false;
  *stamp = h->stamp;
  return true;
}

void Release(HeldFile* h) {
  if (h == nullptr) return;
  if (h->handle != nullptr) CloseHandle(h->handle);
  delete h;
}

bool IsReadableFile(const char* path) {
  if (path == nullptr) return false;
  FILE* f = _fsopen(path, "rb", _SH_DENYNO);
  if (f == nullptr) return false;
  bool disk = IsDiskFile(f);
  std::fclose(f);
  return disk;
}

bool EntryExists(const char* path) {
  return path != nullptr && GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

bool IsLink(const char* path) {
  if (path == nullptr) return false;
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool StreamStamp(Stream* s, FileStamp* stamp) {
  if (s == nullptr || stamp == nullptr) return false;
  auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(s->file)));
  BY_HANDLE_FILE_INFORMATION info;
  if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) return false;
  *stamp = StampOf(handle, info);
  return true;
}

bool PathStamp(const char* path, FileStamp* stamp) {
  return path != nullptr && stamp != nullptr && StampAt(path, true, stamp);
}

bool PathIdentity(const char* path, bool followLink, FileId* id) {
  return path != nullptr && id != nullptr && IdentityAt(path, !followLink, id);
}

namespace {

// The letters of a name in one case, as the system compares names: those of
// the code page too, so that ä and Ä are one name to it.
std::string UpperName(std::string name) {
  if (name.empty()) return name;
  std::string upper(name.size() * 2, '\0');
  int n = LCMapStringA(LOCALE_INVARIANT, LCMAP_UPPERCASE, name.data(), static_cast<int>(name.size()),
                       upper.data(), static_cast<int>(upper.size()));
  if (n <= 0) {
    for (char& c : name) c = static_cast<char>(AsciiUpper(static_cast<unsigned char>(c)));
    return name;
  }
  upper.resize(static_cast<size_t>(n));
  return upper;
}

}  // namespace

std::string FoldName(const char* name) {
  std::string folded = name != nullptr ? name : "";
  while (!folded.empty() && (folded.back() == ' ' || folded.back() == '.')) folded.pop_back();
  return UpperName(std::move(folded));
}

bool PlaceOf(const char* path, bool followLinks, Place* place) {
  if (path == nullptr || place == nullptr || path[0] == '\0') return false;
  std::string full = FullPath(path);
  if (full.empty() || full.back() == '\\' || full.back() == '/') return false;
  // What stands there, by the name the system knows it by: a short name or
  // a link leads to the entry itself.
  HANDLE h = OpenToLook(full, !followLinks);
  if (h != INVALID_HANDLE_VALUE) {
    std::string final = FinalPath(h);
    CloseHandle(h);
    if (!final.empty()) full = final;
  }
  size_t cut = full.find_last_of("\\/");
  if (cut == std::string::npos) return false;
  std::string directory = full.substr(0, cut + 1);
  std::string name = full.substr(cut + 1);
  if (name.empty()) return false;
  HANDLE d = OpenToLook(directory, false);
  if (d == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(d, &info) != 0 && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (ok) {
    place->directory = HandleIdentity(d, info);
    place->directoryPath.clear();
    if (!place->directory.Known()) {
      std::string resolved = FinalPath(d);
      place->directoryPath = FoldName((resolved.empty() ? directory : resolved).c_str());
    }
    place->name = FoldName(name.c_str());
    place->exact = name;
  }
  CloseHandle(d);
  return ok;
}

#if defined(VARNEL_TEST_SEAMS)
void SetIdentitiesUnknown(bool unknown) { g_identitiesUnknown = unknown; }
#endif

bool Remove(const char* path) { return path != nullptr && DeleteFileA(path) != 0; }

// The runtime's rename never replaces an existing file, as the rule wants.
bool Rename(const char* from, const char* to) {
  return from != nullptr && to != nullptr && std::rename(from, to) == 0;
}

namespace {

EntryKind KindOf(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryKind::kLink
         : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? EntryKind::kDirectory
         : (attributes & FILE_ATTRIBUTE_DEVICE) != 0      ? EntryKind::kOther
                                                          : EntryKind::kFile;
}

}  // namespace

std::vector<Spelling> FindSpellings(const char* directory, const char* name) {
  std::vector<Spelling> found;
  if (directory == nullptr || name == nullptr) return found;
  std::string search = std::string(directory) + name;
  WIN32_FIND_DATAA entry;
  HANDLE h = FindFirstFileA(search.c_str(), &entry);
  if (h == INVALID_HANDLE_VALUE) {
    // A directory that cannot be listed still answers for an exact name.
    if (GetLastError() != ERROR_ACCESS_DENIED) return found;
    std::string path = ExactEntryPath(directory, name);
    DWORD a = GetFileAttributesA(path.c_str());
    Spelling exact{name, KindOf(a), {}, false};
    if (a != INVALID_FILE_ATTRIBUTES && IdentityAt(path, true, &exact.id)) found.push_back(std::move(exact));
    return found;
  }
  const std::string upper = UpperName(name);
  do {
    // A '?' or '*' of the name is a wildcard to the search: what it matches
    // so is no entry of this name.  But the system takes the name for an
    // entry whose 8.3 alias it is, or whose name differs beyond ASCII case
    // only: such an entry is reported, as one of another name.
    const bool same = EqualIgnoringCase(entry.cFileName, name);
    if (!same && !EqualIgnoringCase(entry.cAlternateFileName, name) && UpperName(entry.cFileName) != upper)
      continue;
    Spelling spelling{entry.cFileName, KindOf(entry.dwFileAttributes), {}, !same};
    IdentityAt(ExactEntryPath(directory, entry.cFileName), true, &spelling.id);
    found.push_back(std::move(spelling));
  } while (FindNextFileA(h, &entry));
  FindClose(h);
  std::sort(found.begin(), found.end(), [](const Spelling& a, const Spelling& b) { return a.name < b.name; });
  return found;
}

// Through the runtime, which sets errno.  A link to a directory is removed
// as a directory, the link itself and not what it names.
bool RemoveSpelling(const char* directory, const char* name) {
  if (directory == nullptr || name == nullptr) return false;
  std::string path = ExactEntryPath(directory, name);
  DWORD a = GetFileAttributesA(path.c_str());
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return _rmdir(path.c_str()) == 0;
  return std::remove(path.c_str()) == 0;
}

void RemoveEntries(const char* directory, const std::vector<std::string>& names) {
  for (const std::string& name : names) RemoveSpelling(directory, name.c_str());
}

bool RenameSpelling(const char* directory, const char* from, const char* to) {
  if (directory == nullptr || from == nullptr || to == nullptr) return false;
  return Rename(ExactEntryPath(directory, from).c_str(), ExactEntryPath(directory, to).c_str());
}

namespace {

// The last-write time of an open file as DOS date and time, 0 and 0 when it
// cannot be read or converted.
void DosTimeOf(HANDLE h, uint16_t* dosDate, uint16_t* dosTime) {
  FILETIME lastWrite;
  SYSTEMTIME utc;
  WORD date = 0;
  WORD time = 0;
  // The time stays UTC: no conversion to local time before the DOS form.
  // Not every FileTimeToDosDateTime refuses a year past 2107 (some wrap it
  // into 1980), so the range is checked here as well.
  if (h == INVALID_HANDLE_VALUE || !GetFileTime(h, nullptr, nullptr, &lastWrite) ||
      !FileTimeToSystemTime(&lastWrite, &utc) || utc.wYear < 1980 || utc.wYear > 2107 ||
      !FileTimeToDosDateTime(&lastWrite, &date, &time)) {
    date = 0;
    time = 0;
  }
  *dosDate = date;
  *dosTime = time;
}

}  // namespace

bool GetFileDosTime(const char* path, uint16_t* dosDate, uint16_t* dosTime) {
  if (path == nullptr) return false;
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return false;
  }
  DosTimeOf(h, dosDate, dosTime);
  CloseHandle(h);
  return true;
}

bool GetStreamDosTime(Stream* s, uint16_t* dosDate, uint16_t* dosTime) {
  if (s == nullptr) return false;
  DosTimeOf(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(s->file))), dosDate, dosTime);
  return true;
}

bool SetFileDosTime(const char* path, uint16_t dosDate, uint16_t dosTime) {
  int64_t seconds;
  if (path == nullptr || !common::DosDateTimeToUtc(dosDate, dosTime, &seconds)) {
    errno = EINVAL;
    return false;
  }
  HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = SetDosTimeOf(h, dosDate, dosTime);
  CloseHandle(h);
  return ok;
}

std::vector<std::string> FindFiles(const char* directory, const char* pattern) {
  std::vector<std::string> names;
  if (pattern == nullptr) return names;
  std::string search = std::string(directory != nullptr ? directory : "") + pattern;
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA(search.c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) continue;
    // FindFirstFileA's own match is looser (8.3 aliases, a trailing '?'
    // that matches nothing): every name it returns is checked again.
    if (common::MatchWildcard(pattern, found.cFileName)) names.emplace_back(found.cFileName);
  } while (FindNextFileA(h, &found));
  FindClose(h);
  common::SortSearchResults(names);
  return names;
}

// Windows finds names ignoring case itself: there is nothing to keep.
void BeginCallCache() {}
void EndCallCache() {}

std::string SystemErrorText(int error) {
  bool known = error > 0 && error < _sys_nerr;
  return common::TidyErrorText(error, known ? std::strerror(error) : nullptr);
}

int LastError() { return errno; }

int CurrentLocalYear() {
  time_t now = std::time(nullptr);
  const struct tm* local = std::localtime(&now);
  return local != nullptr ? local->tm_year + 1900 : 1980;
}

#if defined(VARNEL_FAULT_HOOK)
void InjectFault(const char* path, FaultOp op) {
  if (path != nullptr) Faults().armed.Arm(path, op);
}
void InjectReadFaultAfter(const char* path, uint64_t bytes) {
  if (path != nullptr) Faults().armed.ArmAfter(path, bytes);
}
void ClearFaults() { Faults().armed.Clear(); }
#endif

// ---------------------------------------------------------------------------
// The working directory's lock: a named mutex of the session, named after
// the directory's full path.  A mutex whose holder ended without releasing
// it is abandoned, and the next waiter gets it; nothing lies in the
// directory.

struct DirectoryLock {
  HANDLE mutex = nullptr;
};

namespace {

// The path Windows knows the open directory by: links, short names and
// relative parts resolved, so that every spelling of one directory gives the
// same path.  Its full path from the spelling when the system cannot say.
std::string DirectoryPath(HANDLE directory, const std::string& spelled) {
  std::string path = FinalPath(directory, true);
  if (!path.empty()) return path;
  path = FullPath(spelled.c_str());
  while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  return path;
}

// The most any Windows path holds (its wide form, with the terminating NUL)
// and the longest name of a component.
constexpr size_t kLongestPath = 32767;
constexpr size_t kLongestName = 255;

// A mutex name may not hold a backslash and is compared with its case: the
// path, upper-cased as Windows compares names, goes in as a hash (FNV-1a).
std::string MutexName(const std::string& path) {
  return Format("Local\\varnel-directory-%016llX", static_cast<unsigned long long>(common::FoldedHash(path)));
}

}  // namespace

DirectoryLock* LockDirectory(const char* workDir) {
  std::string dir = common::PrefixDirectory(workDir);
  // No directory of Windows has a longer path or name, whatever the host's
  // long-path setting: nothing to open, so nothing to wait for.
  if (!common::WithinSystemLimits(dir.c_str(), kLongestPath, kLongestName)) return nullptr;
  if (dir.empty()) dir = ".";
  std::string name;
  {
    // Opened only to learn its path: the directory stays free to be renamed
    // or removed.
    struct Opened {
      HANDLE handle;
      ~Opened() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
      }
    } directory{CreateFileA(dir.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
    BY_HANDLE_FILE_INFORMATION info;
    if (directory.handle == INVALID_HANDLE_VALUE ||
        !GetFileInformationByHandle(directory.handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      return nullptr;
    name = MutexName(DirectoryPath(directory.handle, dir));
  }
  auto* lock = new DirectoryLock;
  lock->mutex = CreateMutexA(nullptr, FALSE, name.c_str());
  if (lock->mutex != nullptr) {
    DWORD waited = WaitForSingleObject(lock->mutex, INFINITE);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return lock;
    CloseHandle(lock->mutex);
  }
  delete lock;
  return nullptr;
}

void UnlockDirectory(DirectoryLock* lock) {
  if (lock == nullptr) return;
  ReleaseMutex(lock->mutex);
  CloseHandle(lock->mutex);
  delete lock;
}

}  // namespace varnel::platform
