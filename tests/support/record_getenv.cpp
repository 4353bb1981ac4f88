// record_getenv: getenv and secure_getenv that note the name of every
// variable asked for, one a line, in the file that ORVANTA_GETENV_RECORD
// names, for the tests of what a program takes from its environment.
// Preloaded into a program (LD_PRELOAD=.../librecord_getenv.so), it answers
// each lookup itself, from the environment as it stands, and needs nothing
// that could ask for a variable in turn. A lookup is seen whatever code
// the compiler made for the name.
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace {

char* value_of(const char* name) {
  if (name == nullptr || environ == nullptr) return nullptr;
  std::size_t length = std::strlen(name);
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=') {
      return *entry + length + 1;
    }
  }
  return nullptr;
}

void note(const char* name) {
  const char* record = value_of("ORVANTA_GETENV_RECORD");
  if (record == nullptr || name == nullptr) return;
  int file = ::open(record, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (file < 0) return;
  // One write per line, so that the lines of two threads never mix.
  char line_end[] = "\n";
  iovec parts[] = {{const_cast<char*>(name), std::strlen(name)}, {line_end, 1}};
  (void)!::writev(file, parts, 2);
  ::close(file);
}

}  // namespace

extern "C" char* getenv(const char* name) noexcept {
  note(name);
  return value_of(name);
}

extern "C" char* secure_getenv(const char* name) noexcept {
  note(name);
  return value_of(name);
}
