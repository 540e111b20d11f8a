/*
 * Runs a callable to its end on a new thread whose stack is kSmallStack bytes, waiting for that
 * thread before returning. The callable's address goes through the thread API's one void* argument
 * to RunFunction, which casts it back and calls it; the wait or join keeps f alive for the
 * thread's whole run.
 */
#include "support/small_stack.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace varnel::testing {
namespace {

#if defined(_WIN32)
DWORD WINAPI RunFunction(void* f) {
  (*static_cast<const std::function<void()>*>(f))();
  return 0;
}
#else
void* RunFunction(void* f) {
  (*static_cast<const std::function<void()>*>(f))();
  return nullptr;
}
#endif

}  // namespace

bool OnSmallStack(const std::function<void()>& f) {
  // The const_cast only fits the void* parameter; RunFunction reads it back as const.
  void* argument = const_cast<std::function<void()>*>(&f);
#if defined(_WIN32)
  // With this flag, kSmallStack is the stack's reserved size, not only its first commit.
  HANDLE thread = CreateThread(nullptr, kSmallStack, RunFunction, argument, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return false;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return true;
#else
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_t thread;
  // When setting the size fails, no thread is created and false is returned.
  const bool started = pthread_attr_setstacksize(&attributes, kSmallStack) == 0 &&
                       pthread_create(&thread, &attributes, RunFunction, argument) == 0;
  pthread_attr_destroy(&attributes);
  if (started) pthread_join(thread, nullptr);
  return started;
#endif
}

}  // namespace varnel::testing
