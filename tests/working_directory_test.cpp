// What a call finds in its working directory before it starts: generated
// objects and unpacked members of earlier calls, files of the user, links,
// and FB names that are the names of the call's own files.  A call links
// only what it wrote itself: each trap below either fails the call with its
// error, or the call succeeds with the download of the same job in a clean
// working directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "ascii.h"
#include "platform/platform.h"
#include "image.h"
#include "linker.h"
#include "planner.h"
#include "runctl.h"
#include "support/link_fixture.h"
#include "support/other_user.h"
#include "support/windows_paths.h"

namespace varnel {
namespace {

using testing::Exists;
using testing::ListDir;
using testing::ReadFile;
using testing::WriteFile;

const char* const kBadArgFile =
    "Bad *.ARG file format\nWhat to check - This error is not normal.  Contact Technical Support\n";

class WorkingDirectoryTest : public testing::LinkCallFixture {
 protected:
  // A failed link that wrote no download.
  void ExpectFailure(int code, const std::string& text) {
    std::filesystem::remove(work + "MODULE.S1");
    EXPECT_EQ(Link(), code) << Log();
    EXPECT_EQ(Message(), Header(code) + text);
    EXPECT_FALSE(Exists(work + "MODULE.S1"));
  }

  std::string Incomplete(const std::string& name, int error) const {
    return "Temporary file \"" + work + name +
           "\" is incomplete.\nWhat to check - Is the disk full?.  Remember that compressed drives "
           "often report false free space.  The system error reported to me was \"" +
           platform::SystemErrorText(error) + "\".\n";
  }

  // An object that links and puts its own bytes into the image.
  static std::string StaleObject(const std::string& module) {
    return testing::CodeModule(module, testing::TextBytes("STALE-" + module + "-BYTES"));
  }
};

// A generated object left by an earlier call that another writer still holds
// cannot be replaced; linking it would put the earlier call's bytes in the
// download, so the call stops where it writes it.  Once released, the same
// call writes its own object and links the clean download.
TEST_F(WorkingDirectoryTest, HeldGeneratedObjectStopsTheCallWhereItIsWritten) {
  const struct {
    Module module;
    const char* name;
  } cases[] = {
      {Module::kExec32, "MXRAM.$$$"},       {Module::kExec32, "CPNUM1.$$$"},
      {Module::kExec32, "CPNUM0CS.$$$"},    {Module::kExec33WithDriver, "CPNUM0.$$$"},
      {Module::kExec5, "RPTERM.$$$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UseModule(c.module);
    const std::string path = work + c.name;
    platform::Stream* holder = platform::Open(path.c_str(), "wb");
    ASSERT_NE(holder, nullptr);
    ASSERT_TRUE(platform::WriteText(holder, StaleObject("STALE").c_str()));
    ASSERT_TRUE(platform::Flush(holder));
    ExpectFailure(1013, Incomplete(c.name, EACCES));
    EXPECT_TRUE(ReadFile(path).starts_with(StaleObject("STALE")));
    ASSERT_TRUE(platform::Close(holder));
    ExpectCleanLink();
    EXPECT_FALSE(Exists(path));
  }
}

// A module driver has no RP: an RP file of its name in the working directory
// (a user's, or one left when the name was an FB's) is put aside, not linked.
TEST_F(WorkingDirectoryTest, StaleRpFileOfAPackedDriverIsPutAside) {
  UseModule(Module::kExec33WithDriver);
  const std::string expected = CleanDownload();
  WriteFile(work + "DRVRP.$$$", StaleObject("DRVRP"));
  std::filesystem::remove(work + "MODULE.S1");
  ASSERT_EQ(Link(), 0) << Message();
  EXPECT_EQ(ReadFile(work + "MODULE.S1"), expected);
  EXPECT_EQ(Submit().find("DRVRP"), std::string::npos) << Submit();
  EXPECT_EQ(ReadFile(work + "MODULE.S1").find("5354414C45"), std::string::npos);  // "STALE"
}

// The same name as the module driver and as another FB: the duplicate skip
// would unpack the first row as an FB and never the driver's members, so an
// earlier run's driver files would be linked.  Refused as soon as the list
// is read, in either order; the same driver named twice as FB 15 is fine,
// whatever the case of its letters.
TEST_F(WorkingDirectoryTest, DriverNameUnderAnotherNumberIsRefused) {
  // An earlier call of the driver's module that failed once it had
  // unpacked: its driver files stay in the working directory.
  UseModule(Module::kExec33WithDriver);
  message.assign(kMessageLength, 'x');
  ASSERT_NE(Varnel("JOB.ARG", nullptr, work.c_str(), "JOB.LOG", "JOB.SUB", "NO-SUCH-DIR/MODULE.S1", 3,
                   message.data(), kMessageLength),
            0);
  ASSERT_TRUE(Exists(work + "EEPxxx.$$$"));
  ASSERT_TRUE(Exists(work + "LIBxxx.$$$"));

  for (const auto& list : std::vector<std::vector<std::pair<int, std::string>>>{
           {{3, "DRV"}, {15, "DRV"}, {1, "FBA"}},
           {{15, "DRV"}, {1, "FBA"}, {3, "DRV"}},
           {{1, "drv"}, {15, "DRV"}, {2, "FBB"}}}) {
    SCOPED_TRACE(list[0].second + " " + std::to_string(list[0].first));
    Arg(list, "33C000000000");
    std::filesystem::remove(work + "JOB.SUB");
    ExpectFailure(1003, kBadArgFile);
    EXPECT_FALSE(Exists(work + "JOB.SUB"));
  }

  Arg({{15, "DRV"}, {1, "FBA"}, {15, "drv"}, {2, "FBB"}}, "33C000000000");
  ExpectCleanLink();
}

// An FB whose files would be the call's own: a generated object or a driver
// member would replace its object, or its object would be submitted again
// as another FB's RP.  Refused when the list is read, with a line that says
// what collides; the comparisons ignore case as the file system does.
TEST_F(WorkingDirectoryTest, FbNamedLikeTheCallsOwnFilesIsRefused) {
  const struct {
    std::vector<std::pair<int, std::string>> fbs;
    const char* line;
  } cases[] = {
      {{{1, "FBA"}, {2, "MXRAM"}}, "FB \"MXRAM\" collides with the temporary file \"MXRAM.$$$\".\n"},
      {{{1, "cpnum1"}}, "FB \"cpnum1\" collides with the temporary file \"CPNUM1.$$$\".\n"},
      {{{4, "CPNUM0"}}, "FB \"CPNUM0\" collides with the temporary file \"CPNUM0.$$$\".\n"},
      {{{1, "FBA"}, {9, "CpNum9"}}, "FB \"CpNum9\" collides with the temporary file \"CPNUM9.$$$\".\n"},
      {{{3, "RPTERM"}}, "FB \"RPTERM\" collides with the temporary file \"RPTERM.$$$\".\n"},
      {{{3, "EEPXXX"}}, "FB \"EEPXXX\" collides with the temporary file \"EEPxxx.$$$\".\n"},
      {{{3, "libxxx"}}, "FB \"libxxx\" collides with the temporary file \"LIBxxx.$$$\".\n"},
      {{{1, "FBARP"}, {2, "FBA"}}, "FB \"FBARP\" collides with the RP of FB \"FBA\".\n"},
      {{{1, "FBA"}, {0, "fbaRp"}}, "FB \"fbaRp\" collides with the RP of FB \"FBA\".\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Arg(c.fbs, "32C000000000");
    std::filesystem::remove(work + "JOB.SUB");
    ExpectFailure(1003, kBadArgFile);
    const std::string log = Log();
    const size_t line = log.find(testing::Crlf(c.line));
    ASSERT_NE(line, std::string::npos) << log;
    EXPECT_LT(line, log.find("* ERROR MESSAGE BOX TEXT *"));
    EXPECT_EQ(log.find("Checking FB files."), std::string::npos);
    EXPECT_FALSE(Exists(work + "JOB.SUB"));
  }
  // Names that only look alike are FBs of their own.
  Lib("MXRAM2.OBJ", testing::CodeModule("MXRAM2", testing::TextBytes("MX2")));
  Lib("ABC-16.OBJ", testing::CodeModule("ABC16", testing::TextBytes("ABC16")));
  Lib("ABCRP.OBJ", testing::CodeModule("ABCRP", testing::TextBytes("ABCRP")));
  Arg({{1, "FBA"}, {2, "MXRAM2"}, {3, "ABC-16"}, {4, "ABCRP"}}, "32C000000000");
  ExpectCleanLink();
}

// A -8 or -32 variant found as a plain object takes the RP of its
// three-character base name, ABCRP.OBJ, so an FB of that name would be
// linked twice; one found packed has an RP of its own name and collides
// with nothing.
TEST_F(WorkingDirectoryTest, OnlyAPlainVariantSharesItsBaseNamesRp) {
  Lib("ABCRP.OBJ", testing::CodeModule("ABCRP", testing::TextBytes("ABCRP")));
  const struct {
    std::vector<std::pair<int, std::string>> fbs;
    const char* line;
  } plain[] = {
      {{{1, "ABC-32"}, {2, "ABCRP"}}, "FB \"ABCRP\" collides with the RP of FB \"ABC-32\".\n"},
      {{{1, "ABCRP"}, {2, "abc-8"}}, "FB \"ABCRP\" collides with the RP of FB \"abc-8\".\n"},
  };
  for (const char* name : {"ABC-32", "ABC-8"}) Lib(std::string(name) + ".OBJ", testing::FbObject(name));
  for (const auto& c : plain) {
    SCOPED_TRACE(c.line);
    Arg(c.fbs, "32C000000000");
    ExpectFailure(1003, kBadArgFile);
    EXPECT_NE(Log().find(testing::Crlf(c.line)), std::string::npos) << Log();
  }
  for (const char* name : {"ABC-32", "ABC-8"}) {
    SCOPED_TRACE(name);
    std::filesystem::remove(lib + name + ".OBJ");
    testing::WritePackFile(lib + name + ".FB", testing::PackedFb(name, true));
    Arg({{1, name}, {2, "ABCRP"}}, "32C000000000");
    ExpectCleanLink();
    EXPECT_NE(Submit().find(std::string(name) + "RP.$$$"), std::string::npos) << Submit();
  }
}

// Rows that differ only in case name one file: the second is the first's
// duplicate, gets its FB lines but no second RP line, and links as the same
// list written in one case does.
TEST_F(WorkingDirectoryTest, NamesThatDifferOnlyInCaseAreOneFb) {
  Arg({{1, "FBA"}, {2, "FBB"}, {3, "FBA"}}, "32C000000000");
  const std::string sameCase = CleanDownload();
  Arg({{1, "FBA"}, {2, "FBB"}, {3, "fba"}}, "32C000000000");
  ExpectCleanLink();
  EXPECT_EQ(ReadFile(work + "MODULE.S1"), sameCase);
  const std::string submit = ReadFile(work + "JOB.SUB");
  const std::string rpLine = "FILE     " + work + "FBARP.$$$\r\n";
  const size_t first = submit.find(rpLine);
  ASSERT_NE(first, std::string::npos) << submit;
  EXPECT_EQ(submit.find(rpLine, first + 1), std::string::npos) << submit;
  EXPECT_EQ(submit.find("fbaRP.$$$"), std::string::npos) << submit;
}

#ifndef _WIN32
// A link in the working directory named like one of the call's own files,
// whether it names a file outside or nothing at all: the call's file is
// written in the working directory itself and what the link names stays as
// it was.  An unpacked member puts the link aside like any earlier file; a
// generated object replaces it.
TEST_F(WorkingDirectoryTest, LinksInTheWorkingDirectoryAreNeverWrittenThrough) {
  const std::string outside = dir.Path() + "outside/";
  std::filesystem::create_directory(outside);
  const struct {
    Module module;
    const char* name;
    const char* backup;  // nullptr: a generated object
  } cases[] = {
      {Module::kExec32, "FBA.$$$", "FBA.$$~"},
      {Module::kExec32, "FBARP.$$$", "FBARP.$$~"},
      {Module::kExec32, "MXRAM.$$$", nullptr},
      {Module::kExec32, "CPNUM2.$$$", nullptr},
      {Module::kExec32, "CPNUM0CS.$$$", nullptr},
      {Module::kExec33WithDriver, "EEPxxx.$$$", "EEPxxx.$$~"},
      {Module::kExec33WithDriver, "LIBxxx.$$$", "LIBxxx.$$~"},
      {Module::kExec33WithDriver, "DRV.$$$", "DRV.$$~"},
      {Module::kExec5, "DRV5.$$$", "DRV5.$$~"},
      {Module::kExec5, "RPTERM.$$$", nullptr},
  };
  for (const auto& c : cases) {
    for (bool dangling : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (dangling ? ", dangling" : ", to a file"));
      UseModule(c.module);
      const std::string target = outside + "TARGET";
      std::filesystem::remove(target);
      if (!dangling) WriteFile(target, "outside the working directory");
      const std::string link = work + c.name;
      std::filesystem::create_symlink(target, link);
      if (c.backup != nullptr) std::filesystem::remove(work + c.backup);
      // A failed call keeps its files: the link's fate is seen before the
      // successful call deletes them.
      message.assign(kMessageLength, 'x');
      Varnel("JOB.ARG", nullptr, work.c_str(), "JOB.LOG", "JOB.SUB", "NO-SUCH-DIR/MODULE.S1", 3,
             message.data(), kMessageLength);
      EXPECT_FALSE(std::filesystem::is_symlink(link));
      EXPECT_TRUE(std::filesystem::is_regular_file(link));
      if (c.backup != nullptr) {
        EXPECT_TRUE(std::filesystem::is_symlink(work + c.backup));
      }
      EXPECT_EQ(Exists(target), !dangling);
      if (!dangling) {
        EXPECT_EQ(ReadFile(target), "outside the working directory");
      }

      std::filesystem::remove(link);
      std::filesystem::create_symlink(target, link);
      ExpectCleanLink();
      EXPECT_EQ(Exists(target), !dangling);
      if (!dangling) {
        EXPECT_EQ(ReadFile(target), "outside the working directory");
      }
    }
  }
}
#else
TEST_F(WorkingDirectoryTest, LinksInTheWorkingDirectoryAreNeverWrittenThrough) {
  GTEST_SKIP() << "symbolic links need a privilege on Windows; PlatformEntries covers the reparse-point check";
}
#endif

// The jobs below add an Exec type 3 module with a driver of its own (kind
// 4) or with the library directory's standard objects (kind 5), and FBC, a
// packed FB without an RP, to the fixture's modules.
class TemporarySpellingsTest : public WorkingDirectoryTest {
 protected:
  void SetUp() override {
    WorkingDirectoryTest::SetUp();
    Lib("EEP400.OBJ", testing::HeaderObject("EEP400"));
    Lib("LIB400.OBJ", testing::LibraryObject());
    testing::WritePackFile(lib + "DR3.MDV", testing::PackedDriver(4, "Exec 3 driver, own objects", 3));
    testing::WritePackFile(lib + "DR5.MDV", testing::PackedDriver(5, "Exec 3 driver, standard objects", 3));
  }

  enum class Job { kExec32, kExec2Kind2, kExec3Kind4, kExec3Kind5, kExec5 };

  std::string JobArg(Job job) const {
    switch (job) {
      case Job::kExec32: return ArgFileText({{1, "FBA"}, {2, "FBB"}, {3, "FBC"}}, "32C000000000");
      case Job::kExec2Kind2: return ModuleArgText(Module::kExec33WithDriver);
      case Job::kExec3Kind4: return ArgFileText({{15, "DR3"}, {1, "FBA"}}, "40C000000000");
      case Job::kExec3Kind5: return ArgFileText({{15, "DR5"}, {1, "FBA"}, {2, "FBC"}}, "40C000000000");
      case Job::kExec5: return ModuleArgText(Module::kExec5);
    }
    return {};
  }

  // Jobs with, between them, a temporary file of every kind: members and RPs,
  // an RP put aside for a member that is absent, a driver's own members,
  // and every generated object.
  struct JobTemporaries {
    Job job;
    std::vector<const char*> names;
  };
  static const std::vector<JobTemporaries>& TemporariesOfJobs() {
    static const std::vector<JobTemporaries> jobs = {
        {Job::kExec32, {"FBA.$$$", "FBARP.$$$", "FBCRP.$$$", "MXRAM.$$$", "CPNUM1.$$$", "CPNUM0CS.$$$"}},
        {Job::kExec2Kind2, {"DRV.$$$", "DRVRP.$$$", "EEPxxx.$$$", "LIBxxx.$$$", "CPNUM15.$$$", "CPNUM0.$$$"}},
        {Job::kExec3Kind5, {"EEPxxx.$$$", "LIBxxx.$$$"}},
        {Job::kExec5, {"DRV5.$$$", "DRV5RP.$$$", "FBC.$$$", "RPTERM.$$$"}},
    };
    return jobs;
  }

  // Empties the working directory but for the ARG file.
  void ClearWork() {
    for (const std::string& entry : ListDir(work))
      if (entry != "JOB.ARG") std::filesystem::remove_all(work + entry);
  }
};

std::string Lower(std::string name) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// The name with the case of its first letter turned.
std::string Turned(std::string name) {
  for (char& c : name) {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      c = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c));
      break;
    }
  }
  return name;
}

#ifndef _WIN32
// Earlier calls and users leave files, links, dangling links and other names
// of files outside (hard links) under the call's temporary names, in its
// spelling and others.  A lookup that ignores case would find any of them;
// the call puts every one aside (unpacked members) or removes it (generated
// objects), creates its own file new under its own spelling and links only
// what it wrote: the download is the clean one, and what a link names stays
// as it was.
TEST_F(TemporarySpellingsTest, StaleSpellingsOfEveryTemporaryFileAreNeverLinked) {
  const struct {
    Job job;
    std::vector<const char*> names;
  } jobs[] = {
      {Job::kExec32,
       {"FBA.$$$", "FBARP.$$$", "FBC.$$$", "FBCRP.$$$", "MXRAM.$$$", "CPNUM1.$$$", "CPNUM3.$$$", "CPNUM0CS.$$$"}},
      {Job::kExec2Kind2,
       {"DRV.$$$", "DRVRP.$$$", "EEPxxx.$$$", "LIBxxx.$$$", "MXRAM.$$$", "CPNUM15.$$$", "CPNUM0.$$$"}},
      {Job::kExec3Kind4, {"DR3.$$$", "DR3RP.$$$", "EEPxxx.$$$", "LIBxxx.$$$", "FBARP.$$$", "CPNUM0.$$$"}},
      {Job::kExec3Kind5, {"DR5.$$$", "DR5RP.$$$", "EEPxxx.$$$", "LIBxxx.$$$", "FBCRP.$$$", "CPNUM1.$$$"}},
      {Job::kExec5, {"DRV5.$$$", "DRV5RP.$$$", "EEPxxx.$$$", "LIBxxx.$$$", "FBC.$$$", "FBCRP.$$$", "RPTERM.$$$"}},
  };
  enum Kind { kFile, kLink, kDangling, kHardLink };
  // Which spelling stands as what: the call's own, all lower case, the
  // first letter's case turned.
  struct Spelled {
    std::string (*spell)(std::string);
    Kind kind;
  };
  const auto own = [](std::string n) { return n; };
  const std::vector<std::vector<Spelled>> traps = {
      {{Lower, kFile}},
      {{own, kFile}, {Lower, kFile}},
      {{own, kFile}, {Lower, kLink}},
      {{own, kLink}, {Lower, kFile}},
      {{Lower, kDangling}, {Turned, kFile}},
      {{own, kDangling}, {Lower, kFile}, {Turned, kLink}},
      {{own, kFile}, {Lower, kFile}, {Turned, kFile}},
      // Another name of a file outside: never written through.
      {{own, kHardLink}},
      {{Lower, kHardLink}, {own, kFile}},
  };
  const std::string outside = dir.Path() + "outside/";
  std::filesystem::create_directory(outside);
  const std::string target = outside + "STALE.OBJ";
  const std::string stale = StaleObject("STALE");
  for (const auto& j : jobs) {
    ArgText(JobArg(j.job));
    const std::string expected = CleanDownload();
    ASSERT_FALSE(expected.empty());
    for (const char* name : j.names) {
      for (size_t t = 0; t < traps.size(); ++t) {
        SCOPED_TRACE(std::string(name) + ", trap " + std::to_string(t));
        ClearWork();
        WriteFile(target, stale);
        std::filesystem::remove(outside + "NOTHING");
        for (const Spelled& sp : traps[t]) {
          const std::string path = work + sp.spell(name);
          if (sp.kind == kFile) WriteFile(path, stale);
          if (sp.kind == kLink) std::filesystem::create_symlink(target, path);
          if (sp.kind == kDangling) std::filesystem::create_symlink(outside + "NOTHING", path);
          if (sp.kind == kHardLink) std::filesystem::create_hard_link(target, path);
        }
        EXPECT_EQ(Link(), 0) << Message() << Log();
        EXPECT_EQ(Message(), "");
        EXPECT_EQ(ReadFile(work + "MODULE.S1"), expected);
        EXPECT_EQ(Submit().find("STALE"), std::string::npos);
        EXPECT_EQ(ReadFile(target), stale);
        EXPECT_FALSE(Exists(outside + "NOTHING"));
      }
    }
  }
}

// Each spelling goes aside under its own backup name, and the older backups
// of the name, in any spelling, make way for them; the call's member is
// written under its own spelling.  (A failed call keeps its files.)
TEST_F(TemporarySpellingsTest, EachSpellingKeepsABackupOfItsOwn) {
  WriteFile(work + "FBARP.$$$", "upper");
  WriteFile(work + "fbarp.$$$", "lower");
  WriteFile(work + "FBARP.$$~", "an older backup");
  WriteFile(work + "FbaRP.$$~", "another older backup");
  message.assign(kMessageLength, 'x');
  ASSERT_NE(Varnel("JOB.ARG", nullptr, work.c_str(), "JOB.LOG", "JOB.SUB", "NO-SUCH-DIR/MODULE.S1", 3,
                   message.data(), kMessageLength),
            0);
  EXPECT_EQ(ReadFile(work + "FBARP.$$~"), "upper");
  EXPECT_EQ(ReadFile(work + "fbarp.$$~"), "lower");
  EXPECT_FALSE(Exists(work + "FbaRP.$$~"));
  EXPECT_FALSE(Exists(work + "fbarp.$$$"));
  EXPECT_TRUE(ReadFile(work + "FBARP.$$$").starts_with("S0"));
}
#else
TEST_F(TemporarySpellingsTest, StaleSpellingsOfEveryTemporaryFileAreNeverLinked) {
  GTEST_SKIP() << "one Windows directory holds a name in one spelling only";
}
#endif

// An earlier file in the way of the call's own that cannot be put aside,
// because a directory takes its backup name in any spelling: the call stops
// before it writes, naming the directory that refused in its own spelling,
// and the file stays as it was.  Without the directory the same call links
// the clean download.
TEST_F(TemporarySpellingsTest, AnEntryThatCannotBePutAsideStopsTheCall) {
  const struct {
    Job job;
    const char* stale;
    const char* backup;  // the directory
  } cases[] = {
      {Job::kExec32, "FBA.$$$", "FBA.$$~"},
      {Job::kExec32, "FBCRP.$$$", "FBCRP.$$~"},
      {Job::kExec2Kind2, "DRVRP.$$$", "DRVRP.$$~"},
      {Job::kExec3Kind5, "EEPxxx.$$$", "EEPxxx.$$~"},
#ifndef _WIN32
      {Job::kExec32, "fbarp.$$$", "FbaRP.$$~"},
      {Job::kExec5, "drv5.$$$", "DRV5.$$~"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stale);
    ArgText(JobArg(c.job));
    ClearWork();
    WriteFile(work + c.stale, StaleObject("STALE"));
    std::filesystem::create_directory(work + c.backup);
    ExpectFailure(1013, Incomplete(c.backup, EISDIR));
    EXPECT_EQ(ReadFile(work + c.stale), StaleObject("STALE"));
    std::filesystem::remove(work + c.backup);
    ExpectCleanLink();
  }
}

// The clean-up after a successful call deletes every "*.$$?" file of the
// working directory but the open log itself: a file that only shares the
// log's name goes too.
TEST_F(WorkingDirectoryTest, CleanUpSparesOnlyTheOpenLogItself) {
  const std::string logs = dir.Path() + "logs/";
  std::filesystem::create_directory(logs);
  WriteFile(work + "RUN.$$$", "left by an earlier call");
  WriteFile(work + "OTHER.$$~", "a backup of an earlier call");
  message.assign(kMessageLength, 'x');
  ASSERT_EQ(Varnel("JOB.ARG", nullptr, work.c_str(), "../logs/RUN.$$$", "JOB.SUB", "MODULE.S1", 3,
                   message.data(), kMessageLength),
            0)
      << Message();
  EXPECT_FALSE(Exists(work + "RUN.$$$"));
  EXPECT_FALSE(Exists(work + "OTHER.$$~"));
  EXPECT_TRUE(ReadFile(logs + "RUN.$$$").starts_with("VARNEL.DLL  v3.03.002\r\n"));

  // The log in the working directory under such a name is kept, whatever
  // case the caller spells it in.
  for (const char* name : {"RUN.$$$", "run.$$$"}) {
    SCOPED_TRACE(name);
    WriteFile(work + "OTHER.$$$", "left by an earlier call");
    message.assign(kMessageLength, 'x');
    ASSERT_EQ(Varnel("JOB.ARG", nullptr, work.c_str(), name, "JOB.SUB", "MODULE.S1", 3, message.data(),
                     kMessageLength),
              0)
        << Message();
    EXPECT_FALSE(Exists(work + "OTHER.$$$"));
    std::vector<std::string> left;
    for (const std::string& entry : ListDir(work))
      if (entry.find(".$$") != std::string::npos) left.push_back(entry);
    EXPECT_EQ(left, std::vector<std::string>{"RUN.$$$"});
    EXPECT_TRUE(ReadFile(work + "RUN.$$$").starts_with("VARNEL.DLL  v3.03.002\r\n"));
  }
}

// The caller names its own files (ARG, log, submit and download file) as it
// likes, a temporary file's name among them, in the call's spelling or
// another.  The call never puts such a file aside, removes, overwrites or
// links it: it stops before it writes that temporary file, naming the
// caller's file, writes no download, and its log is complete.
TEST_F(TemporarySpellingsTest, CallersFilesNamedLikeTemporariesStopTheCall) {
  const auto& jobs = TemporariesOfJobs();
  enum Role { kArg, kLog, kSubmit, kDownload };
  const std::string closing = std::string(71, '*') + "\n";
  for (const auto& j : jobs) {
    const std::string arg = JobArg(j.job);
    for (const char* name : j.names) {
      for (const std::string& spelled : {std::string(name), Lower(name)}) {
        for (Role role : {kArg, kLog, kSubmit, kDownload}) {
          for (bool fit : {false, true}) {
            if (fit && role == kDownload) continue;
            SCOPED_TRACE(spelled + " as file " + std::to_string(role) + (fit ? " of FbFit" : " of Varnel"));
            ClearWork();
            ArgText(arg);
            std::string files[] = {"JOB.ARG", "JOB.LOG", "JOB.SUB", "MODULE.S1"};
            files[role] = spelled;
            if (role == kArg) WriteFile(work + spelled, arg);
            message.assign(kMessageLength, 'x');
            const int result =
                fit ? FbFit(files[kArg].c_str(), nullptr, work.c_str(), files[kLog].c_str(), files[kSubmit].c_str(),
                            nullptr, 3, message.data(), kMessageLength, 0, 0, 0, 0, 0)
                    : Varnel(files[kArg].c_str(), nullptr, work.c_str(), files[kLog].c_str(),
                             files[kSubmit].c_str(), files[kDownload].c_str(), 3, message.data(), kMessageLength);
            EXPECT_EQ(result, 1013);
            EXPECT_EQ(Message(), Header(1013) + Incomplete(spelled, EEXIST));
            const std::string log = ReadFile(work + files[kLog]);
            EXPECT_TRUE(log.starts_with("VARNEL.DLL  v3.03.002\r\n")) << log;
            EXPECT_NE(log.find(testing::Crlf(Header(1013) + Incomplete(spelled, EEXIST) + closing)),
                      std::string::npos)
                << log;
            if (role == kArg) {
              EXPECT_EQ(ReadFile(work + spelled), arg);
            }
            if (role == kDownload) {
              EXPECT_FALSE(Exists(work + spelled));
            }
            EXPECT_FALSE(Exists(work + "MODULE.S1"));
          }
        }
      }
    }
  }
}

#ifndef _WIN32
// The caller's log, submit or download file is a symbolic link to one of
// the call's temporary names, dangling or to a stale file there: where the
// open of it would write is the temporary file's place.  The call stops
// before it writes that temporary file, naming the caller's file as the
// caller spelled it, and no download is written anywhere.
TEST_F(TemporarySpellingsTest, OutputsThatLeadToATemporaryNameStopTheCall) {
  const auto& jobs = TemporariesOfJobs();
  enum Role { kLog = 1, kSubmit, kDownload };
  for (const auto& j : jobs) {
    const std::string arg = JobArg(j.job);
    for (const char* name : j.names) {
      for (bool dangling : {true, false}) {
        for (Role role : {kLog, kSubmit, kDownload}) {
          for (bool fit : {false, true}) {
            if (fit && role == kDownload) continue;
            SCOPED_TRACE(std::string(name) + (dangling ? " dangling" : " stale") + " as file " +
                         std::to_string(role) + (fit ? " of FbFit" : " of Varnel"));
            ClearWork();
            ArgText(arg);
            if (!dangling) WriteFile(work + name, StaleObject("STALE"));
            std::filesystem::create_symlink(name, work + "OUT.LNK");
            std::string files[] = {"JOB.ARG", "JOB.LOG", "JOB.SUB", "MODULE.S1"};
            files[role] = "OUT.LNK";
            message.assign(kMessageLength, 'x');
            const int result =
                fit ? FbFit(files[0].c_str(), nullptr, work.c_str(), files[kLog].c_str(), files[kSubmit].c_str(),
                            nullptr, 3, message.data(), kMessageLength, 0, 0, 0, 0, 0)
                    : Varnel(files[0].c_str(), nullptr, work.c_str(), files[kLog].c_str(),
                             files[kSubmit].c_str(), files[kDownload].c_str(), 3, message.data(), kMessageLength);
            EXPECT_EQ(result, 1013) << Message();
            EXPECT_EQ(Message(), Header(1013) + Incomplete("OUT.LNK", EEXIST));
            // The log and the submit file are written through the link
            // before some of the call's temporary files: what the link
            // leads to is then the caller's file.
            if (role == kDownload) {
              EXPECT_EQ(Exists(work + name), !dangling);
              if (!dangling) {
                EXPECT_EQ(ReadFile(work + name), StaleObject("STALE"));
              }
            }
            EXPECT_FALSE(Exists(work + "MODULE.S1"));
          }
        }
      }
    }
  }
}
#endif

// Another name of a user's file outside (a hard link) under a temporary
// name of the call: the call's file is created new beside it, never written
// into the user's file, and the download is the clean one.
TEST_F(TemporarySpellingsTest, HardLinksAtTemporaryNamesAreNeverWrittenThrough) {
  const auto& jobs = TemporariesOfJobs();
  const std::string outside = dir.Path() + "outside/";
  std::filesystem::create_directory(outside);
  const std::string userFile = "a user's file outside the working directory";
  for (const auto& j : jobs) {
    ArgText(JobArg(j.job));
    const std::string expected = CleanDownload();
    ASSERT_FALSE(expected.empty());
    for (const char* name : j.names) {
      SCOPED_TRACE(name);
      ClearWork();
      WriteFile(outside + "USER.TXT", userFile);
      std::filesystem::create_hard_link(outside + "USER.TXT", work + name);
      EXPECT_EQ(Link(), 0) << Message();
      EXPECT_EQ(ReadFile(work + "MODULE.S1"), expected);
      EXPECT_EQ(ReadFile(outside + "USER.TXT"), userFile);
    }
  }
}

// An earlier backup that the system will not delete, and a caller's file
// that bears the backup's name, both keep the stale file from being put
// aside: the call stops naming the entry that refused, with the system's
// reason, and touches nothing.
TEST_F(TemporarySpellingsTest, APutAsideThatFailsNamesTheEntryThatRefused) {
  ArgText(JobArg(Job::kExec32));
  ClearWork();
  WriteFile(work + "FBARP.$$$", StaleObject("STALE"));
  // The log is the caller's: an older backup of that name is not deleted.
  message.assign(kMessageLength, 'x');
  EXPECT_EQ(Varnel("JOB.ARG", nullptr, work.c_str(), "fbarp.$$~", "JOB.SUB", "MODULE.S1", 3, message.data(),
                   kMessageLength),
            1013);
  EXPECT_EQ(Message(), Header(1013) + Incomplete("fbarp.$$~", EEXIST));
  EXPECT_EQ(ReadFile(work + "FBARP.$$$"), StaleObject("STALE"));
  EXPECT_TRUE(ReadFile(work + "fbarp.$$~").starts_with("VARNEL.DLL"));

  ClearWork();
  WriteFile(work + "FBARP.$$$", StaleObject("STALE"));
  WriteFile(work + "FBARP.$$~", "an older backup");
#ifdef _WIN32
  // A read-only file is one Windows does not delete.
  std::filesystem::permissions(work + "FBARP.$$~", std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  const int refusal = EACCES;
  const auto release = [&] {
    std::filesystem::permissions(work + "FBARP.$$~", std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
  };
#else
  // An immutable file, where the file system keeps such a flag.
  if (std::system(("chattr +i '" + work + "FBARP.$$~' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no immutable files here";
  const int refusal = EPERM;
  const auto release = [&] { std::system(("chattr -i '" + work + "FBARP.$$~'").c_str()); };
#endif
  ExpectFailure(1013, Incomplete("FBARP.$$~", refusal));
  EXPECT_EQ(ReadFile(work + "FBARP.$$$"), StaleObject("STALE"));
  release();
  ExpectCleanLink();
}

#ifndef _WIN32
// A generated object's name held by a directory in another spelling: the
// directory is what stands in the way, and the message names it.
TEST_F(TemporarySpellingsTest, ADirectoryInTheWayOfAGeneratedObjectIsNamed) {
  ArgText(JobArg(Job::kExec32));
  ClearWork();
  WriteFile(work + "Mxram.$$$", StaleObject("STALE"));
  std::filesystem::create_directory(work + "mxram.$$$");
  ExpectFailure(1013, Incomplete("mxram.$$$", EISDIR));
  std::filesystem::remove(work + "mxram.$$$");
  ExpectCleanLink();
}

// The clean-up deletes the entries its search found under the names it
// found them by: "KEEP.$$ " matches "*.$$?", "KEEP.$$" does not, and a
// delete that dropped the trailing blank would take the wrong one.
TEST_F(WorkingDirectoryTest, CleanUpDeletesExactlyTheNamesItFound) {
  WriteFile(work + "KEEP.$$", "not a temporary file");
  WriteFile(work + "KEEP.$$ ", "a temporary file");
  ASSERT_EQ(Link(), 0) << Message();
  EXPECT_EQ(ReadFile(work + "KEEP.$$"), "not a temporary file");
  EXPECT_FALSE(Exists(work + "KEEP.$$ "));
}
#else
// The same on Windows, in each form a caller may give the working
// directory: "KEEP.$$ " and "KEEP.$$." are reached only through the form
// \\?\ keeps as spelled, and any path the system normalises names
// "KEEP.$$" instead.
TEST_F(WorkingDirectoryTest, CleanUpDeletesExactlyTheNamesItFound) {
  const std::string expected = CleanDownload();
  ASSERT_FALSE(expected.empty());
  const std::string full = testing::WindowsFullPath(work);
  ASSERT_FALSE(full.empty()) << work;
  // The test's own spelling of the directory is one more form.
  std::vector<testing::DirectoryForm> forms = testing::DirectoryForms(full);
  forms.push_back({"as the tests spell it", work});
  for (const testing::DirectoryForm& form : forms) {
    SCOPED_TRACE(std::string(form.label) + ": " + form.path);
    WriteFile(work + "KEEP.$$", "not a temporary file");
    WriteFile("\\\\?\\" + full + "KEEP.$$ ", "a temporary file");
    WriteFile("\\\\?\\" + full + "KEEP.$$.", "a temporary file");
    WriteFile(work + "RUN.$$$", "left by an earlier call");
    std::filesystem::remove(work + "MODULE.S1");
    message.assign(kMessageLength, 'x');
    ASSERT_EQ(Varnel("JOB.ARG", nullptr, form.path.c_str(), "JOB.LOG", "JOB.SUB", "MODULE.S1", 3,
                     message.data(), kMessageLength),
              0)
        << Message();
    EXPECT_EQ(ListDir(work),
              (std::vector<std::string>{"JOB.ARG", "JOB.LOG", "JOB.SUB", "KEEP.$$", "MODULE.S1"}));
    EXPECT_EQ(ReadFile(work + "KEEP.$$"), "not a temporary file");
    EXPECT_EQ(ReadFile(work + "MODULE.S1"), expected);
  }
  if (std::none_of(forms.begin(), forms.end(), [](const auto& f) { return f.path.starts_with("\\\\localhost"); }))
    std::printf("note: no UNC path reaches %s here; those forms went untried\n", full.c_str());
}
#endif

// A stand-in planner: the real one, after which another process puts other
// bytes under one of the names the call wrote (or none).
std::string g_replaced;
std::string g_replacement;
int PlanThenReplace(PlanParams* params) {
  const int result = RunPlanner(params);
  if (!g_replaced.empty() && std::filesystem::exists(g_replaced)) {
    WriteFile(g_replaced + ".new", g_replacement);
    std::error_code ec;
    std::filesystem::rename(g_replaced + ".new", g_replaced, ec);
    if (ec) std::filesystem::remove(g_replaced + ".new", ec);
  }
  return result;
}

// Random jobs with leftovers of every kind in the working directory: files,
// symbolic links to a stale object, dangling links (not on Windows), hard
// links to files outside and directories, under the call's temporary names
// and their backups, in several spellings.  Now and then the caller's own
// files take temporary names, lead to one through a link, or are named
// twice; the working directory is a prefix; the system gives no identity of
// its files; or another process renames other bytes over a file the call
// wrote, between the stages.  A call may fail, but one that returns 0 gives
// the download (FbFit: the summary) of the same job in a clean working
// directory, and nothing outside the working directory changes.
TEST_F(TemporarySpellingsTest, RandomLeftoversNeverLinkSilently) {
  const struct {
    Job job;
    std::vector<std::string> names;
  } jobs[] = {
      {Job::kExec32, {"FBA.$$$", "FBARP.$$$", "FBC.$$$", "FBCRP.$$$", "MXRAM.$$$", "CPNUM1.$$$", "CPNUM2.$$$",
                      "CPNUM3.$$$", "CPNUM0CS.$$$"}},
      {Job::kExec2Kind2, {"DRV.$$$", "DRVRP.$$$", "EEPxxx.$$$", "LIBxxx.$$$", "MXRAM.$$$", "CPNUM15.$$$",
                          "CPNUM1.$$$", "FBA.$$$", "FBARP.$$$", "CPNUM0.$$$"}},
      {Job::kExec3Kind4, {"DR3.$$$", "DR3RP.$$$", "EEPxxx.$$$", "LIBxxx.$$$", "FBA.$$$", "FBARP.$$$", "CPNUM0.$$$"}},
      {Job::kExec3Kind5, {"DR5.$$$", "DR5RP.$$$", "EEPxxx.$$$", "LIBxxx.$$$", "FBC.$$$", "FBCRP.$$$", "CPNUM1.$$$"}},
      {Job::kExec5, {"DRV5.$$$", "DRV5RP.$$$", "EEPxxx.$$$", "LIBxxx.$$$", "FBC.$$$", "FBCRP.$$$", "RPTERM.$$$"}},
  };
  static const StageEntries kReplacing = {PlanThenReplace, RunLinker, RunImageBuilder};
  const std::string outside = dir.Path() + "outside/";
  std::filesystem::create_directory(outside);
  const std::string stale = StaleObject("STALE");
  const std::string userFile = "a user's file outside the working directory";
  std::vector<std::string> cleanLinks, cleanFits;
  for (const auto& j : jobs) {
    ArgText(JobArg(j.job));
    cleanLinks.push_back(CleanDownload());
    ASSERT_FALSE(cleanLinks.back().empty());
    ClearWork();
    ASSERT_EQ(Fit(), 0) << Message();
    cleanFits.push_back(Message());
  }

  std::mt19937 random(20261212);
  const auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  const auto spell = [&](std::string name) {
    switch (pick(3)) {
      case 0: return Lower(name);
      case 1: return Turned(name);
      default: return name;
    }
  };
  const auto backup = [](std::string name) {
    name.back() = '~';
    return name;
  };
  // The entry a caller's path names in the working directory.
  const auto entryName = [](std::string path) {
    path.erase(0, path.find_last_of('/') + 1);
    while (!path.empty() && path.back() == '.') path.pop_back();
    return path;
  };
  // What the layer reads under a path, in any case, as the call wrote it.
  const auto readThrough = [](const std::string& path) {
    std::string text;
    if (platform::Stream* in = platform::Open(path.c_str(), "rb")) {
      char buffer[4096];
      for (size_t n; (n = platform::Read(in, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
      platform::Close(in);
    }
    return text;
  };
  int linked = 0;
  for (int round = 0; round < 400; ++round) {
    const size_t j = pick(std::size(jobs));
    const auto& names = jobs[j].names;
    std::vector<std::string> pool = names;
    for (const std::string& n : names) pool.push_back(backup(n));
    for (const std::string& entry : ListDir(work)) std::filesystem::remove_all(work + entry);
    const std::string prefixName = pick(5) == 0 ? "pre_" : "";
    const std::string prefix = work + prefixName;
    const bool unknown = pick(5) == 0;
    WriteFile(outside + "STALE.OBJ", stale);
    WriteFile(outside + "USER.TXT", userFile);
    std::filesystem::remove(outside + "NOTHING");

    // The caller's files: the usual names, or now and then a temporary's,
    // spelled as a path of the working directory in one of several ways, a
    // link to one, or the name of another of the caller's files.
    std::string files[] = {"JOB.ARG", "JOB.LOG", "JOB.SUB", "MODULE.S1"};
    std::vector<std::string> linkedTo;
    for (int role = 0; role < 4; ++role) {
      std::string& f = files[role];
      if (pick(8) != 0) continue;
      std::string chosen = spell(names[pick(names.size())]);
      bool taken = false;
      for (const std::string& other : files) taken = taken || EqualIgnoringCase(entryName(other), chosen);
      if (taken) continue;
      size_t how = pick(7);
#ifdef _WIN32
      if (how == 5) how = 3;
#endif
      if (role == 0 && how >= 5) continue;
      switch (how) {
        case 0: f = prefixName.empty() ? "./" + chosen : chosen; break;
        case 1: f = prefixName.empty() ? "../work/" + chosen : chosen; break;
        case 2: f = chosen + "."; break;
        case 5:
          f = "LINK" + std::to_string(role);
          std::filesystem::create_symlink(prefixName + chosen, prefix + f);
          linkedTo.push_back(chosen);
          break;
        case 6: f = spell(files[pick(role)]); break;
        default: f = chosen; break;
      }
    }
    const std::string arg = JobArg(jobs[j].job);
    WriteFile(prefix + files[0], arg);
    std::string trace = "round " + std::to_string(round) + ", job " + std::to_string(j) + ", prefix \"" +
                        prefixName + "\"" + (unknown ? ", no identities" : "") + ", files";
    for (const std::string& f : files) trace += " " + f;
    trace += ", leftovers";

    for (size_t n = pick(7); n > 0; --n) {
      const std::string name = spell(pool[pick(pool.size())]);
      // What stands under a caller's file name in any spelling is the
      // caller's file: its paths lead where the caller's own entries lead.
      bool callers = false;
      for (const std::string& f : files) callers = callers || EqualIgnoringCase(entryName(f), name);
      for (const std::string& t : linkedTo) callers = callers || EqualIgnoringCase(t, name);
      const std::string path = prefix + name;
      if (callers || Exists(path) || std::filesystem::is_symlink(path)) continue;
      size_t kind = pick(5);
#ifdef _WIN32
      // Symbolic links need a privilege there; one name has one spelling.
      if (kind == 1 || kind == 2) kind = 0;
#endif
      trace += " " + name + ":" + std::to_string(kind);
      switch (kind) {
        case 0: WriteFile(path, stale); break;
        case 1: std::filesystem::create_symlink(outside + "STALE.OBJ", path); break;
        case 2: std::filesystem::create_symlink(outside + "NOTHING", path); break;
        case 3: std::filesystem::create_hard_link(outside + (pick(2) ? "STALE.OBJ" : "USER.TXT"), path); break;
        default: std::filesystem::create_directory(path); break;
      }
    }
    g_replaced.clear();
    if (pick(5) == 0) {
      g_replaced = prefix + (pick(3) == 0 ? files[2] : names[pick(names.size())]);
      g_replacement = pick(2) ? stale : "FILE     " + outside + "STALE.OBJ\n";
      trace += ", other bytes at " + g_replaced;
    }
    SCOPED_TRACE(trace);

    const bool fit = pick(4) == 0;
    platform::SetIdentitiesUnknown(unknown);
    SetStageEntries(&kReplacing);
    message.assign(kMessageLength, 'x');
    const int result =
        fit ? FbFit(files[0].c_str(), nullptr, prefix.c_str(), files[1].c_str(), files[2].c_str(), nullptr, 3,
                    message.data(), kMessageLength, 0, 0, 0, 0, 0)
            : Varnel(files[0].c_str(), nullptr, prefix.c_str(), files[1].c_str(), files[2].c_str(),
                     files[3].c_str(), 3, message.data(), kMessageLength);
    SetStageEntries(nullptr);
    platform::SetIdentitiesUnknown(false);
    if (result == 0) {
      ++linked;
      if (fit) {
        EXPECT_EQ(Message(), cleanFits[j]);
      } else {
        EXPECT_EQ(readThrough(prefix + files[3]), cleanLinks[j]) << Message();
      }
    }
    EXPECT_EQ(ReadFile(outside + "STALE.OBJ"), stale);
    EXPECT_EQ(ReadFile(outside + "USER.TXT"), userFile);
    EXPECT_FALSE(Exists(outside + "NOTHING"));
    if (HasFailure()) break;
  }
  // Most jobs link: the leftovers are put aside or removed.
  EXPECT_GT(linked, 100);
}

#ifndef _WIN32
// A working directory its user may write in and search but not list, as a
// user who does not own it: the call cannot see the other spellings there,
// but still puts aside or removes each name exactly as it spells it, and
// what it links is what it wrote.
class UnlistableDirectoryTest : public TemporarySpellingsTest {
 protected:
  // Varnel as such a user.
  int LinkAsOtherUser() {
    std::filesystem::permissions(dir.Path(), std::filesystem::perms(0755));
    std::filesystem::permissions(work, testing::WriteAndSearchMode());
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
      close(pipeEnds[0]);
      if (!testing::BecomeUserWhoIsNotRoot()) _exit(1);
      std::string buffer(kMessageLength, 'x');
      int result = Varnel("JOB.ARG", nullptr, work.c_str(), "JOB.LOG", "JOB.SUB", "MODULE.S1", 3, buffer.data(),
                          kMessageLength);
      _exit(write(pipeEnds[1], &result, sizeof result) == sizeof result ? 0 : 1);
    }
    close(pipeEnds[1]);
    int result = -1;
    if (child < 0 || read(pipeEnds[0], &result, sizeof result) != sizeof result) result = -1;
    close(pipeEnds[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    std::filesystem::permissions(work, std::filesystem::perms(0755));
    return result;
  }
};

TEST_F(UnlistableDirectoryTest, EachNameIsClearedAsTheCallSpellsIt) {
  testing::WritePackFile(lib + "W.FB", testing::PackedFb("W", true));
  const std::string outside = dir.Path() + "outside/";
  std::filesystem::create_directory(outside);
  const struct {
    std::string arg;
    std::string name;
    bool link;
  } cases[] = {
      {JobArg(Job::kExec32), "MXRAM.$$$", true},
      {JobArg(Job::kExec32), "FBARP.$$$", false},
      {JobArg(Job::kExec32), "FBA.$$$", true},
      {ArgFileText({{1, "w"}, {2, "W"}}, "32C000000000"), "W.$$$", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ArgText(c.arg);
    const std::string expected = CleanDownload();
    ASSERT_FALSE(expected.empty());
    ClearWork();
    WriteFile(outside + "STALE.OBJ", StaleObject("STALE"));
    if (c.link) {
      std::filesystem::create_symlink(outside + "STALE.OBJ", work + c.name);
    } else {
      WriteFile(work + c.name, StaleObject("STALE"));
    }
    EXPECT_EQ(LinkAsOtherUser(), 0) << Log();
    EXPECT_EQ(ReadFile(work + "MODULE.S1"), expected);
    EXPECT_EQ(ReadFile(outside + "STALE.OBJ"), StaleObject("STALE"));
  }
}
#endif

}  // namespace
}  // namespace varnel
