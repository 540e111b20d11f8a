// File and path helpers every stage uses to open files and form paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace varnel {

// The longest path any stage opens; a longer one counts as a file that cannot
// be opened.
constexpr size_t kMaxPath = 255;

// Opens a stream with varnel's share rule (readers let others read and
// write, writers deny other writers).  nullptr when it cannot be opened or
// the path is longer than kMaxPath.
platform::Stream* OpenShared(const char* path, const char* mode);
// 1 when path can be opened for reading, else 0.
int FileExists(const char* path);
// Moves an existing file, or a symbolic link of that name (dangling or not),
// to its backup name (last character replaced by '~', a trailing '.' dropped
// first).  1 when something stood there and was put aside.
int BackupExistingFile(const char* path);
// An entry of a directory that stands in the way of a temporary file and
// could not be put aside or removed, and the error number that says why.
// The entry can be the caller's own file, named as the caller named it
// (`directory` is then what the caller's name is relative to).
struct EntryFailure {
  std::string directory;
  std::string name;
  int error = 0;
  // The entry is a temporary file this call wrote under another name that
  // the system takes for this one.
  bool ownTemporary = false;
};

// A working-directory prefix (or a path) split where the system splits it:
// the directory, up to and including the last separator ("" for the
// current one), and the rest, which begins the name of every file of the
// prefix.
void SplitPrefix(const std::string& full, std::string* directory, std::string* rest);

// What a link call knows of its files, from its start to its end.
//
// The caller's files (ARG, log, submit and download file), named relative
// to the working directory, and the files the ARG file names: none of them
// is ever put aside, removed, overwritten or linked as a temporary file,
// whatever spelling, link or other name it stands under.
enum CallerRole { kCallerArg, kCallerLog, kCallerSubmit, kCallerDownload, kCallerRoles };
// nullptr names are left out.  Learns where each stands and what it is.
void SetCallerFiles(const char* workDir, const char* const (&names)[kCallerRoles]);
// The role of the first of the caller's files that is, or would be created
// as, the same file as one before it (in the order of CallerRole); -1 when
// the four are four files.
int CollidingCallerFile();
// A file the call reads that the ARG file names (a screen file), its path
// as formed.  false when it is one of the caller's log, submit or download
// file: written by the call, it would be read back as the screen.
bool AddCallerInput(const std::string& path);

// Opens the caller's log, submit or download file for writing, at `path`
// as formed; `readBack`: the call reads it back once written (HoldWritten).
// A file that is one the call wrote or is still to read is left as it is:
// nullptr with EEXIST.
platform::Stream* OpenCallerOutput(const char* path, const char* mode, bool readBack = false);

// Creates one of the files a call makes for itself in the working directory
// (unpacked members, generated objects) and opens it for writing byte for
// byte: always a new file, never one that stood there, nor a link of that
// name.  nullptr when it cannot be created or the path is longer than
// kMaxPath.
platform::Stream* OpenTemporary(const char* path);
// Ends the writing of a file the call reads back later (a temporary file,
// or the submit file opened by OpenCallerOutput), at `path` as formed: the
// call holds it from now on, and what a later step opens under that path
// (OpenInput) is this very file.  `date` and `time`, when given, become its
// last-write time first.  false, the file not held, when the writing failed
// (errno tells why).
bool HoldWritten(platform::Stream* stream, const std::string& path, const uint16_t* date = nullptr,
                 const uint16_t* time = nullptr);
// Whether the call wrote a temporary file under `path` in any case.
bool WrittenTemporary(const std::string& path);
// Lets go of every file the call wrote: a new plan writes its own, and the
// clean-up deletes them.
void ForgetTemporaries();
// Forgets the caller's files and lets go of the files the call wrote.
void ForgetCallFiles();

// Opens a file to read with OpenShared; a path that names a file the call
// wrote opens that file through the call's hold of it, and one that changed
// since counts as a file that cannot be opened.
platform::Stream* OpenInput(const char* path, const char* mode);

// Clears the way for the temporary file `name` after the working-directory
// prefix `workDir`, to be created new.  kPutAside moves every entry of that
// name, in any case, to its own backup name (last character replaced by
// '~'), once the older backups of the name, in any spelling, are gone;
// directories stay where they are.  kRemove removes every such entry; a
// directory is in the way.  false, with *failure filled in, when an entry
// cannot be moved or removed; when the name, a backup of it, or an entry
// there is one of the caller's files (EEXIST, and nothing is touched); when
// the system takes the name for an entry of another name (EEXIST, naming
// that entry); or when it takes it for a file this call wrote (EEXIST,
// ownTemporary).
enum class Clearing { kPutAside, kRemove };
bool ClearForTemporary(const char* workDir, const char* name, Clearing how, EntryFailure* failure);

// Whether the clean-up of the working directory leaves the entry `name` of
// `directory` (the prefix's directory) where it is: the open log's own
// entry, and an entry that one of the caller's names reaches only through
// a symbolic link.
bool KeptByCleanUp(const char* directory, const std::string& name);

// Copies at most n characters of source (nullptr = "") into destination,
// NUL-filling the rest of the n bytes, and stores a NUL at destination[n].
void CopyBounded(char* destination, const char* source, size_t n);
// Rewrites path (a buffer of at least 256 bytes) in place when it begins with
// a numbered alias prefix; 0 when the selected alias reads "NULL".
int MapPathAlias(char* path);
// path with every "XXX" replaced by the site code; the result lives until
// the next call.
char* SubstituteXxx(const char* path);

}  // namespace varnel
