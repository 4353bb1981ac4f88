/*
 * Reads the product's Uninstall record from the current user's registry and keeps it only when the
 * main binary exists under its location. Resolves known folders for the default install folder and
 * the desktop shortcut, and searches the task list for a process's quoted image name.
 */
#include "app/installed.hpp"

#include "app/registry_text.hpp"
#include "app/text.hpp"
#include "platform/os.hpp"

namespace setup {
namespace {

// Strips every leading and trailing double quote, so "\"C:\\Apps\"" becomes C:\Apps; a text made
// only of quotes becomes empty.
std::string trim_quotes(std::string text) {
  text.erase(0, text.find_first_not_of('"'));
  text.erase(text.find_last_not_of('"') + 1);
  return text;
}

}  // namespace

std::optional<Installed> read_installed() {
  auto key = os::RegistryKey::open(os::RegistryRoot::current_user, UNINSTALL_KEY);
  if (!key) return std::nullopt;
  auto location = read_registry_text(*key, "InstallLocation");
  if (!location) return std::nullopt;
  Installed installed;
  installed.install_location = trim_quotes(std::move(*location));
  installed.main_binary_name =
      read_registry_text(*key, "MainBinaryName").value_or(std::string(DEFAULT_BINARY));
  // Checked after trimming, since a location made only of quotes ends up empty here.
  if (installed.install_location.empty()) return std::nullopt;
  if (!os::exists(join_path(installed.install_location, installed.main_binary_name))) {
    return std::nullopt;
  }
  // The version is read only once the record has proved usable.
  installed.display_version = read_registry_text(*key, "DisplayVersion").value_or("");
  return installed;
}

std::optional<std::string> default_install_dir() {
  auto folder = os::known_folder(os::KnownFolder::local_app_data);
  if (!folder) return std::nullopt;
  return join_path(*folder, PRODUCT);
}

std::optional<std::string> desktop_shortcut() {
  auto desktop = os::known_folder(os::KnownFolder::desktop);
  if (!desktop) return std::nullopt;
  return join_path(*desktop, std::string(PRODUCT) + ".lnk");
}

bool task_list_names(const Result<std::string>& task_list, std::string_view image_name) {
  if (!task_list) return false;
  // The quotes make the name match a whole quoted field, so "app.exe" is not found inside
  // "myapp.exe".
  std::string needle = "\"" + ascii_lower(image_name) + "\"";
  return ascii_lower(valid_utf8(task_list.value())).find(needle) != std::string::npos;
}

bool is_running(std::string_view image_name) {
  return task_list_names(os::task_list(std::string(image_name)), image_name);
}

}  // namespace setup
