// File and path helpers every stage uses to open files and form paths.
#pragma once

#include <cstddef>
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
// Creates one of the files a call makes for itself in the working directory
// (unpacked members, generated objects) and opens it for writing byte for
// byte: always a new file, never one that stood there, nor a link of that
// name.  nullptr when it cannot be created or the path is longer than
// kMaxPath.
platform::Stream* OpenTemporary(const char* path);
// 1 when path can be opened for reading, else 0.
int FileExists(const char* path);
// Moves an existing file, or a symbolic link of that name (dangling or not),
// to its backup name (last character replaced by '~', a trailing '.' dropped
// first).  1 when something stood there and was put aside.
int BackupExistingFile(const char* path);
// An entry of a directory that stands in the way of a temporary file and
// could not be put aside or removed, and the error number that says why.
// The entry can be the caller's own file, named as the caller named it.
struct EntryFailure {
  std::string name;
  int error = 0;
};

// What a link call knows of its files, from its start to its end.
//
// The caller's files (ARG, log, submit and download file), named relative
// to the working directory: none of them is ever put aside, removed,
// overwritten or linked as a temporary file, whatever spelling, link or
// other name it stands under.  nullptr names are left out.
void SetCallerFiles(const char* workDir, const std::vector<const char*>& names);
// The temporary files the call wrote, by path as formed and by what each
// is once written, so that what a later step opens under such a path is the
// very file.  false, and nothing noted, when the file is not there to say.
bool NoteTemporaryWritten(const std::string& path);
// Whether the call wrote a temporary file under `path` in any case.
bool WrittenTemporary(const std::string& path);
// A temporary file that was put aside is no longer the call's.
void ForgetTemporary(const std::string& path);
// Forgets every temporary file: a new plan writes its own.
void ForgetTemporaries();
// Forgets the caller's files and the temporary files.
void ForgetCallFiles();

// Opens a file to read with OpenShared; a path that names a temporary file
// of the call opens the file the call wrote there, and anything else that
// stands in its place counts as a file that cannot be opened.
platform::Stream* OpenInput(const char* path, const char* mode);

// Clears the way for the temporary file `name` of `directory`, to be created
// new.  kPutAside moves every entry of that name, in any case, to its own
// backup name (last character replaced by '~'), once the older backups of
// the name, in any spelling, are gone; directories stay where they are.
// kRemove removes every such entry; a directory is in the way.  false, with
// *failure filled in, when an entry cannot be moved or removed, or when the
// name, a backup of it, or an entry there is one of the caller's files
// (EEXIST, and nothing is touched).
enum class Clearing { kPutAside, kRemove };
bool ClearForTemporary(const char* directory, const char* name, Clearing how, EntryFailure* failure);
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
