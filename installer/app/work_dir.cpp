#include "app/work_dir.hpp"

#include "platform/os.hpp"

namespace setup {

std::string work_dir() {
  return os::temp_dir() + std::string(WORK_DIR_PREFIX) + std::to_string(os::process_id());
}

void remove_work_dir_later() {
  // The folder goes in as "$1", never into the script text.
  (void)os::start_detached("/bin/sh", {"-c", "sleep 3; rm -rf -- \"$1\"", "sh", work_dir()});
}

}  // namespace setup
