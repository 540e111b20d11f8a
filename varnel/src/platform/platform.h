// The platform layer: the one place that talks to the operating system.
// Everything else in varnel reaches files, directories, dates, error texts
// and the clock through this interface, so both builds (POSIX and Win32)
// give the same results for the same inputs.
//
// Rules both implementations keep:
//  - Paths are used as formed by the caller.  On POSIX a backslash counts as
//    a directory separator, trailing blanks and dots of each path component
//    are dropped, and a name that does not exist as spelled falls back to an
//    existing entry that matches it ignoring ASCII case (component by
//    component, the smallest such name in byte order) -- as Windows does.
//  - Opening for reading takes regular files only.  Opening for writing
//    writes to whatever the path names.
//  - Text mode ("r", "rt", "w", "wt"): a written LF is stored as CR LF; on
//    reading CR LF becomes LF, a lone CR stays, and a Ctrl-Z byte (0x1A) ends
//    the file.  "rb" and "wb" are byte for byte.
//  - Share rule: a stream opened for reading lets others read and write; one
//    opened for writing denies other writers, in this and other processes.
//    A refused open changes nothing (the file is not emptied).
//  - A read error is reported apart from the end of the file.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace varnel::platform {

// An open file stream.  Opaque; every operation below takes it.
struct Stream;

constexpr int kEndOfFile = -1;

// Opens `path` with a stream mode: "r", "rt", "rb" (read) or "w", "wt", "wb"
// (create or empty, then write).  The share rule follows the first character
// of the mode.  Returns nullptr when the file cannot be opened.
Stream* Open(const char* path, const char* mode);
// Creates a new file at `path` and opens it for writing byte for byte, with
// the writer's share rule.  Nothing that stands there already is opened --
// no file, no link (dangling or not), no other name of another file -- so
// what is written can land nowhere but in the new file: EEXIST then.  For
// the files varnel makes for itself in a working directory; the stream can
// be held (CloseAndHold).
Stream* CreateNew(const char* path);
// Reads one byte (0 to 255), or kEndOfFile at the end of the file or on a
// read error; ReadFailed tells the two apart.
int Getc(Stream* stream);
// Pushes the last byte read back (one byte at most), as ungetc does.
void Ungetc(Stream* stream, int c);
// Reads up to `count` bytes; returns how many were read (short at the end of
// the file or on a read error).
size_t Read(Stream* stream, void* data, size_t count);
// Reads a line as fgets does: at most capacity - 1 bytes, up to and including
// a line end; always NUL-terminated.  Returns false when nothing was read
// (end of file or read error).
bool ReadLine(Stream* stream, char* buffer, size_t capacity);

// Writes bytes (text mode turns LF into CR LF); returns false on failure and
// sets the stream's error indicator.
bool Write(Stream* stream, const void* data, size_t count);
bool WriteText(Stream* stream, const char* text);
// Formats with varnel's formatter (format.h) and writes the text.
bool VPrintf(Stream* stream, const char* format, va_list args);
bool Printf(Stream* stream, const char* format, ...);

// Byte positions; meaningful for binary streams (and for text streams only
// as values Tell returned).
bool Seek(Stream* stream, int64_t offset);
int64_t Tell(Stream* stream);
// The length in bytes of the open file, or -1.
int64_t Length(Stream* stream);

bool AtEnd(Stream* stream);
bool ReadFailed(Stream* stream);
// The error indicator: a write, flush or read has failed since the open.
bool Failed(Stream* stream);
bool Flush(Stream* stream);
// Flushes, checks the error indicator and closes; the stream is gone either
// way.  Returns true only when all three succeeded, so a written file is
// complete exactly when Close returns true.  errno then tells why it failed.
bool Close(Stream* stream);

// True when `path` names a regular file that can be opened for reading.
bool IsReadableFile(const char* path);
// True when anything stands at `path`: a file of any kind, a directory, or a
// symbolic link, which is not followed (a dangling one counts).
bool EntryExists(const char* path);
// True when `path` names a symbolic link itself (on Windows any reparse
// point), dangling or not.
bool IsLink(const char* path);
// What a file is, whatever names it goes by: device and inode on POSIX,
// volume serial number and file ID on Windows (128 bits where the volume
// gives them).  Two names of one file (hard links, other spellings, other
// paths) give the same identity.  A system that cannot tell its files apart
// gives index 0 (and on Windows volume 0): such an identity is unknown.
struct FileId {
  uint64_t volume = 0;
  uint64_t index = 0;
  uint64_t indexHigh = 0;
  bool Known() const { return index != 0 || indexHigh != 0; }
  bool operator==(const FileId&) const = default;
};
// Whether `a` and `b` are known to be one file: an unknown identity is
// nothing, not even itself.
inline bool SameFile(const FileId& a, const FileId& b) { return a.Known() && a == b; }
// A file's identity with the marks of a change of its content: its length
// and the time it was last written.  A change of mode or of the number of
// its links is no change.
struct FileStamp {
  FileId id;
  int64_t size = 0;
  int64_t changed = 0;
  bool operator==(const FileStamp&) const = default;
};
// The stamp of the file a stream has open.
bool StreamStamp(Stream* stream, FileStamp* stamp);
// The stamp of the entry at `path` itself, a link not followed.
bool PathStamp(const char* path, FileStamp* stamp);
// The identity of what stands at `path`: with `followLink` what a symbolic
// link there leads to (false when it leads nowhere), else the entry itself.
// false when nothing stands there.
bool PathIdentity(const char* path, bool followLink, FileId* id);

// Opens one of the caller's files for writing, as Open does with a writer's
// mode ("w", "wt", "wb"), except that a file whose identity is among
// `spare` (files the call wrote or is still to read) is neither emptied nor
// written: EEXIST, and it keeps every byte.  `holdable`: the stream can be
// held (CloseAndHold), for a file the call reads back.
Stream* OpenOutput(const char* path, const char* mode, const std::vector<FileId>& spare,
                   bool holdable);

// Where a path leads, for telling whether two paths name one file before
// either exists: the directory that holds the entry and the entry's name
// there as the system compares names (FoldName).  `directoryPath` is the
// directory as the system resolves it, which decides where its identity is
// unknown.
struct Place {
  FileId directory;
  std::string directoryPath;
  std::string name;
  // The entry's own name, as the directory holds it where something stands
  // there, else as it would be created.
  std::string exact;
};
// The place of `path`.  With `followLinks` where an open of it reads or
// creates the file: every symbolic link followed, the last one too, dangling
// or not (on Windows "." and ".." and short names resolved too); else the
// entry of its last component itself.  false when the directory is not
// there.
bool PlaceOf(const char* path, bool followLinks, Place* place);
// The place of the entry `name` of a directory whose identity and path are
// known already: no system call.
Place EntryPlace(const FileId& directory, const std::string& directoryPath, const char* name);
// Whether two places are one: one directory (by identity, or by its path
// where an identity is unknown) and one name.
bool SamePlace(const Place& a, const Place& b);
// A name as the system compares names: trailing blanks and dots dropped,
// letters in one case (ASCII on POSIX, as the rules above; the code page's
// on Windows).
std::string FoldName(const char* name);

// A file the call wrote and holds open after its writing, until Release:
// what a later reader opens through it is what the call wrote, whatever
// happens to its name or its content meanwhile.  On POSIX the hold keeps the
// bytes the stream wrote, and readers read those; on Windows it keeps the
// handle that wrote the file, whose share mode lets nobody write, rename or
// delete it.  Either way no other writer of the rules above opens it.
struct HeldFile;
// Flushes, checks and ends the writing as Close does, but holds the file;
// nullptr when Close would have failed (the file is closed then, errno
// tells why).  The stream is gone either way.  Only a stream of CreateNew,
// or of OpenOutput with `holdable`, can be held.
HeldFile* CloseAndHold(Stream* stream);
// Opens the held file for reading from its start ("r", "rt", "rb"), its own
// position apart from any other reader's; `path` is its name as formed (the
// test hook's key).  nullptr (EIO) should the held file show another length
// or last write than the call gave it.
Stream* OpenHeld(HeldFile* file, const char* path, const char* mode);
// Sets the creation and last-write time of the held file, as
// SetFileDosTime does by name; the change is its own, no change of content.
bool SetHeldDosTime(HeldFile* file, uint16_t dosDate, uint16_t dosTime);
bool HeldStamp(HeldFile* file, FileStamp* stamp);
// Lets the file go; nullptr does nothing.
void Release(HeldFile* file);

// Removes the entry itself; a link goes, not what it names.
bool Remove(const char* path);
bool Rename(const char* from, const char* to);

// What stands under a name of a directory, a link not followed.
enum class EntryKind { kFile, kLink, kDirectory, kOther };
struct Spelling {
  std::string name;  // as the directory holds it
  EntryKind kind;
  FileId id;  // the entry's own, a link not followed
  // The system takes the name for this entry, but the entry's own name is
  // another (an 8.3 short name of a long one, letters beyond ASCII in
  // another case): only Windows reports such entries.
  bool otherName = false;
};
// Every entry of `directory` (a plain prefix carrying its own trailing
// separator, or empty for the current directory) whose name equals `name`
// ignoring ASCII case (on Windows also those the system takes for the name
// by another name of theirs, marked otherName), the name as spelled among them, ordered by name in
// byte order.  One name can stand under several spellings on POSIX, where
// the lookups of the rules above would find only one of them.  A directory
// that cannot be listed (write and search rights only) still answers for
// the name exactly as spelled.
std::vector<Spelling> FindSpellings(const char* directory, const char* name);
// Remove and Rename for an entry of exactly that name in `directory`, never
// another spelling of it (nor another name that only trailing blanks or
// dots tell apart).  RenameSpelling refuses (EEXIST) when `to` stands there
// already; both refuse (EACCES) a file that another writer holds open, as
// the writer's share rule keeps it where it is.  errno tells why either
// failed.
bool RemoveSpelling(const char* directory, const char* name);
// Removes each of `names`, entries of `directory` exactly so spelled, that
// can go, whatever becomes of the others: for the clean-up of many files at
// once.  A file that cannot go stays; on Windows that is also one another
// writer holds, on POSIX nothing keeps such a file (and nothing is asked of
// each file first, which would cost the clean-up a look at every one).
void RemoveEntries(const char* directory, const std::vector<std::string>& names);
bool RenameSpelling(const char* directory, const char* from, const char* to);

// Last-write date and time of a file as DOS date and time, the time taken as
// UTC.  Returns false when the file cannot be opened; a time that cannot be
// read or converted gives date and time 0 with the result true.
bool GetFileDosTime(const char* path, uint16_t* dosDate, uint16_t* dosTime);
// The same for the file an open stream reads or writes.
bool GetStreamDosTime(Stream* stream, uint16_t* dosDate, uint16_t* dosTime);
// Sets the creation and last-write time of an existing file from a DOS date
// and time, read as UTC.  Returns false when the file cannot be opened or the
// date and time are not a valid DOS date and time (nothing changes then).
bool SetFileDosTime(const char* path, uint16_t dosDate, uint16_t dosTime);

// The regular files of `directory` (a plain prefix carrying its own trailing
// separator, or empty for the current directory) whose names match
// `pattern` ('*' and '?' wildcards, ASCII case-insensitive), ordered by their
// ASCII upper-cased names.  Returns the names without the directory.
std::vector<std::string> FindFiles(const char* directory, const char* pattern);

// One link call's run, on the calling thread: from BeginCallCache to
// EndCallCache the layer may keep what it learns of the directories the
// call touches (where each lies, the names in it) and answer later paths
// from that, keeping it in step with what the call itself creates, renames
// and removes.  For directories nobody else changes meanwhile: the call's
// working directory and its input.  EndCallCache forgets all of it; nothing
// is kept from one call to the next, and other threads never see it.
// Neither throws.
void BeginCallCache();
void EndCallCache();

// The C library's text for an error number; 0 gives "No error", a number
// without a text gives "Unknown error".
std::string SystemErrorText(int error);
// errno as it stands.
int LastError();

// The current calendar year, from the clock and the local time zone.
int CurrentLocalYear();

#if defined(VARNEL_FAULT_HOOK)
// Test-only: makes the next operation of a kind on the named path fail (the
// path as passed to Open).  Each armed fault fires once.
enum class FaultOp { Open, Read, Write, Flush, Close };
void InjectFault(const char* path, FaultOp op);
// Test-only: a stream opened for reading on the named path gives `bytes`
// bytes (as its reader gets them, after the text-mode rules) and then fails
// to read, as a disk that fails in the middle of the file does.  Every
// stream opened on the path counts its own bytes; the first to get that far
// fails, and the fault is gone.
void InjectReadFaultAfter(const char* path, uint64_t bytes);
void ClearFaults();
#endif

#if defined(VARNEL_TEST_SEAMS)
// Test-only: every identity the system gives reads as unknown (index 0), as
// on a file system that cannot tell its files apart.
void SetIdentitiesUnknown(bool unknown);
#endif

// ---------------------------------------------------------------------------
// The working directory's lock: one link call at a time on a directory,
// across processes.

// A held lock.  Opaque; UnlockDirectory releases it.
struct DirectoryLock;

// Waits until no other process holds the directory that `workDir` names and
// takes it.  `workDir` is the plain prefix a call puts before its file
// names: the directory is everything up to its last separator ('/' or '\\'
// on both platforms), or the current directory when there is none.  The lock
// ends with the process that holds it, however that ends, and puts nothing
// into the directory.  On POSIX it is a local socket bound to a name formed
// from the directory's device and inode (Linux; the search right on its path
// is all it needs), and flock on the directory where the process may open it;
// on Windows a named mutex of the directory's full path.  Returns nullptr,
// having waited for nothing, when the directory cannot be found or takes no
// lock.  A process holds one such lock at a time (run control serialises its
// calls): two holders in one process are not kept apart.
DirectoryLock* LockDirectory(const char* workDir);
// Releases the lock; nullptr does nothing.
void UnlockDirectory(DirectoryLock* lock);

}  // namespace varnel::platform
