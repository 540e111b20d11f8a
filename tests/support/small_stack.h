// A thread with a small stack, as a Java thread's or a host worker's may be.
#pragma once

#include <cstddef>
#include <functional>

namespace varnel::testing {

constexpr size_t kSmallStack = 256 * 1024;

// Runs f to its end on a thread of its own whose stack is kSmallStack bytes;
// false when no such thread could be started.  f reports back through what
// it captures: an assertion inside it would not stop the test.
bool OnSmallStack(const std::function<void()>& f);

}  // namespace varnel::testing
