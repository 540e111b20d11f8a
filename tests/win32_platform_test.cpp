// The Win32 side of the platform layer: where Windows' own services differ
// from the layer's rules (devices, the looser wildcard match of
// FindFirstFileA, DOS dates, error texts) and what it takes from the C
// runtime as it is (text mode, share modes).
#if defined(_WIN32)

#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "builders/files.h"
#include "platform/platform.h"
#include "support/windows_paths.h"

namespace varnel {
namespace {

using platform::FaultOp;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Reads one Getc at a time until kEndOfFile, so the result shows whatever translation the mode
// applies. A refused open returns "<not opened>", which no case expects, so the comparison fails
// instead of the test stopping. A read error or a failed Close is recorded without ending the
// test.
std::string ReadAll(const std::string& path, const char* mode) {
  platform::Stream* s = platform::Open(path.c_str(), mode);
  if (s == nullptr) return "<not opened>";
  std::string out;
  for (int c = platform::Getc(s); c != platform::kEndOfFile; c = platform::Getc(s))
    out += static_cast<char>(c);
  EXPECT_FALSE(platform::ReadFailed(s)) << path;
  EXPECT_TRUE(platform::Close(s));
  return out;
}

// Close is evaluated before `ok`, so the stream is closed even when Write failed. The result is
// true only if both succeeded.
bool WriteAll(const std::string& path, const char* mode, const std::string& text) {
  platform::Stream* s = platform::Open(path.c_str(), mode);
  if (s == nullptr) return false;
  bool ok = platform::Write(s, text.data(), text.size());
  return platform::Close(s) && ok;
}

TEST(Win32Platform, TextModeIsTheRuntimes) {
  TempDir dir;
  std::string path = dir / "TEXT.TXT";
  // In "w" mode every "\n" becomes "\r\n", including the one after "b\r", which gives "\r\r\n".
  // The lone "\r" after "c" is written unchanged.
  ASSERT_TRUE(WriteAll(path, "w", "a\nb\r\nc\rd\n"));
  EXPECT_EQ(ReadFile(path), "a\r\nb\r\r\nc\rd\r\n");
  ASSERT_TRUE(WriteAll(path, "wb", "a\nb"));
  EXPECT_EQ(ReadFile(path), "a\nb");

  struct Case {
    std::string bytes;
    const char* mode;
    std::string expected;
  };
  // A CR LF that straddles the runtime's 4096-byte buffer is still one line end.
  std::string straddle = std::string(4095, 'x') + "\r\nend";
  // Only a CR directly before an LF is dropped: "A\r\r\nB" reads as "A\r\nB", and lone CRs stay.
  // In text mode, Ctrl-Z ends the data at "AB"; "rb" keeps every byte. In the straddle case, the
  // CR is byte 4095, the last byte of the first buffer, and its LF opens the next buffer.
  const Case cases[] = {
      {"A\r\nB\r\n", "r", "A\nB\n"},
      {"A\r\nB\r\n", "rt", "A\nB\n"},
      {"A\r\nB\r\n", "rb", "A\r\nB\r\n"},
      {"A\rB\r", "r", "A\rB\r"},
      {"A\r\r\nB", "r", "A\r\nB"},
      {"AB\x1A" "CD\r\n", "r", "AB"},
      {"AB\x1A" "CD", "rb", "AB\x1A" "CD"},
      {straddle, "r", std::string(4095, 'x') + "\nend"},
  };
  for (const Case& c : cases) {
    WriteFile(path, c.bytes);
    // The size is printed instead of the bytes, because the straddle case is over 4000 bytes long.
    EXPECT_EQ(ReadAll(path, c.mode), c.expected) << "mode " << c.mode << ", " << c.bytes.size() << " bytes";
  }
}

// The first line keeps its "\n"; the second stops at Ctrl-Z with no newline. After that, ReadLine
// returns false, AtEnd is set and ReadFailed is not, so Ctrl-Z counts as the end of the file, not
// as an error.
TEST(Win32Platform, ReadLineStopsAtCtrlZWithoutAnError) {
  TempDir dir;
  std::string path = dir / "Z.TXT";
  WriteFile(path, "one\r\ntwo\x1A" "three\r\n");
  platform::Stream* s = platform::Open(path.c_str(), "r");
  ASSERT_NE(s, nullptr);
  char line[16];
  ASSERT_TRUE(platform::ReadLine(s, line, sizeof line));
  EXPECT_STREQ(line, "one\n");
  ASSERT_TRUE(platform::ReadLine(s, line, sizeof line));
  EXPECT_STREQ(line, "two");
  EXPECT_FALSE(platform::ReadLine(s, line, sizeof line));
  EXPECT_TRUE(platform::AtEnd(s));
  EXPECT_FALSE(platform::ReadFailed(s));
  EXPECT_TRUE(platform::Close(s));
}

TEST(Win32Platform, WritersDenyWritersAndARefusedOpenEmptiesNothing) {
  TempDir dir;
  std::string path = dir / "SHARED.TXT";
  WriteFile(path, "kept");
  platform::Stream* reader = platform::Open(path.c_str(), "rb");
  ASSERT_NE(reader, nullptr);
  platform::Stream* writer = platform::Open(path.c_str(), "w");
  ASSERT_NE(writer, nullptr) << "a reader lets a writer in";
  ASSERT_TRUE(platform::WriteText(writer, "new\n"));
  ASSERT_TRUE(platform::Flush(writer));

  // The first refusal uses "wb" and the second uses a lower-cased name, which is the same file to
  // the system. Neither may truncate: the check after the closes shows the writer's "new\r\n"
  // survived both.
  EXPECT_EQ(platform::Open(path.c_str(), "wb"), nullptr) << "a second writer";
  EXPECT_EQ(platform::Open((dir / "shared.txt").c_str(), "w"), nullptr)
      << "a second writer under another case";
  platform::Stream* second = platform::Open(path.c_str(), "r");
  ASSERT_NE(second, nullptr) << "readers are let in beside a writer";
  // The writer's text is visible to a new reader because of the Flush above, with "\n" already
  // turned into "\r\n".
  EXPECT_EQ(ReadAll(path, "rb"), "new\r\n");
  // The zero starting values are not checked; only the call's result matters here.
  uint16_t date = 0, time = 0;
  EXPECT_TRUE(platform::GetFileDosTime(path.c_str(), &date, &time)) << "dates are read beside a writer";

  EXPECT_TRUE(platform::Close(second));
  EXPECT_TRUE(platform::Close(writer));
  EXPECT_TRUE(platform::Close(reader));
  EXPECT_EQ(ReadFile(path), "new\r\n");
}

// Runs the share child on `path`; its exit status.
DWORD RunShareChild(const std::string& path) {
  // The program path and the file path are each quoted, so spaces in either survive the command
  // line.
  std::string command = std::string("\"") + VARNEL_SHARE_CHILD + "\" \"" + path + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child = {};
  // CreateProcessA may modify its command buffer, so it gets command.data() instead of a constant
  // string. A failed start returns 1000 plus the error code, which cannot equal the 0 or 3 the
  // test expects from the child.
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &child))
    return 1000 + GetLastError();
  WaitForSingleObject(child.hProcess, INFINITE);
  // If GetExitCodeProcess fails, 99 is returned.
  DWORD status = 99;
  GetExitCodeProcess(child.hProcess, &status);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return status;
}

// The child exits with 3 when its open is refused and with 0 when it writes. The file's contents
// after each run show whether the refused open left this process's bytes alone.
TEST(Win32Platform, WritersOfOtherProcessesAreDenied) {
  TempDir dir;
  std::string path = dir / "SHARED.TXT";
  WriteFile(path, "kept");
  platform::Stream* writer = platform::Open(path.c_str(), "wb");
  ASSERT_NE(writer, nullptr);
  ASSERT_TRUE(platform::WriteText(writer, "mine"));
  ASSERT_TRUE(platform::Flush(writer));
  EXPECT_EQ(RunShareChild(path), 3u) << "refused while this process writes";
  ASSERT_TRUE(platform::Close(writer));
  EXPECT_EQ(ReadFile(path), "mine") << "the refused open emptied nothing";

  WriteFile(path, "kept");
  platform::Stream* reader = platform::Open(path.c_str(), "r");
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(RunShareChild(path), 0u) << "a reader lets the other process write";
  EXPECT_TRUE(platform::Close(reader));
  // The child's write went through text mode, hence the CR LF.
  EXPECT_EQ(ReadFile(path), "child\r\n");
}

// The runtime drops what it could not write out when a seek flushes the
// buffer; the stream must still count as failed, or Close would call an
// incomplete file complete.  A pipe whose reader has gone refuses every write.
TEST(Win32Platform, WriteErrorWhileSeekingShowsAtClose) {
  // The test creates a named pipe with one instance, inbound to this end, and the layer opens the
  // pipe's other end for writing.
  const char* name = "\\\\.\\pipe\\varnel-seek-test";
  HANDLE reader = CreateNamedPipeA(name, PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 0, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  platform::Stream* s = platform::Open(name, "wb");
  ASSERT_NE(s, nullptr);
  // The client is already connected at this point, so this call does not wait, and its result is
  // ignored.
  ConnectNamedPipe(reader, nullptr);
  // "buffered" stays in the runtime's buffer. Once the reading end is closed, the flush that Seek
  // performs must fail.
  ASSERT_TRUE(platform::WriteText(s, "buffered"));
  CloseHandle(reader);
  // Seek reports the lost write, the stream stays marked failed, and Close still returns false.
  EXPECT_FALSE(platform::Seek(s, 0));
  EXPECT_TRUE(platform::Failed(s));
  EXPECT_FALSE(platform::Close(s));
}

TEST(Win32Platform, DevicesAndDirectoriesAreNoFilesToRead) {
  TempDir dir;
  for (const std::string& path : {std::string("NUL"), std::string("CON"), dir.Path(),
                                  dir.Path().substr(0, dir.Path().size() - 1)}) {
    EXPECT_EQ(platform::Open(path.c_str(), "r"), nullptr) << path;
    EXPECT_EQ(platform::Open(path.c_str(), "rb"), nullptr) << path;
    EXPECT_FALSE(platform::IsReadableFile(path.c_str())) << path;
    uint16_t date = 1, time = 1;
    EXPECT_FALSE(platform::GetFileDosTime(path.c_str(), &date, &time)) << path;
  }
  // Writing goes wherever the path leads, a device included.
  platform::Stream* nul = platform::Open("NUL", "w");
  ASSERT_NE(nul, nullptr);
  EXPECT_TRUE(platform::WriteText(nul, "gone\n"));
  EXPECT_TRUE(platform::Close(nul));
}

// The directories D.SUP and E.$$$ match the patterns but must not be listed, since only regular
// files count.
TEST(Win32Platform, SearchTakesRegularFilesInUpperCasedOrder) {
  TempDir dir;
  for (const char* name : {"zz.sup", "_x.sup", "c0.Sup", "B1.SUP", "a2.sup", "aB.SUP", "Aa.sup", "x.SUPPLEMENT", "y.SU", "z.sup.old",
                           "t.$$$", "T2.$$~", "t3.$$", "longer name.$$$"})
    WriteFile(dir / name, "x");
  ASSERT_TRUE(CreateDirectoryA((dir / "D.SUP").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA((dir / "E.$$$").c_str(), nullptr));

  using Names = std::vector<std::string>;
  // '_' lies between the upper and the lower case letters: it sorts last.
  EXPECT_EQ(platform::FindFiles(dir.Path().c_str(), "*.SUP"), (Names{"a2.sup", "Aa.sup", "aB.SUP", "B1.SUP", "c0.Sup", "zz.sup", "_x.sup"}));
  // FindFirstFileA lets a trailing '?' match nothing ("t3.$$"); the rule does not.
  EXPECT_EQ(platform::FindFiles(dir.Path().c_str(), "*.$$?"), (Names{"longer name.$$$", "t.$$$", "T2.$$~"}));
  std::string backslashed = dir.Path();
  for (char& c : backslashed)
    if (c == '/') c = '\\';
  // The directory may be written with backslashes, and the lower-case pattern "b?.sup" still
  // matches B1.SUP.
  EXPECT_EQ(platform::FindFiles(backslashed.c_str(), "b?.sup"), (Names{"B1.SUP"}));
  EXPECT_TRUE(platform::FindFiles(dir.Path().c_str(), "*.OBJ").empty());
  // A missing directory gives an empty list, not an error.
  EXPECT_TRUE(platform::FindFiles((dir / "missing/").c_str(), "*.SUP").empty());
}

// The year offset from 1980 goes in bits 9–15, the month in bits 5–8 and the day in bits 0–4. For
// example, 2003-07-14 gives (23<<9)|(7<<5)|14 = 11776+224+14 = 12014.
uint16_t DosDate(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
// The hour goes in bits 11–15, the minute in bits 5–10 and half the seconds in bits 0–4, so odd
// seconds are lost. For example, 13:45:58 gives 26624+1440+29 = 28093.
uint16_t DosTime(int hour, int minute, int second) {
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

TEST(Win32Platform, DosDatesRoundTripAsUtc) {
  TempDir dir;
  std::string path = dir / "DATED.OBJ";
  WriteFile(path, "x");
  struct Case {
    uint16_t date, time;
    bool valid;
  };
  // The valid range runs from 1980-01-01 to 2107-12-31, since 127 is the largest 7-bit offset. The
  // rejected dates are Feb 29 in 1981, which is not a leap year, month 13 and April 31. The
  // rejected times are hour 24, minute 60, and a seconds field of 30, which means 60 seconds.
  const Case cases[] = {
      {DosDate(2003, 7, 14), DosTime(13, 45, 58), true},
      {DosDate(1980, 1, 1), DosTime(0, 0, 0), true},
      {DosDate(2107, 12, 31), DosTime(23, 59, 58), true},
      {DosDate(1984, 2, 29), DosTime(12, 0, 0), true},
      {0, 0, false},  // what a packed file that is not extended gives
      {DosDate(1981, 2, 29), DosTime(12, 0, 0), false},
      {DosDate(1990, 13, 1), DosTime(12, 0, 0), false},
      {DosDate(1990, 4, 31), DosTime(12, 0, 0), false},
      {DosDate(1990, 4, 30), DosTime(24, 0, 0), false},
      {DosDate(1990, 4, 30), DosTime(23, 60, 0), false},
      {DosDate(1990, 4, 30), static_cast<uint16_t>(DosTime(23, 59, 0) | 30), false},
  };
  // Each case first sets a known date, so a refused set shows up as that date left unchanged.
  const uint16_t kept = DosDate(2000, 6, 1), keptTime = DosTime(8, 30, 0);
  for (const Case& c : cases) {
    ASSERT_TRUE(platform::SetFileDosTime(path.c_str(), kept, keptTime));
    EXPECT_EQ(platform::SetFileDosTime(path.c_str(), c.date, c.time), c.valid) << c.date << " " << c.time;
    uint16_t date = 0, time = 0;
    ASSERT_TRUE(platform::GetFileDosTime(path.c_str(), &date, &time));
    EXPECT_EQ(date, c.valid ? c.date : kept) << c.date << " " << c.time;
    EXPECT_EQ(time, c.valid ? c.time : keptTime) << c.date << " " << c.time;
  }

  // Creation time goes with the last-write time; the last-access time stays.
  ASSERT_TRUE(platform::SetFileDosTime(path.c_str(), DosDate(2003, 7, 14), DosTime(13, 45, 58)));
  // This check reads the times through Win32 directly instead of through the layer.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME created, written;
  ASSERT_TRUE(GetFileTime(h, &created, nullptr, &written));
  CloseHandle(h);
  EXPECT_EQ(CompareFileTime(&created, &written), 0);
  SYSTEMTIME st;
  // FileTimeToSystemTime applies no local-time conversion, so hour 13 shows the DOS time was
  // stored as UTC.
  ASSERT_TRUE(FileTimeToSystemTime(&written, &st));
  EXPECT_EQ(st.wYear, 2003);
  EXPECT_EQ(st.wHour, 13) << "no time-zone shift";

  // A set on a missing file fails and does not create the file.
  EXPECT_FALSE(platform::SetFileDosTime((dir / "MISSING.OBJ").c_str(), kept, keptTime));
  EXPECT_FALSE(testing::Exists(dir / "MISSING.OBJ"));
}

// A time in 1975 lies before the DOS range begins in 1980. Reading it succeeds but gives 0 and 0,
// and the starting values of 1 show that both outputs were written.
TEST(Win32Platform, TimesOutsideTheDosRangeReadAsZero) {
  TempDir dir;
  std::string path = dir / "OLD.OBJ";
  WriteFile(path, "x");
  SYSTEMTIME st = {};
  st.wYear = 1975;
  st.wMonth = 3;
  st.wDay = 1;
  FILETIME old;
  ASSERT_TRUE(SystemTimeToFileTime(&st, &old));
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &old));
  CloseHandle(h);
  uint16_t date = 1, time = 1;
  ASSERT_TRUE(platform::GetFileDosTime(path.c_str(), &date, &time));
  EXPECT_EQ(date, 0);
  EXPECT_EQ(time, 0);
  EXPECT_FALSE(platform::GetFileDosTime((dir / "MISSING.OBJ").c_str(), &date, &time));
}

TEST(Win32Platform, ErrorTextsAreTheRuntimesWithFixedEnds) {
  EXPECT_EQ(platform::SystemErrorText(0), "No error");
  EXPECT_EQ(platform::SystemErrorText(ENOENT), "No such file or directory");
  EXPECT_EQ(platform::SystemErrorText(ENOSPC), "No space left on device");
  // Negative, unused and very large codes all give the same text.
  for (int unknown : {-1, 9999, 1 << 30}) EXPECT_EQ(platform::SystemErrorText(unknown), "Unknown error") << unknown;
}

TEST(Win32Platform, DeleteAndRenameUseTheSystemsNames) {
  TempDir dir;
  WriteFile(dir / "OLD.$$$", "x");
  // Rename and Remove are given other cases of the name, and the system resolves them to the
  // existing file. The second Remove fails because the file is already gone.
  EXPECT_TRUE(platform::Rename((dir / "old.$$$").c_str(), (dir / "NEW.$$~").c_str()));
  EXPECT_EQ(ReadFile(dir / "NEW.$$~"), "x");
  EXPECT_TRUE(platform::Remove((dir / "new.$$~").c_str()));
  EXPECT_FALSE(platform::Remove((dir / "new.$$~").c_str()));
  EXPECT_TRUE(testing::ListDir(dir.Path()).empty());
}

// One name has one spelling here: the search finds it as the directory
// holds it, whatever case it is asked in, and a wildcard of the name is no
// wildcard.
TEST(Win32Platform, SpellingsAreTheSystemsOneName) {
  TempDir dir;
  WriteFile(dir / "Abc.$$$", "x");
  WriteFile(dir / "ABD.$$$", "y");
  std::filesystem::create_directory(dir / "ABC.$$~");
  const std::string d = dir.Path();
  // FindSpellings returns the name as the directory stores it, "Abc.$$$", not as it was asked for.
  auto found = platform::FindSpellings(d.c_str(), "aBC.$$$");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "Abc.$$$");
  EXPECT_EQ(found[0].kind, platform::EntryKind::kFile);
  // The '?' is taken literally, so nothing is found.
  EXPECT_TRUE(platform::FindSpellings(d.c_str(), "AB?.$$$").empty());
  found = platform::FindSpellings(d.c_str(), "abc.$$~");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].kind, platform::EntryKind::kDirectory);

  // Renaming onto a name that a directory holds in another case is refused. The final listing
  // shows that the refusal left both entries in place.
  EXPECT_FALSE(platform::RenameSpelling(d.c_str(), "Abc.$$$", "abc.$$~"));
  EXPECT_TRUE(platform::RenameSpelling(d.c_str(), "Abc.$$$", "Abc.$$1"));
  EXPECT_TRUE(platform::RemoveSpelling(d.c_str(), "abc.$$1"));
  EXPECT_FALSE(platform::RemoveSpelling(d.c_str(), "abc.$$1"));
  // After a failed RemoveSpelling, errno is ENOENT.
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(testing::ListDir(dir.Path()), (std::vector<std::string>{"ABC.$$~", "ABD.$$$"}));
}

// Names that only a trailing blank or dot tells apart are each removed and
// renamed as spelled, whatever form the directory is given in; a path the
// system normalised would name "A.$$" in their place.
TEST(Win32Platform, SpellingsAreExactInEveryFormOfTheDirectory) {
  TempDir dir;
  const std::string full = testing::WindowsFullPath(dir.Path());
  ASSERT_FALSE(full.empty()) << dir.Path();
  const std::string exact = "\\\\?\\" + full;
  using Names = std::vector<std::string>;
  for (const testing::DirectoryForm& form : testing::DirectoryForms(full)) {
    SCOPED_TRACE(std::string(form.label) + ": " + form.path);
    const char* d = form.path.c_str();
    WriteFile(dir / "A.$$", "plain");
    WriteFile(exact + "A.$$ ", "blank");
    WriteFile(exact + "A.$$.", "dot");
    WriteFile(dir / "B.$$", "other");

    // The search keeps the trailing blank of the name it asks for only in a
    // form the system takes as spelled; what it finds is known by its own
    // identity, not by that of "A.$$".
    platform::FileId blank{}, plain{};
    ASSERT_TRUE(platform::PathIdentity((exact + "A.$$ ").c_str(), false, &blank));
    ASSERT_TRUE(platform::PathIdentity((exact + "A.$$").c_str(), false, &plain));
    // Their identities differ, so a match with `blank` shows that the blank-ended file itself was
    // found.
    ASSERT_FALSE(blank == plain);
    const bool verbatim = form.path.starts_with("\\\\?\\") || form.path.starts_with("\\??\\");
    bool seen = false;
    for (const platform::Spelling& s : platform::FindSpellings(d, "A.$$ ")) {
      EXPECT_EQ(s.name, "A.$$ ");
      EXPECT_TRUE(s.id == blank);
      seen = true;
    }
    if (verbatim) {
      EXPECT_TRUE(seen);
    }

    // "B.$$." does not stand there even though "B.$$" does.
    EXPECT_TRUE(platform::RenameSpelling(d, "A.$$ ", "B.$$."));
    // The first rename made "B.$$." exist, so this second rename onto it fails with EEXIST.
    EXPECT_FALSE(platform::RenameSpelling(d, "A.$$.", "B.$$."));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(testing::ListDir(dir.Path()), (Names{"A.$$", "A.$$.", "B.$$", "B.$$."}));
    EXPECT_EQ(ReadFile(exact + "B.$$."), "blank");

    EXPECT_TRUE(platform::RemoveSpelling(d, "A.$$."));
    // "A.$$ " was renamed away above, so removing it now fails with ENOENT.
    EXPECT_FALSE(platform::RemoveSpelling(d, "A.$$ "));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(platform::RemoveSpelling(d, "B.$$."));
    EXPECT_EQ(testing::ListDir(dir.Path()), (Names{"A.$$", "B.$$"}));
    EXPECT_EQ(ReadFile(dir / "A.$$"), "plain");
    EXPECT_EQ(ReadFile(dir / "B.$$"), "other");

    // Names without a trailing blank or dot, in the same form.
    EXPECT_TRUE(platform::RenameSpelling(d, "a.$$", "C.$$$"));
    EXPECT_TRUE(platform::RemoveSpelling(d, "c.$$$"));
    EXPECT_TRUE(platform::RemoveSpelling(d, "B.$$"));
    EXPECT_TRUE(testing::ListDir(dir.Path()).empty());
    // Any leftovers are removed through the exact path, so a failure in one form does not spoil
    // the next.
    for (const std::string& name : testing::ListDir(dir.Path())) std::filesystem::remove(exact + name);
  }
}

TEST(Win32Platform, FaultHookFailsTheNamedOperationOnce) {
  TempDir dir;
  std::string path = dir / "F.TXT";
  WriteFile(path, "abc\r\n");
  // Clearing first keeps any fault left from earlier tests from firing here.
  platform::ClearFaults();

  platform::InjectFault(path.c_str(), FaultOp::Open);
  EXPECT_EQ(platform::Open(path.c_str(), "r"), nullptr);
  // The open fault fired once, so this open reads normally, with text-mode "abc\n".
  EXPECT_EQ(ReadAll(path, "r"), "abc\n") << "fires once";

  platform::InjectFault(path.c_str(), FaultOp::Read);
  platform::Stream* s = platform::Open(path.c_str(), "r");
  ASSERT_NE(s, nullptr);
  char buffer[8];
  // The read fault makes Read return nothing, marks the stream failed, and makes Close report it.
  EXPECT_EQ(platform::Read(s, buffer, sizeof buffer), 0u);
  EXPECT_TRUE(platform::ReadFailed(s));
  EXPECT_FALSE(platform::Close(s));

  for (FaultOp op : {FaultOp::Write, FaultOp::Flush, FaultOp::Close}) {
    platform::InjectFault(path.c_str(), op);
    s = platform::Open(path.c_str(), "w");
    ASSERT_NE(s, nullptr);
    bool wrote = platform::WriteText(s, "x\n");
    // Only a Write fault makes WriteText fail. Flush and Close faults surface at Close, which
    // returns false in all three cases.
    EXPECT_EQ(wrote, op != FaultOp::Write);
    EXPECT_FALSE(platform::Close(s)) << static_cast<int>(op);
    // The stream is closed all the same: a writer gets in again.
    EXPECT_TRUE(WriteAll(path, "w", "y\n")) << static_cast<int>(op);
  }
  // The file holds the last writer's "y\n" in text mode.
  EXPECT_EQ(ReadFile(path), "y\r\n");

  platform::InjectFault((dir / "OTHER.TXT").c_str(), FaultOp::Open);
  // Faults are tied to a path: a fault on OTHER.TXT leaves F.TXT alone.
  EXPECT_TRUE(WriteAll(path, "w", "z\n")) << "a fault on another path";
  platform::ClearFaults();
  // The OTHER.TXT fault never fired, and ClearFaults removed it.
  EXPECT_TRUE(WriteAll(dir / "OTHER.TXT", "w", "z\n")) << "cleared";
}

}  // namespace
}  // namespace varnel

#endif  // _WIN32
