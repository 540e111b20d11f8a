// A real stage whose every printed line passes a test's hook on its way to
// the log: the hook sees the format and its arguments before the stage's
// own print does, and may act then (arm a fault, replace a file).
#pragma once

#include <cstdarg>

#include "stage.h"

namespace varnel::testing {

using StageHook = void (*)(const char* format, va_list args);

struct StageWatch {
  StageHook hook = nullptr;
  PrintCallback print = nullptr;
  PrintCallback progress = nullptr;
};

inline StageWatch& Watch() {
  static StageWatch watch;
  return watch;
}

inline void WatchedPrint(const char* format, va_list args) {
  if (Watch().hook != nullptr) Watch().hook(format, args);
  Watch().print(format, args);
}

inline void WatchedProgress(const char* format, va_list args) {
  if (Watch().hook != nullptr) Watch().hook(format, args);
  Watch().progress(format, args);
}

// The stage entry `Entry` with its prints watched by Watch().hook.
template <typename Params, int (*Entry)(Params*)>
int Watched(Params* params) {
  Watch().print = params->print;
  Watch().progress = params->progress;
  params->print = WatchedPrint;
  params->progress = WatchedProgress;
  return Entry(params);
}

}  // namespace varnel::testing
