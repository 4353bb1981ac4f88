// Preloaded (LD_PRELOAD) into a process that is to run short of threads, as
// under a tight `ulimit -u` or a cgroup's pids limit: the first
// REFUSE_THREADS_AFTER calls of pthread_create go through, every later one
// fails with EAGAIN. Without the variable no call is refused. It takes itself
// out of LD_PRELOAD at once, so that the processes this one starts (a test's
// server, the product's setup) have all the threads they ask for.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

long threads_allowed() {
  const char* value = std::getenv("REFUSE_THREADS_AFTER");
  return value != nullptr ? std::strtol(value, nullptr, 10) : -1;
}

[[gnu::constructor]] void only_this_process() { ::unsetenv("LD_PRELOAD"); }

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) {
  static const Create real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
  static const long allowed = threads_allowed();
  static std::atomic<long> asked{0};
  if (allowed >= 0 && asked.fetch_add(1) >= allowed) return EAGAIN;
  return real(thread, attributes, start, argument);
}
