// What a call reads back of the files it wrote (unpacked members, generated
// objects, the submit file, the driver's firmware) is what it wrote, whatever
// another process does to them between their writing and their reading:
// renames another file over one, deletes one and creates a file of the same
// size and times in its place, or writes into one and sets its times back.
// A call that returns 0 has linked the bytes it wrote.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#if defined(__linux__)
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#endif

#include "format.h"
#include "image.h"
#include "linker.h"
#include "planner.h"
#include "runctl.h"
#include "support/image_varnel_fixture.h"
#include "support/link_fixture.h"
#include "support/watched_stage.h"

namespace varnel {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::WriteFile;

// The same text with the last two data bytes of its last S1 or S2 record
// that differ swapped: a valid record still (the sum is the same), of the
// same length, that puts other bytes into the image.
std::string Swapped(const std::string& text) {
  std::vector<size_t> starts;
  for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
    starts.push_back(at);
    if (text.find('\n', at) == std::string::npos) break;
  }
  std::string out = text;
  for (size_t i = starts.size(); i-- > 0;) {
    const size_t begin = starts[i];
    size_t stop = i + 1 < starts.size() ? starts[i + 1] : out.size();
    while (stop > begin && (out[stop - 1] == '\n' || out[stop - 1] == '\r')) --stop;
    // "Stcc" + data + checksum: the two bytes before the checksum.
    if (stop - begin < 12 || out[begin] != 'S' || (out[begin + 1] != '1' && out[begin + 1] != '2')) continue;
    const size_t a = stop - 6, b = stop - 4;
    if (out.compare(a, 2, out, b, 2) == 0) continue;
    const std::string first = out.substr(a, 2);
    out.replace(a, 2, out.substr(b, 2));
    out.replace(b, 2, first);
    return out;
  }
  return out;
}

// The ways another process puts other bytes under a file's name; and one
// that changes only the file's mode and links, which is no change of it.
enum class Way { kRenameOver, kRecreate, kWriteInto, kModeAndLinks };

const char* WayName(Way way) {
  switch (way) {
    case Way::kRenameOver: return "renamed over";
    case Way::kRecreate: return "deleted and created anew";
    case Way::kWriteInto: return "written into";
    case Way::kModeAndLinks: return "made read-only and linked";
  }
  return "";
}

// Puts `bytes` under `path` the way given, keeping the file's length and
// times where the way can.  false when the system refused (a file the call
// holds on Windows cannot be written, renamed over or deleted).
bool PutOtherBytes(const std::string& path, const std::string& bytes, Way way) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_time_type when = fs::last_write_time(path, ec);
  if (ec) return false;
  switch (way) {
    case Way::kRenameOver: {
      const std::string other = path + ".other";
      WriteFile(other, bytes);
      fs::last_write_time(other, when, ec);
      fs::rename(other, path, ec);
      if (ec) fs::remove(other);
      return !ec;
    }
    case Way::kRecreate:
      if (!fs::remove(path, ec) || ec) return false;
      WriteFile(path, bytes);
      fs::last_write_time(path, when, ec);
      return true;
    case Way::kWriteInto: {
      FILE* f = std::fopen(path.c_str(), "r+b");
      if (f == nullptr) return false;
      const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
      std::fclose(f);
      fs::last_write_time(path, when, ec);
      return written;
    }
    case Way::kModeAndLinks:
      fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, ec);
      if (ec) return false;
      fs::create_hard_link(path, path + ".link", ec);
      if (!ec) fs::remove(path + ".link", ec);
      return !ec;
  }
  return false;
}

// What a stand-in planner does to one of the files the real one wrote, as
// soon as that file is written: at the first line the planner prints after
// it stands there, or, for the submit file, which the planner writes until
// its end, once the planner is done.
struct Replacement {
  std::string path;
  Way way = Way::kRenameOver;
  bool afterPlan = false;
  std::string (*edit)(const std::string&) = Swapped;
  bool done = false;
  bool refused = false;
};

Replacement& Pending() {
  static Replacement replacement;
  return replacement;
}

void ReplaceOnce() {
  Replacement& r = Pending();
  if (r.done || !std::filesystem::exists(r.path)) return;
  r.done = true;
  r.refused = !PutOtherBytes(r.path, r.edit(ReadFile(r.path)), r.way);
}

void ReplaceAtAPrint(const char*, va_list) {
  if (!Pending().afterPlan) ReplaceOnce();
}

int PlanAndReplace(PlanParams* params) {
  testing::Watch().hook = ReplaceAtAPrint;
  const int result = testing::Watched<PlanParams, RunPlanner>(params);
  ReplaceOnce();
  return result;
}

// A submit file whose FILE line for FBB names FBX, an object of a name as
// long that links other bytes.
std::string OtherObject(const std::string& submit) {
  std::string out = submit;
  const size_t at = out.find("FBB.OBJ");
  if (at != std::string::npos) out.replace(at, 7, "FBX.OBJ");
  return out;
}

class ReadBackTest : public testing::LinkCallFixture {
 protected:
  void SetUp() override {
    LinkCallFixture::SetUp();
    // Another FB of FBB's length of name, for a submit file that names it.
    Lib("FBX.OBJ", testing::FbObject("FBX"));
    testing::PackSpec pid = testing::PackedFb("PID", false);
    pid.members.push_back(testing::Member(3, testing::ExampleRpObject()));
    testing::WritePackFile(lib + "PID.FB", pid);
    // A driver whose own objects take no room, so that the RP lands where
    // the image builder looks for the first one.
    testing::PackSpec driver;
    driver.kind = 4;
    driver.info = testing::MakeDriverInfo("Exec 5 driver, RPs first", 5, {255});
    driver.members = {testing::Member(2, testing::DriverFirmware()),
                      testing::Member(4, testing::RegionObject("LIBDRV", {})),
                      testing::Member(5, testing::RegionObject("EEPDRV", {}))};
    testing::WritePackFile(lib + "DRVR.MDV", driver);
  }
  void TearDown() override {
    SetStageEntries(nullptr);
    LinkCallFixture::TearDown();
  }

  // An Exec 5 module whose FB has an RP, which the module database carries.
  std::string Exec5WithRpArg() const {
    std::string text = ModuleArgText(Module::kExec5);
    const std::string fbs = " 15 DRV5\n 1 FBC\n";
    text.replace(text.find(fbs), fbs.size(), " 15 DRVR\n 1 PID\n");
    return text;
  }
};

TEST_F(ReadBackTest, OtherBytesUnderAWrittenFilesNameAreNeverLinked) {
  static const StageEntries kReplacing = {PlanAndReplace, RunLinker, RunImageBuilder};
  const std::string exec32 = ModuleArgText(Module::kExec32);
  const std::string driver = ModuleArgText(Module::kExec33WithDriver);
  const std::string exec5 = Exec5WithRpArg();
  const struct {
    const std::string& arg;
    const char* name;
  } cases[] = {
      {exec32, "FBA.$$$"},     {exec32, "FBARP.$$$"},   {exec32, "MXRAM.$$$"},  {exec32, "CPNUM1.$$$"},
      {exec32, "CPNUM0CS.$$$"}, {exec32, "JOB.SUB"},    {driver, "DRV.$$$"},    {driver, "LIBxxx.$$$"},
      {driver, "EEPxxx.$$$"},  {exec5, "PIDRP.$$$"},    {exec5, "RPTERM.$$$"},  {exec5, "DRVR.$$$"},
  };
  for (const auto& c : cases) {
    ArgText(c.arg);
    const std::string expected = CleanDownload();
    ASSERT_FALSE(expected.empty());
    for (Way way : {Way::kRenameOver, Way::kRecreate, Way::kWriteInto, Way::kModeAndLinks}) {
      SCOPED_TRACE(std::string(c.name) + " " + WayName(way));
      // What a failed call left would be replaced before the call wrote its own.
      for (const std::string& name : testing::ListDir(work)) {
        if (name.find(".$$") == std::string::npos && name != "JOB.SUB") continue;
        std::filesystem::permissions(work + name, std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add);
        std::filesystem::remove(work + name);
      }
      std::filesystem::remove(work + "MODULE.S1");
      Pending() = Replacement{work + c.name, way};
      if (std::string(c.name) == "JOB.SUB") {
        Pending().afterPlan = true;
        Pending().edit = OtherObject;
      }
      SetStageEntries(&kReplacing);
      const int result = Link();
      SetStageEntries(nullptr);
      EXPECT_TRUE(Pending().done);
      // What the call wrote is what it links: another process's bytes, if
      // the system let them in at all, change nothing.
#if !defined(_WIN32)
      // Windows refuses a new link of a file the call holds.
      if (way == Way::kModeAndLinks) {
        EXPECT_FALSE(Pending().refused);
      }
#endif
      EXPECT_EQ(result, 0) << Message() << Log();
      EXPECT_EQ(ReadFile(work + "MODULE.S1"), expected);
    }
  }
}

#if defined(__linux__)
// Another process that renames a file of other bytes over each of the
// call's files the moment the call closes it (it watches the directory for
// that), while calls run one after the other: whatever it hits, a call that
// returns 0 has the download of the clean job.
TEST_F(ReadBackTest, ARacingProcessNeverGetsItsBytesLinked) {
  ArgText(ModuleArgText(Module::kExec32));
  const std::string expected = CleanDownload();
  ASSERT_FALSE(expected.empty());
  const std::string cleanSubmit = ReadFile(dir.Path() + "clean" + std::to_string(cleanRuns) + "/JOB.SUB");
  const struct {
    const char* name;
    std::string bytes;
  } others[] = {
      {"JOB.SUB", OtherObject(cleanSubmit)},
      {"FBA.$$$", testing::CodeModule("FBA", testing::TextBytes("RACE-FBA"))},
      {"FBARP.$$$", testing::CodeModule("FBARP", testing::TextBytes("RACE-RP"))},
  };
  const std::string staging = dir.Path() + "staging/";
  std::filesystem::create_directory(staging);
  const int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, work.c_str(), IN_CLOSE_WRITE), 0);
  const pid_t racer = fork();
  ASSERT_GE(racer, 0);
  if (racer == 0) {
    alignas(struct inotify_event) char events[4096];
    for (unsigned turn = 0;; ++turn) {
      const ssize_t n = read(watch, events, sizeof events);
      if (n <= 0) _exit(0);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const struct inotify_event*>(events + at);
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
        if (e->len == 0) continue;
        for (const auto& o : others) {
          if (std::strcmp(e->name, o.name) != 0) continue;
          const std::string from = staging + std::to_string(turn++ % 64);
          FILE* f = std::fopen(from.c_str(), "wb");
          if (f == nullptr) _exit(1);
          std::fwrite(o.bytes.data(), 1, o.bytes.size(), f);
          std::fclose(f);
          ::rename(from.c_str(), (work + o.name).c_str());
        }
      }
    }
  }
  ::close(watch);
  int linked = 0;
  for (int call = 0; call < 150; ++call) {
    SCOPED_TRACE(call);
    std::filesystem::remove(work + "MODULE.S1");
    const int result = Link(-1);
    if (result != 0) continue;
    ++linked;
    EXPECT_EQ(ReadFile(work + "MODULE.S1"), expected);
  }
  ::kill(racer, SIGKILL);
  ::waitpid(racer, nullptr, 0);
  // The calls did not all fail: the racer met calls that link.
  EXPECT_GT(linked, 0);
}
#endif

}  // namespace
}  // namespace varnel
