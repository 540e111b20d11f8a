// The files a call is given, as the call tells them apart from one another
// and from its own: the ARG, log, submit and download file are four files
// whatever names the caller gives them; a screen file the ARG file names is
// the caller's as much; the working directory is the prefix of every file;
// and where the system gives no identity of its files, where they stand
// still tells them apart.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "ascii.h"
#include "platform/platform.h"
#include "support/link_fixture.h"

namespace varnel {
namespace {

using testing::Exists;
using testing::ListDir;
using testing::ReadFile;
using testing::WriteFile;

class CallerFilesTest : public testing::LinkCallFixture {
 protected:
  void TearDown() override {
#if defined(VARNEL_TEST_SEAMS)
    platform::SetIdentitiesUnknown(false);
#endif
    LinkCallFixture::TearDown();
  }

  // Every "*.$$?" name of the working directory.
  std::vector<std::string> Temporaries() const {
    std::vector<std::string> found;
    for (const std::string& name : ListDir(work))
      if (name.find(".$$") != std::string::npos) found.push_back(name);
    return found;
  }

  std::string Incomplete(const std::string& path) const {
    return "Temporary file \"" + path +
           "\" is incomplete.\nWhat to check - Is the disk full?.  Remember that compressed drives "
           "often report false free space.  The system error reported to me was \"" +
           platform::SystemErrorText(EEXIST) + "\".\n";
  }
};

// Two of the caller's files that are one file, in every spelling of the
// second: the call writes nothing (no log, no submit or download file), the
// ARG file keeps its bytes, and the message names the later file of the two
// as the caller spelled it: the log as a log that cannot be opened, the
// submit or download file as a file of the working directory that cannot.
TEST_F(CallerFilesTest, TwoOfTheCallersFilesThatAreOneStopTheCallBeforeItWrites) {
  enum Role { kArg, kLog, kSubmit, kDownload };
  const char* const names[] = {"JOB.ARG", "JOB.LOG", "JOB.SUB", "MODULE.S1"};
  enum class Spelling { kSame, kCase, kDot, kHardLink, kSymbolicLink, kBackslashDot, kShortName };
  for (Module module : {Module::kExec32, Module::kExec5}) {
    const std::string arg = ModuleArgText(module);
    for (Role first : {kArg, kLog, kSubmit}) {
      for (int later = first + 1; later <= kDownload; ++later) {
        for (Spelling spelling : {Spelling::kSame, Spelling::kCase, Spelling::kDot, Spelling::kHardLink,
                                  Spelling::kSymbolicLink, Spelling::kBackslashDot, Spelling::kShortName}) {
#if defined(_WIN32)
          if (spelling == Spelling::kSymbolicLink) continue;
#else
          if (spelling == Spelling::kBackslashDot || spelling == Spelling::kShortName) continue;
#endif
          for (bool fit : {false, true}) {
            if (fit && later == kDownload) continue;
            SCOPED_TRACE(std::string(names[first]) + " and file " + std::to_string(later) + " spelling " +
                         std::to_string(static_cast<int>(spelling)) + (fit ? " FbFit" : " Varnel"));
            for (const std::string& entry : ListDir(work)) std::filesystem::remove(work + entry);
            std::string files[] = {names[0], names[1], names[2], names[3]};
            // A name of the first file that has a short name of its own.
            if (spelling == Spelling::kShortName) files[first] = "Longer name of file " + std::to_string(first);
            WriteFile(work + files[kArg], arg);
            const std::string firstPath = work + files[first];
            // A file the first name stands for already: an earlier call's.
            const std::string earlier = "left by an earlier call";
            const bool linked = spelling == Spelling::kHardLink || spelling == Spelling::kSymbolicLink ||
                                spelling == Spelling::kShortName;
            if (first != kArg && linked) WriteFile(firstPath, earlier);
            switch (spelling) {
              case Spelling::kSame: files[later] = names[first]; break;
              case Spelling::kCase: files[later] = "job" + std::string(names[first]).substr(3); break;
              case Spelling::kDot: files[later] = std::string("./") + names[first]; break;
              case Spelling::kHardLink:
                files[later] = "OTHER.NAM";
                std::filesystem::create_hard_link(firstPath, work + "OTHER.NAM");
                break;
              case Spelling::kSymbolicLink:
                files[later] = "OTHER.NAM";
                std::filesystem::create_symlink(names[first], work + "OTHER.NAM");
                break;
              case Spelling::kBackslashDot: files[later] = std::string(names[first]) + "\\."; break;
              case Spelling::kShortName: {
#if defined(_WIN32)
                char shortPath[MAX_PATH];
                const DWORD n = GetShortPathNameA(firstPath.c_str(), shortPath, MAX_PATH);
                ASSERT_TRUE(n > 0 && n < MAX_PATH);
                files[later] = std::string(shortPath).substr(std::string(shortPath).find_last_of("\\/") + 1);
                ASSERT_NE(files[later], files[first]);
#endif
                break;
              }
            }
            message.assign(kMessageLength, 'x');
            const int result =
                fit ? FbFit(files[kArg].c_str(), nullptr, work.c_str(), files[kLog].c_str(), files[kSubmit].c_str(),
                            nullptr, 3, message.data(), kMessageLength, 0, 0, 0, 0, 0)
                    : Varnel(files[kArg].c_str(), nullptr, work.c_str(), files[kLog].c_str(),
                             files[kSubmit].c_str(), files[kDownload].c_str(), 3, message.data(), kMessageLength);
            if (later == kLog) {
              EXPECT_EQ(result, 102);
              EXPECT_EQ(Message(), Header(102) + "Can't open log file \"" + work + files[kLog] + "\". ");
            } else {
              EXPECT_EQ(result, 1001);
              EXPECT_EQ(Message(), Header(1001) + "Cannot open file \"" + files[later] + "\" in directory \"" +
                                       work + "\".\nWhat to check - Make sure the directory exists and the disk "
                                       "is not full.  Note that compressed drives often report false free space. ");
            }
            EXPECT_EQ(ReadFile(work + files[kArg]), arg);
            if (first != kArg && linked) {
              EXPECT_EQ(ReadFile(firstPath), earlier);
            }
            // Nothing written: only what stood there before.
            std::vector<std::string> left = ListDir(work);
            std::erase_if(left, [&](const std::string& n) {
              return n == files[kArg] || n == "OTHER.NAM" || (linked && n == files[first]);
            });
            EXPECT_EQ(left, std::vector<std::string>{});
          }
        }
      }
    }
  }
}

// A screen file that a DOWNLOAD_SUPPLEMENT line names, standing in the
// working directory under the name of one of the call's temporary files,
// is the caller's file: the call stops before it writes that temporary
// file, naming the screen file as the line forms its path, and the screen
// file keeps its bytes.
TEST_F(CallerFilesTest, AScreenFileNamedLikeATemporaryIsTheCallers) {
  std::string spelled = work;
  for (char& c : spelled) {
    if (c == '/') c = '\\';
    c = static_cast<char>(AsciiUpper(static_cast<unsigned char>(c)));
  }
  const std::string screen = "S0030000FC\nS10DFF03534D00000100000000xx\nS105FF040000xx\n";
  for (const char* name : {"RPTERM.$$$", "FBC.$$$", "DRV5.$$$", "CPNUM0.$$$"}) {
    SCOPED_TRACE(name);
    for (const std::string& entry : Temporaries()) std::filesystem::remove(work + entry);
    WriteFile(work + name, screen);
    ArgText(ModuleArgText(Module::kExec5) + "DOWNLOAD_SUPPLEMENT=" + spelled + name + "\n");
    const int result = Link();
    if (std::string(name) == "CPNUM0.$$$") {
      // Not a file an Exec 5 call writes: the screen goes into the download.
      EXPECT_EQ(result, 0) << Message();
      EXPECT_NE(ReadFile(work + "MODULE.S1").find("S10DFF03534D00000100000000xx"), std::string::npos);
      continue;
    }
    EXPECT_EQ(result, 1013) << Message();
    EXPECT_EQ(Message(), Header(1013) + Incomplete(spelled + name));
    EXPECT_EQ(ReadFile(work + name), screen);
    EXPECT_FALSE(Exists(work + "MODULE.S1"));
  }
}

// A screen file that is the caller's log, submit or download file: stage 3
// would copy what the call wrote there as the screen.  The call stops,
// naming the screen file as the line forms its path.
TEST_F(CallerFilesTest, AScreenFileThatIsAnOutputOfTheCallIsRefused) {
  std::string spelled = work;
  for (char& c : spelled) {
    if (c == '/') c = '\\';
    c = static_cast<char>(AsciiUpper(static_cast<unsigned char>(c)));
  }
  for (const char* name : {"JOB.LOG", "JOB.SUB", "MODULE.S1"}) {
    SCOPED_TRACE(name);
    std::filesystem::remove(work + "MODULE.S1");
    std::filesystem::remove(work + "JOB.SUB");
    ArgText(ModuleArgText(Module::kExec5) + "DOWNLOAD_SUPPLEMENT=" + spelled + name + "\n");
    EXPECT_EQ(Link(), 1013) << Message();
    EXPECT_EQ(Message(), Header(1013) + Incomplete(spelled + name));
    EXPECT_FALSE(Exists(work + "MODULE.S1"));
  }
}

#if !defined(_WIN32)
// A caller's file that its name reaches through a symbolic link to a
// "*.$$?" name of the working directory is the caller's, not a leftover:
// the clean-up of a successful call leaves it, and the download stands at
// the caller's path.  A file the caller names so itself goes, as every
// "*.$$?" file does.
TEST_F(CallerFilesTest, TheCleanUpLeavesWhatTheCallersLinksLeadTo) {
  const std::string expected = CleanDownload();
  std::filesystem::create_symlink("RESULT.$$$", work + "OUT.DL");
  std::filesystem::create_symlink("SUBMIT.$$$", work + "JOB.LNK");
  // The second call finds the first one's files there already.
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    message.assign(kMessageLength, 'x');
    ASSERT_EQ(Varnel("JOB.ARG", nullptr, work.c_str(), "JOB.LOG", "JOB.LNK", "OUT.DL", 3, message.data(),
                     kMessageLength),
              0)
        << Message();
    EXPECT_EQ(ReadFile(work + "OUT.DL"), expected);
    EXPECT_EQ(ReadFile(work + "RESULT.$$$"), expected);
    EXPECT_TRUE(Exists(work + "SUBMIT.$$$"));
  }
  message.assign(kMessageLength, 'x');
  ASSERT_EQ(Varnel("JOB.ARG", nullptr, work.c_str(), "JOB.LOG", "JOB.SUB", "OWN.$$$", 3, message.data(),
                   kMessageLength),
            0)
      << Message();
  EXPECT_FALSE(Exists(work + "OWN.$$$"));
}
#endif

// A working directory given without its trailing separator is a prefix:
// "work/pre_" puts the call's files at "work/pre_MXRAM.$$$" and so on.  The
// same job links again and again; a successful call leaves none of the
// prefix's "*.$$?" files, but a file of the directory the prefix does not
// begin stays; a stale file of the prefix's is put aside, not linked.
TEST_F(CallerFilesTest, AWorkingDirectoryWithoutItsSeparatorIsAPrefix) {
  const std::string expected = CleanDownload();
  ASSERT_FALSE(expected.empty());
  const std::string prefix = work + "pre_";
  WriteFile(prefix + "JOB.ARG", ReadFile(work + "JOB.ARG"));
  WriteFile(work + "keep.$$$", "a user's file");
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    if (run == 2) WriteFile(prefix + "FBA.$$$", testing::CodeModule("FBA", testing::TextBytes("STALE-FBA")));
    std::filesystem::remove(prefix + "MODULE.S1");
    message.assign(kMessageLength, 'x');
    ASSERT_EQ(Varnel("JOB.ARG", nullptr, prefix.c_str(), "JOB.LOG", "JOB.SUB", "MODULE.S1", 3, message.data(),
                     kMessageLength),
              0)
        << Message() << ReadFile(prefix + "JOB.LOG");
    EXPECT_EQ(ReadFile(prefix + "MODULE.S1"), expected);
    EXPECT_EQ(Temporaries(), std::vector<std::string>{"keep.$$$"});
    EXPECT_EQ(ReadFile(work + "keep.$$$"), "a user's file");
  }
}

#if defined(VARNEL_TEST_SEAMS)
// A file system that gives every file the same index, as a drive or network
// redirector may that has none to give: such an identity says nothing.  One
// job after another links in one working directory; a stale temporary file
// is still put aside, never linked; the caller's files are still told from
// the call's by where they stand.
TEST_F(CallerFilesTest, IdentitiesTheSystemDoesNotGiveEqualNothing) {
  struct Job {
    Module module;
    std::string expected;
  };
  std::vector<Job> jobs = {{Module::kExec32, {}}, {Module::kExec33WithDriver, {}}, {Module::kExec5, {}}};
  for (Job& j : jobs) {
    UseModule(j.module);
    j.expected = CleanDownload();
  }
  platform::SetIdentitiesUnknown(true);
  for (int round = 0; round < 2; ++round) {
    for (const Job& j : jobs) {
      SCOPED_TRACE(std::to_string(round) + " module " + std::to_string(static_cast<int>(j.module)));
      UseModule(j.module);
      if (round == 1) WriteFile(work + "FBA.$$$", testing::CodeModule("FBA", testing::TextBytes("STALE-FBA")));
      std::filesystem::remove(work + "MODULE.S1");
      EXPECT_EQ(Link(), 0) << Message() << Log();
      EXPECT_EQ(ReadFile(work + "MODULE.S1"), j.expected);
    }
  }
  // The caller's download under a temporary name, in another case.
  UseModule(Module::kExec32);
  message.assign(kMessageLength, 'x');
  EXPECT_EQ(Varnel("JOB.ARG", nullptr, work.c_str(), "JOB.LOG", "JOB.SUB", "mxram.$$$", 3, message.data(),
                   kMessageLength),
            1013);
  EXPECT_EQ(Message(), Header(1013) + Incomplete(work + "mxram.$$$"));
  // The log under such a name survives the clean-up.
  message.assign(kMessageLength, 'x');
  ASSERT_EQ(Varnel("JOB.ARG", nullptr, work.c_str(), "RUN.$$$", "JOB.SUB", "MODULE.S1", 3, message.data(),
                   kMessageLength),
            0)
      << Message();
  EXPECT_EQ(Temporaries(), std::vector<std::string>{"RUN.$$$"});
  EXPECT_TRUE(ReadFile(work + "RUN.$$$").starts_with("VARNEL.DLL  v3.03.002\r\n"));
}
#endif

#if defined(_WIN32)
// A name of the form "<stem><n>.$$$$" in `directory` whose 8.3 short name is
// the RP file of an FB ("XXXX~YRP.$$$"): the long name, and the FB's name.
bool NameWhoseShortNameIsAnRp(const std::string& directory, const std::string& stem, std::string* name,
                              std::string* fb) {
  for (int n = 0; n < 40000; ++n) {
    const std::string candidate = stem + std::to_string(n) + ".$$$$";
    const std::string path = directory + candidate;
    WriteFile(path, "");
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA(path.c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) FindClose(h);
    std::filesystem::remove(path);
    const std::string alias = h != INVALID_HANDLE_VALUE ? found.cAlternateFileName : "";
    if (alias.size() == 12 && alias.ends_with("RP.$$$")) {
      *name = candidate;
      *fb = alias.substr(0, 6);
      return true;
    }
  }
  return false;
}

// A file whose 8.3 short name is the name of a temporary file of the call
// (an FB's RP): the system takes that name for it, but it is not the call's
// to put aside.  The call stops before it writes, naming the entry by its
// own name, and the file keeps its bytes; the caller's ARG file so named
// alike.
TEST_F(CallerFilesTest, AFileReachedOnlyByItsShortNameIsNotALeftover) {
  std::string userFile, userFb, argFile, argFb;
  ASSERT_TRUE(NameWhoseShortNameIsAnRp(work, "Userfile", &userFile, &userFb));
  ASSERT_TRUE(NameWhoseShortNameIsAnRp(work, "Jobarg", &argFile, &argFb));
  for (const std::string& fb : {userFb, argFb})
    testing::WritePackFile(lib + fb + ".FB", testing::PackedFb(fb, true));
  {
    SCOPED_TRACE(userFile);
    ArgText(ArgFileText({{1, userFb}}, "32C000000000"));
    WriteFile(work + userFile, "a user's file");
    EXPECT_EQ(Link(), 1013) << Log();
    EXPECT_EQ(Message(), Header(1013) + Incomplete(work + userFile));
    EXPECT_EQ(ReadFile(work + userFile), "a user's file");
    EXPECT_FALSE(Exists(work + "MODULE.S1"));
    std::filesystem::remove(work + userFile);
  }
  {
    SCOPED_TRACE(argFile);
    const std::string arg = ArgFileText({{1, argFb}}, "32C000000000");
    WriteFile(work + argFile, arg);
    message.assign(kMessageLength, 'x');
    EXPECT_EQ(Varnel(argFile.c_str(), nullptr, work.c_str(), "JOB.LOG", "JOB.SUB", "MODULE.S1", 3, message.data(),
                     kMessageLength),
              1013);
    EXPECT_EQ(Message(), Header(1013) + Incomplete(work + argFile));
    EXPECT_EQ(ReadFile(work + argFile), arg);
    EXPECT_FALSE(Exists(work + "MODULE.S1"));
  }
}

// Two FB names that differ only in the case of a letter beyond ASCII are
// one file name to the system: the second FB's object would be the first
// one's, which the call wrote.  Refused as a collision of FB names.
TEST_F(CallerFilesTest, FbNamesTheSystemTakesAsOneAreRefused) {
  testing::WritePackFile(lib + "\xC4" "BC.FB", testing::PackedFb("\xC4" "BC", true));
  ArgText(ArgFileText({{1, "\xC4" "BC"}, {2, "\xE4" "BC"}}, "32C000000000"));
  EXPECT_EQ(Link(), 1003) << Log();
  EXPECT_EQ(Message(), Header(1003) + "Bad *.ARG file format\nWhat to check - This error is not normal.  "
                                      "Contact Technical Support\n");
  EXPECT_NE(Log().find("collides with the temporary file"), std::string::npos) << Log();
}

// A log, submit or download file spelled as a path through a temporary
// file's name ("FBC.$$$\\." or "FBA.$$$\\x\\..") is that temporary file:
// the call stops before it writes it, naming the caller's file as spelled.
TEST_F(CallerFilesTest, OutputsSpelledThroughATemporaryNameStopTheCall) {
  const struct {
    Module module;
    const char* spelled;
  } cases[] = {
      {Module::kExec5, "FBC.$$$\\."},
      {Module::kExec5, "RPTERM.$$$\\x\\.."},
      {Module::kExec32, "FBA.$$$\\x\\.."},
      {Module::kExec32, "MXRAM.$$$\\."},
  };
  for (const auto& c : cases) {
    UseModule(c.module);
    for (int role = 1; role <= 3; ++role) {
      SCOPED_TRACE(std::string(c.spelled) + " as file " + std::to_string(role));
      for (const std::string& entry : Temporaries()) std::filesystem::remove(work + entry);
      std::string files[] = {"JOB.ARG", "JOB.LOG", "JOB.SUB", "MODULE.S1"};
      files[role] = c.spelled;
      message.assign(kMessageLength, 'x');
      const int result = Varnel(files[0].c_str(), nullptr, work.c_str(), files[1].c_str(), files[2].c_str(),
                                files[3].c_str(), 3, message.data(), kMessageLength);
      EXPECT_EQ(result, 1013) << Message();
      EXPECT_EQ(Message(), Header(1013) + Incomplete(work + c.spelled));
      EXPECT_FALSE(Exists(work + "MODULE.S1"));
    }
  }
}
#endif

}  // namespace
}  // namespace varnel
