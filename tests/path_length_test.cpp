// Paths of any length through the exports: every path argument, and the
// supplement a call forms from its ARG file, from the longest the helpers
// open (255 characters) to 1 MiB, in one component and in "a/" repeated, on
// the calling thread and on a thread with a host worker's small stack.  A
// path too long to open gives at any length the result and message it gives
// at 256 characters, and the call returns.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "builders/packer.h"
#include "support/link_fixture.h"
#include "support/small_stack.h"
#include "varnel.h"

namespace varnel::testing {
namespace {

enum class PathArg { kArgFile, kLibraryDir, kWorkDir, kLogFile, kSubmitFile, kDownloadFile, kSupplement, kQueryDir, kQueryName };
enum class Call { kVarnel, kFbFit, kDriverData };

struct Case {
  const char* what;
  Call call;
  PathArg arg;
  int atLimit;  // the result with a value of 255 characters
  int beyond;   // and of 256 characters or more
};

// The Exec 5 module links, and fits, with every argument as the fixture
// gives it; each row changes one.  The driver query asks for the driver of
// a packed file the library holds and finds it with the library's path.
constexpr Case kCases[] = {
    {"ARG file", Call::kVarnel, PathArg::kArgFile, 1001, 1001},
    {"ARG file", Call::kFbFit, PathArg::kArgFile, 1001, 1001},
    {"library directory", Call::kVarnel, PathArg::kLibraryDir, 1005, 1003},
    {"library directory", Call::kFbFit, PathArg::kLibraryDir, 1005, 1003},
    {"working directory", Call::kVarnel, PathArg::kWorkDir, 102, 102},
    {"working directory", Call::kFbFit, PathArg::kWorkDir, 102, 102},
    {"log file", Call::kVarnel, PathArg::kLogFile, 102, 102},
    {"log file", Call::kFbFit, PathArg::kLogFile, 102, 102},
    {"submit file", Call::kVarnel, PathArg::kSubmitFile, 1001, 1001},
    {"submit file", Call::kFbFit, PathArg::kSubmitFile, 1001, 1001},
    {"download file", Call::kVarnel, PathArg::kDownloadFile, 3001, 3001},
    {"supplement named in the ARG file", Call::kVarnel, PathArg::kSupplement, 3013, 3013},
    {"supplement named in the ARG file", Call::kFbFit, PathArg::kSupplement, 3013, 3013},
    {"driver query's directory", Call::kDriverData, PathArg::kQueryDir, 0, 0},
    {"driver query's driver name", Call::kDriverData, PathArg::kQueryName, 0, 0},
};

constexpr size_t kLengths[] = {255, 256, 4096, 60000, size_t{1} << 20};
constexpr size_t kReference = 256;
constexpr size_t kGuard = 16;  // bytes past the caller's buffers that stay untouched
constexpr uint32_t kQueryLength = 64;

// What a call gave: its result and every byte of the caller's buffers.
struct Outcome {
  int result = -1;
  std::string buffer;
  bool guardKept = false;
};

class PathLength : public LinkCallFixture {
 protected:
  void SetUp() override {
    LinkCallFixture::SetUp();
    PackSpec query;
    query.version = 32;
    query.kind = 5;
    query.info = MakeDriverInfo("Driver the host asks about", 3, {255, 3});
    WritePackFile(lib + "DRVQ.FB", query);
  }

  // A value of `length` characters: `base`, then 'a' to the end, or "a/"
  // repeated.  A directory's value ends in its separator in either shape.
  static std::string Value(const std::string& base, size_t length, bool slashes, bool directory) {
    std::string value = base;
    value.reserve(length);
    while (value.size() < length) value += slashes && (value.size() - base.size()) % 2 == 1 ? '/' : 'a';
    if (directory) value.back() = '/';
    return value;
  }

  static bool IsDirectory(PathArg arg) {
    return arg == PathArg::kLibraryDir || arg == PathArg::kWorkDir || arg == PathArg::kQueryDir;
  }

  std::string ValueFor(PathArg arg, size_t length, bool slashes) const {
    return Value(IsDirectory(arg) ? dir.Path() : "", length, slashes, IsDirectory(arg));
  }

  Outcome Make(const Case& c, const std::string& value) const {
    Outcome out;
    const char* v = value.c_str();
    if (c.call == Call::kDriverData) {
      std::string buffers(3 * (kQueryLength + kGuard), 'x');
      char* versions = buffers.data();
      char* sizes = versions + kQueryLength + kGuard;
      char* name = sizes + kQueryLength + kGuard;
      uint16_t type = 0xBEEF;
      out.result = VarnelGetDriverData(c.arg == PathArg::kQueryName ? v : "DRVQ", c.arg == PathArg::kQueryDir ? v : lib.c_str(),
                                       versions, sizes, &type, name, kQueryLength);
      out.guardKept = true;
      for (const char* b : {versions, sizes, name}) {
        out.buffer.append(b, kQueryLength);
        out.guardKept = out.guardKept && std::string(b + kQueryLength, kGuard) == std::string(kGuard, 'x');
      }
      out.buffer += std::to_string(type);
      return out;
    }
    const std::string& w = c.arg == PathArg::kWorkDir ? value : work;
    const char* arg = c.arg == PathArg::kArgFile ? v : "JOB.ARG";
    const char* library = c.arg == PathArg::kLibraryDir ? v : nullptr;
    const char* log = c.arg == PathArg::kLogFile ? v : "JOB.LOG";
    const char* submit = c.arg == PathArg::kSubmitFile ? v : "JOB.SUB";
    const char* download = c.arg == PathArg::kDownloadFile ? v : "MODULE.S1";
    std::string message(kMessageLength + kGuard, 'x');
    out.result = c.call == Call::kVarnel
                     ? Varnel(arg, library, w.c_str(), log, submit, download, 3, message.data(), kMessageLength)
                     : FbFit(arg, library, w.c_str(), log, submit, nullptr, 3, message.data(), kMessageLength, 0, 0,
                             0, 0, 0);
    out.buffer = message.substr(0, kMessageLength);
    out.guardKept = message.substr(kMessageLength) == std::string(kGuard, 'x');
    return out;
  }

  // The call of one case with the value, on this thread or a small stack's.
  Outcome Run(const Case& c, const std::string& value, bool smallStack) {
    ArgText(ModuleArgText(Module::kExec5) +
            (c.arg == PathArg::kSupplement ? "DOWNLOAD_SUPPLEMENT=" + value + "\n" : std::string()));
    if (!smallStack) return Make(c, value);
    Outcome out;
    EXPECT_TRUE(OnSmallStack([&] { out = Make(c, value); })) << "no thread with a small stack";
    return out;
  }

  // The caller's buffer as the reference call filled it, with the value it
  // named in place of the reference's value, copied as a call copies its
  // message: cut at the buffer's end, the rest filled with NULs.
  static std::string Expected(const Outcome& reference, const std::string& from, const std::string& to) {
    std::string text = reference.buffer.substr(0, reference.buffer.find('\0'));
    if (size_t at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
    text.resize(reference.buffer.size(), '\0');
    return text;
  }
};

TEST_F(PathLength, EveryLengthGivesTheResultAndMessageOfTheFirstTooLong) {
  // The fixture's module links and fits, and its driver is found.
  ASSERT_EQ(Make({"", Call::kVarnel, PathArg::kArgFile, 0, 0}, "JOB.ARG").result, 0) << Message();
  ArgText(ModuleArgText(Module::kExec5));
  ASSERT_EQ(Make({"", Call::kDriverData, PathArg::kQueryDir, 0, 0}, lib).result, 1);

  for (const Case& c : kCases) {
    for (bool slashes : {false, true}) {
      const std::string shape = slashes ? "\"a/\" repeated" : "one component";
      const std::string referenceValue = ValueFor(c.arg, kReference, slashes);
      const Outcome reference = Run(c, referenceValue, false);
      SCOPED_TRACE(std::string(c.what) + (c.call == Call::kFbFit ? " (FbFit)" : "") + ", " + shape);
      ASSERT_EQ(reference.result, c.beyond) << reference.buffer.c_str();
      if (c.arg == PathArg::kWorkDir) {
        // The log's path, named whole.
        EXPECT_EQ(reference.buffer.c_str(),
                  Header(102) + "Can't open log file \"" + referenceValue + "JOB.LOG\". ");
      }
      for (size_t length : kLengths) {
        const std::string value = ValueFor(c.arg, length, slashes);
        const bool sameAsReference = length > 255 || c.atLimit == c.beyond;
        for (bool smallStack : {false, true}) {
          SCOPED_TRACE(Format("%zu characters on %s", length, smallStack ? "a 256 KiB stack" : "the calling thread"));
          const Outcome out = Run(c, value, smallStack);
          EXPECT_EQ(out.result, length > 255 ? c.beyond : c.atLimit);
          EXPECT_TRUE(out.guardKept) << "written past the caller's buffers";
          if (sameAsReference) {
            EXPECT_TRUE(out.buffer == Expected(reference, referenceValue, value))
                << "got " << out.buffer.substr(0, 300) << "\nexpected "
                << Expected(reference, referenceValue, value).substr(0, 300);
          } else {
            EXPECT_NE(out.buffer.find(value), std::string::npos) << "the message names the path";
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace varnel::testing
