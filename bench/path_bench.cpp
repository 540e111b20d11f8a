// The memory a call takes for a path too long to open: each path argument of
// Varnel (over the half-size job of the call benchmark, which links) and of
// the driver query at 4,096 and 60,000 characters and 1 MiB, in one
// component and as "a/" repeated, against the same call with short paths.
// For each call it prints the result and how far the process's resident
// memory rose above where it stood before the call (the kernel's high-water
// mark, reset before each call, with the allocator's free memory handed
// back first).
//
//   path_bench [--dir DIR]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <malloc.h>

#include "jobs.h"
#include "varnel.h"

namespace {

// A field of /proc/self/status in KiB; -1 when it cannot be read.
long StatusKiB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == key) {
      long kib = -1;
      status >> kib;
      return kib;
    }
    status.ignore(1 << 20, '\n');
  }
  return -1;
}

// Sets the high-water mark of resident memory back to what is resident now.
bool ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

std::string Value(const std::string& base, size_t length, bool slashes, bool directory) {
  std::string value = base;
  value.reserve(length);
  while (value.size() < length) value += slashes && (value.size() - base.size()) % 2 == 1 ? '/' : 'a';
  if (directory) value.back() = '/';
  return value;
}

const char* const kArguments[] = {"ARG file",    "library directory", "working directory", "log file",
                                  "submit file", "download file",     "query directory",   "query driver name"};
constexpr int kArgumentCount = sizeof kArguments / sizeof kArguments[0];

// One call with argument `index` set to `value` (nullptr: every argument
// as the job has it); its result.
int CallWith(int index, const char* value, const varnel::bench::CallJob& job) {
  if (index >= 6) {
    char versions[64], sizes[64], name[64];
    uint16_t type = 0;
    return VarnelGetDriverData(index == 7 && value != nullptr ? value : "DRVQ",
                               index == 6 && value != nullptr ? value : job.libraryDir.c_str(), versions, sizes,
                               &type, name, sizeof versions);
  }
  const char* a[6] = {job.argFile.c_str(), job.libraryDir.c_str(), job.workDir.c_str(),
                      job.logFile.c_str(), job.submitFile.c_str(), job.downloadFile.c_str()};
  if (value != nullptr) a[index] = value;
  char message[550];
  return Varnel(a[0], a[1], a[2], a[3], a[4], a[5], 0, message, sizeof message);
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path base = std::filesystem::temp_directory_path();
  if (argc == 3 && std::strcmp(argv[1], "--dir") == 0) {
    base = argv[2];
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: path_bench [--dir DIR]\n");
    return 2;
  }
  const std::filesystem::path dir = base / "varnel-path-bench";
  std::filesystem::create_directories(dir);
  const std::string root = dir.string() + "/";
  varnel::bench::CallJobShape shape;
  shape.percent = 50;
  const varnel::bench::CallJob job = varnel::bench::WriteCallJob(root, shape);

  if (!ResetPeak()) {
    std::fprintf(stderr, "/proc/self/clear_refs cannot be written: no peak per call\n");
    return 1;
  }
  std::printf("%-19s %-14s %10s %7s %18s\n", "argument", "shape", "characters", "result", "peak over before");
  long worst = 0;
  for (int index = 0; index < kArgumentCount; ++index) {
    const bool directory = index == 1 || index == 2 || index == 6;
    for (size_t length : {size_t{0}, size_t{4096}, size_t{60000}, size_t{1} << 20}) {
      for (bool slashes : {false, true}) {
        if (length == 0 && slashes) continue;
        const std::string value = length == 0 ? "" : Value(directory ? root : "", length, slashes, directory);
        malloc_trim(0);
        const long before = StatusKiB("VmRSS:");
        ResetPeak();
        const int result = CallWith(index, length == 0 ? nullptr : value.c_str(), job);
        const long rise = StatusKiB("VmHWM:") - before;
        if (length > 0) worst = std::max(worst, rise);
        std::printf("%-19s %-14s %10zu %7d %14ld KiB\n", kArguments[index],
                    length == 0 ? "short" : slashes ? "\"a/\" repeated" : "one component", length, result, rise);
      }
    }
  }
  std::printf("\nlargest rise for a long path: %ld KiB\n", worst);
  std::filesystem::remove_all(dir);
  return 0;
}
