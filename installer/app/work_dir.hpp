// The per-process work folder in the temporary folder, which holds the
// downloaded setup and the web view's data.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace setup {

inline constexpr std::string_view WORK_DIR_PREFIX = "orvanta-setup-";

// The folder's name: the temporary folder, WORK_DIR_PREFIX and the process
// id. Nothing is created or tested.
std::string work_dir();

// The work folder of one run, made when it is first needed and kept for the
// rest of the run, so that what the run removes is what it made. It is
// work_dir() unless something that is not this user's folder has that name
// (made ahead by another user, to block the run): then it is a fresh folder
// beside it whose name nobody can guess. It is made only in a temporary
// folder where no other user can rename or replace it.
class WorkFolder {
 public:
  WorkFolder() = default;
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  // Makes the folder, or makes sure again of the one made before.
  Result<std::string> make();
  // The folder, once made.
  std::optional<std::string> path() const;
  // Removes the folder with everything in it, now; nothing is made after.
  void remove_now();

 private:
  friend void remove_work_dir_later(WorkFolder& work);
  mutable std::mutex mutex_;
  std::optional<std::string> path_;
  bool ended_ = false;
};

// Starts a detached shell that removes the work folder about three seconds
// later, once this process and the web view have let go of its files; each
// call starts its own. Nothing is made after.
void remove_work_dir_later(WorkFolder& work);

}  // namespace setup
