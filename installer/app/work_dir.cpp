#include "app/work_dir.hpp"

#include "app/text.hpp"
#include "platform/os.hpp"

namespace setup {

std::string work_dir() {
  return os::temp_dir() + std::string(WORK_DIR_PREFIX) + std::to_string(os::process_id());
}

namespace {

// Fails when other users can change the temporary folder's names: they could
// put a folder of their own in the place of ours at any time. One that is
// not there yet is made for the owner only.
Status check_temp_folder() {
  std::string folder = os::temp_dir();
  auto open = os::others_can_rename_in(folder);
  if (open && open.value()) {
    return error("the temporary folder " + one_line(folder) + " can be changed by other users");
  }
  return {};
}

}  // namespace

Result<std::string> WorkFolder::make() {
  std::lock_guard lock(mutex_);
  if (ended_) return error("the work folder is removed");
  if (auto checked = check_temp_folder(); !checked) return checked.failure();
  std::string folder = path_.value_or(work_dir());
  auto claimed = os::create_private_dir(folder);
  if (!claimed) return claimed.failure();
  if (claimed.value() == os::PrivateDir::taken) {
    auto fresh = os::create_unique_private_dir(work_dir() + "-");
    if (!fresh) return fresh.failure();
    folder = std::move(fresh).value();
  }
  path_ = folder;
  return folder;
}

std::optional<std::string> WorkFolder::path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

void WorkFolder::remove_now() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  if (path_) os::remove_private_dir(*path_);
}

void remove_work_dir_later(WorkFolder& work) {
  std::lock_guard lock(work.mutex_);
  work.ended_ = true;
  if (!work.path_) return;
  // The folder goes in as "$1", never into the script text.
  (void)os::start_detached("/bin/sh", {"-c", "sleep 3; rm -rf -- \"$1\"", "sh", *work.path_});
}

}  // namespace setup
