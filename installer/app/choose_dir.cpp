/*
 * Answers the page's folder pick. choose_dir opens the picker over window "main", starting at the
 * default folder's parent. target_folder settles the folder to install into, and test_folder
 * proves it can be created and written. choose_dir_json turns the answer into the page's reply.
 */
#include "app/choose_dir.hpp"

#include "app/hook.hpp"
#include "app/installed.hpp"
#include "app/log.hpp"
#include "app/text.hpp"
#include "platform/os.hpp"

namespace setup {
namespace {

std::string start_folder() {
  std::string folder = default_install_dir().value_or("");
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // Trailing slashes are already gone, so "/opt/X/" gives "/opt" and "/opt" gives "/"; no slash at
  // all, including an empty default, takes the fallback.
  std::size_t slash = folder.rfind('/');
  if (slash == std::string::npos || folder == "/") return std::string(FALLBACK_START_FOLDER);
  return slash == 0 ? "/" : folder.substr(0, slash);
}

// The last name component; a trailing separator does not count, a root has none.
std::string_view last_name(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  // "/home/u/" gives "u"; "/" strips to empty, which never matches PRODUCT.
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string target_folder(std::string_view picked) {
  std::string_view name = last_name(picked);
  if (ascii_lower(name) == ascii_lower(PRODUCT)) return std::string(picked);
  return join_path(picked, PRODUCT);
}

ChooseDirReply test_folder(const std::string& target) {
  // Taken before creating, so a folder that was already there is never removed.
  bool existed = os::exists(target);
  bool writable = static_cast<bool>(os::create_folders(target));
  if (writable) {
    std::string probe = join_path(target, PROBE_FILE);
    writable = static_cast<bool>(os::create_empty_file(probe));
    (void)os::delete_file(probe);
    if (!existed) (void)os::remove_empty_folder(target);
  }
  if (!writable) {
    log("not writable: " + one_line(target));
    return ChooseDirReply{std::nullopt, "not writable"};
  }
  return ChooseDirReply{target, std::nullopt};
}

ChooseDirAnswer choose_dir(shell::AppHandle app) {
  auto window = app.window(MAIN_WINDOW_LABEL);
  if (!window) return std::nullopt;
  std::optional<std::uintptr_t> owner;
  // Without a native handle the picker still opens, only unowned.
  if (auto handle = window->native_handle()) owner = handle.value();
  auto picked = app.pick_folder(owner, start_folder());
  // A failed picker and a cancel both answer none.
  if (!picked || !picked.value()) return std::nullopt;
  return test_folder(target_folder(*picked.value()));
}

nlohmann::ordered_json choose_dir_json(const ChooseDirAnswer& answer) {
  if (!answer) return nullptr;
  if (answer->error) return {{"error", *answer->error}};
  return {{"dir", valid_utf8(answer->dir.value_or(""))}};
}

}  // namespace setup
