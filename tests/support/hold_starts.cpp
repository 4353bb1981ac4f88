// hold_starts: holds every program that a program starts at its start, until
// the test lets it go, as a busy machine may hold it there for as long as it
// likes. For the tests of what happens in that time (another user swapping
// files meanwhile).
//
// Preloaded into a program (LD_PRELOAD=.../libhold_starts.so), it reads
//   ORVANTA_HOLD_STARTS=PATH   each start waits until PATH exists (at most
//                              the tests' limit of a step), then goes on
// and takes the variable and itself out of the environment at once, so that
// the started programs run as usual. It holds posix_spawn, which starts a
// program by its path, and fork, after which a child starts a held program
// file (by its name through its folder, with execveat, or from its
// descriptor): both in the parent, before anything of the start is looked at.
#include <dlfcn.h>
#include <spawn.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "preload.hpp"
#include "step_limit.hpp"

namespace {

using Spawn = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*,
                      const posix_spawnattr_t*, char* const[], char* const[]);
using Fork = pid_t (*)();

// Read before main: a fork may come in a forked child too, where the wait
// makes async-signal-safe calls only and nothing may be looked up.
char gate[4096];
Spawn real_spawn = nullptr;
Fork real_fork = nullptr;

void hold() {
  if (gate[0] == '\0') return;
  constexpr long kStep = 1'000'000;  // nanoseconds
  for (long waited = 0; ::access(gate, F_OK) != 0 && waited < testing_support::STEP_LIMIT.count();
       ++waited) {
    timespec pause{0, kStep};
    ::nanosleep(&pause, nullptr);
  }
}

__attribute__((constructor)) void read_environment() {
  real_spawn = reinterpret_cast<Spawn>(::dlsym(RTLD_NEXT, "posix_spawn"));
  real_fork = reinterpret_cast<Fork>(::dlsym(RTLD_NEXT, "fork"));
  const char* path = std::getenv("ORVANTA_HOLD_STARTS");
  if (path == nullptr) return;
  std::string(path).copy(gate, sizeof gate - 1);
  ::unsetenv("ORVANTA_HOLD_STARTS");
  testing_support::leave_preload_list("libhold_starts");
}

}  // namespace

extern "C" int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                           const posix_spawnattr_t* attributes, char* const argv[],
                           char* const envp[]) {
  hold();
  return real_spawn(pid, path, actions, attributes, argv, envp);
}

extern "C" pid_t fork() {
  hold();
  return real_fork();
}
