/*
 * Runs a program to its end with its output in stdout.txt and stderr.txt of the scratch folder,
 * and returns the exit code with both texts.
 */
#include "run_program.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "live_process.hpp"
#include "temp_dir.hpp"

namespace testing_support {

ProgramRun run_program(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& scratch_dir,
                       const std::map<std::string, std::optional<std::string>>& environment) {
  std::string out_path = scratch_dir + "/stdout.txt", err_path = scratch_dir + "/stderr.txt";
  std::vector<std::string> text = {program};
  text.insert(text.end(), arguments.begin(), arguments.end());
  std::vector<std::string> variables = merged_environment(environment);
  auto argv = pointers(text), envp = pointers(variables);

  StreamsToFiles streams(out_path, err_path);
  pid_t pid;
  // posix_spawn does no PATH search, so program must be a path.
  int failed = posix_spawn(&pid, program.c_str(), streams.get(), nullptr, argv.data(), envp.data());
  if (failed != 0) throw std::runtime_error("cannot start " + program);
  int status = 0;
  waitpid(pid, &status, 0);
  ProgramRun run;
  // A death by SIGKILL (9) gives 137.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = read_file(out_path);
  run.err = read_file(err_path);
  return run;
}

}  // namespace testing_support
