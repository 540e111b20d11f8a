// The forms in which a Windows caller may name one directory (not on POSIX).
#pragma once

#if defined(_WIN32)
#include <windows.h>

#include <string>
#include <vector>

namespace varnel::testing {

// The full path of `path` as Windows gives it (drive letter, backslashes):
// under Wine a POSIX path of the tests lies on Z:.  "" when it has none.
inline std::string WindowsFullPath(const std::string& path) {
  DWORD n = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return "";
  std::string full(n, '\0');
  n = GetFullPathNameA(path.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return "";
  full.resize(n);
  return full;
}

struct DirectoryForm {
  const char* label;
  std::string path;  // with its trailing separator
};

// One directory (a full path of a drive letter, with its trailing
// separator) as a caller may spell it: the drive path, the \\?\ form the
// system takes as spelled, the \\.\ device form it still normalises, the NT
// form \??\, and, where the host serves the drive's administrative share
// (Windows with admin shares on, Wine with the prefix scripts/common.sh
// sets up), the UNC forms \\localhost\Z$\... and \\?\UNC\localhost\Z$\....
inline std::vector<DirectoryForm> DirectoryForms(const std::string& full) {
  std::vector<DirectoryForm> forms = {
      {"drive path", full},
      {"\\\\?\\ form", "\\\\?\\" + full},
      {"\\\\.\\ form", "\\\\.\\" + full},
      {"\\??\\ form", "\\??\\" + full},
  };
  if (full.size() >= 3 && full[1] == ':' && full[2] == '\\') {
    const std::string share = "localhost\\" + full.substr(0, 1) + "$" + full.substr(2);
    DWORD a = GetFileAttributesA(("\\\\" + share).c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      forms.push_back({"UNC path", "\\\\" + share});
      forms.push_back({"\\\\?\\UNC\\ form", "\\\\?\\UNC\\" + share});
    }
  }
  return forms;
}

}  // namespace varnel::testing
#endif
