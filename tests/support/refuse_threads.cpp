// refuse_threads: pthread_create that refuses threads as a tight `ulimit -u`
// or a cgroup's pids limit does (EAGAIN), for the tests of what a program
// does when it cannot have a thread.
//
// Preloaded into a program (LD_PRELOAD=.../librefuse_threads.so; see
// thread_refusal_environment), it reads two variables:
//   ORVANTA_THREADS_ALLOWED=N  at most N threads that count run at a time;
//                              one more is refused until one of them ends,
//                              as under a real limit
//   ORVANTA_THREADS_OF=TEXT    only std::threads whose callable's type name
//                              (demangled) holds TEXT count, for example
//                              "shell::detail::Pool" for the runtime's threads
//                              or the name of the function that makes them;
//                              all other threads are made. Unset: every
//                              thread counts.
// It takes both variables and itself out of the environment at once, so that
// the program's children run as usual.
//
// Linked into a test program instead (ThreadRefusal), it does the same from
// within, for as long as the ThreadRefusal lives.
#include "refuse_threads.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <typeinfo>

#include "preload.hpp"

namespace {

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

struct Refusal {
  std::mutex mutex;
  long allowed = -1;  // negative: nothing is refused
  long running = 0;   // counted threads that have not ended yet
  std::string of;
};

Refusal& refusal() {
  static Refusal state;
  return state;
}

// A std::thread starts in libstdc++ with its state object as the argument,
// whose dynamic type names the callable: "" for any other thread.
std::string callable_of(void* (*start)(void*), void* argument) {
  Dl_info where;
  if (::dladdr(reinterpret_cast<void*>(start), &where) == 0 || where.dli_fname == nullptr ||
      std::strstr(where.dli_fname, "libstdc++") == nullptr || argument == nullptr) {
    return "";
  }
  void** vtable = *static_cast<void***>(argument);
  const auto* type = static_cast<const std::type_info*>(vtable[-1]);
  int status = 0;
  char* readable = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  std::string name = status == 0 && readable != nullptr ? readable : type->name();
  std::free(readable);
  return name;
}

enum class Verdict { free, counted, refused };

Verdict judge(void* (*start)(void*), void* argument) {
  Refusal& state = refusal();
  std::lock_guard lock(state.mutex);
  if (state.allowed < 0) return Verdict::free;
  if (!state.of.empty() && callable_of(start, argument).find(state.of) == std::string::npos) {
    return Verdict::free;
  }
  if (state.running >= state.allowed) return Verdict::refused;
  ++state.running;
  return Verdict::counted;
}

void counted_thread_ended(void*) {
  Refusal& state = refusal();
  std::lock_guard lock(state.mutex);
  if (state.running > 0) --state.running;
}

// A counted thread runs through this, so that its end, however it comes,
// frees its place.
struct CountedStart {
  void* (*start)(void*);
  void* argument;
};

void* run_counted(void* raw) {
  CountedStart counted = *static_cast<CountedStart*>(raw);
  delete static_cast<CountedStart*>(raw);
  void* result = nullptr;
  pthread_cleanup_push(counted_thread_ended, nullptr);
  result = counted.start(counted.argument);
  pthread_cleanup_pop(1);
  return result;
}

__attribute__((constructor)) void read_environment() {
  const char* allowed = std::getenv("ORVANTA_THREADS_ALLOWED");
  if (allowed == nullptr) return;
  const char* of = std::getenv("ORVANTA_THREADS_OF");
  orvanta_refuse_threads(std::strtol(allowed, nullptr, 10), of != nullptr ? of : "");
  ::unsetenv("ORVANTA_THREADS_ALLOWED");
  ::unsetenv("ORVANTA_THREADS_OF");
  testing_support::leave_preload_list("librefuse_threads");
}

}  // namespace

extern "C" void orvanta_refuse_threads(long allowed, const char* of) {
  Refusal& state = refusal();
  std::lock_guard lock(state.mutex);
  state.allowed = allowed;
  state.running = 0;
  state.of = of;
}

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) noexcept {
  static const Create real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
  switch (judge(start, argument)) {
    case Verdict::free:
      return real(thread, attributes, start, argument);
    case Verdict::refused:
      return EAGAIN;
    case Verdict::counted:
      break;
  }
  auto* counted = new (std::nothrow) CountedStart{start, argument};
  int made = counted != nullptr ? real(thread, attributes, run_counted, counted) : EAGAIN;
  if (made != 0) {
    delete counted;
    counted_thread_ended(nullptr);
  }
  return made;
}
