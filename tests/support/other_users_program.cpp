// other-users-program: stands for a program that another user puts in the
// place of ours, a real program rather than a script, so that it runs
// however it is started. It writes its arguments, one a line, to the file
// that OTHER_USERS_PROGRAM_RAN names, and exits with 42.
#include <cstdlib>
#include <fstream>

int main(int argc, char** argv) {
  if (const char* record = std::getenv("OTHER_USERS_PROGRAM_RAN")) {
    std::ofstream out(record);
    for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
  }
  return 42;
}
