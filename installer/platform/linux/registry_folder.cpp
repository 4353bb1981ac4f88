/*
 * Keeps a registry as a folder tree: under the base from root_path there is a folder for each root
 * name, then a folder for each key path component split at '\', and each value is a file named
 * "<name>.<REG_TYPE>" holding its raw bytes. Key components and value names match ignoring ASCII
 * case, and an exact key component is tried first. walk_key opens the chain folder by folder
 * through descriptors and makes missing folders when writing. write_value writes a temporary file,
 * renames it into place, then removes that value's files of other types or spellings.
 */
#include "registry_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "io.hpp"

namespace os::registry_folder {
namespace {

// Both type_name and parse_type scan this table: one from type to suffix, the other from suffix to
// type.
constexpr std::array<std::pair<RegistryType, std::string_view>, 7> kTypeNames{{
    {RegistryType::sz, "REG_SZ"},
    {RegistryType::expand_sz, "REG_EXPAND_SZ"},
    {RegistryType::multi_sz, "REG_MULTI_SZ"},
    {RegistryType::dword, "REG_DWORD"},
    {RegistryType::qword, "REG_QWORD"},
    {RegistryType::binary, "REG_BINARY"},
    {RegistryType::none, "REG_NONE"},
}};

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

Error errno_error(std::string_view what) {
  return error(std::string(what) + ": " + error_text(errno));
}

// Entry names of an open folder, sorted so that lookups are deterministic.
std::vector<std::string> list_entries(int dir_fd) {
  // On any failure this returns an empty list. A fresh descriptor for "." is opened because
  // closedir closes the descriptor fdopendir took, and the caller's dir_fd must stay open.
  std::vector<std::string> names;
  int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  // Byte order puts upper case first, so with "Run.REG_SZ" and "run.REG_DWORD" both present, a
  // lookup of "run" finds "Run.REG_SZ".
  std::sort(names.begin(), names.end());
  return names;
}

// The entry of dir_fd named `name`, preferring an exact match.
std::optional<std::string> find_entry(int dir_fd, std::string_view name) {
  std::string exact(name);
  struct stat info;
  // Any entry kind counts here, symlinks not followed; a file found this way makes the later
  // O_DIRECTORY open fail.
  if (::fstatat(dir_fd, exact.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return exact;
  for (auto& entry : list_entries(dir_fd)) {
    if (equals_ignoring_ascii_case(entry, name)) return entry;
  }
  return std::nullopt;
}

UniqueFd open_folder_at(int dir_fd, const std::string& name) {
  return UniqueFd(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Opens (and with `create`, makes) the folder chain base/root/components...
UniqueFd walk_key(RegistryRoot root, std::string_view path, bool create) {
  auto base = root_path();
  auto components = split_key_path(path);
  // An empty path splits into no components, so it opens the root's own folder.
  if (!base || !components) return UniqueFd();
  if (create) {
    std::error_code ignored;
    // Errors are ignored: a base that could not be made fails at the open below.
    std::filesystem::create_directories(*base, ignored);
  }
  UniqueFd current(::open(base->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The root name is looked up like any component, so it may be stored in any case and is made
  // when missing.
  components->insert(components->begin(), std::string(root_name(root)));
  for (const auto& component : *components) {
    // A failed open, earlier or of the base, ends the walk with that invalid descriptor.
    if (!current.valid()) return current;
    auto entry = find_entry(current.get(), component);
    // If mkdirat fails, entry stays empty and the walk ends with an invalid descriptor, errno left
    // from mkdirat.
    if (!entry && create && ::mkdirat(current.get(), component.c_str(), 0700) == 0) {
      entry = component;
    }
    if (!entry) return UniqueFd();
    current = open_folder_at(current.get(), *entry);
  }
  return current;
}

std::optional<std::string> value_file_name(std::string_view name, RegistryType type) {
  // Rejecting '/' and NUL keeps the file inside the key folder: "Path" of type expand_sz becomes
  // "Path.REG_EXPAND_SZ".
  if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(name) + "." + std::string(type_name(type));
}

// Removes every file of the value `name` except `keep`.
Status remove_value_files(int key_fd, std::string_view name, std::string_view keep = {}) {
  for (const auto& entry : list_entries(key_fd)) {
    // Splitting at the last dot lets names hold dots: "a.b.REG_SZ" is value "a.b". A ".writing-"
    // temporary differs in name part, so it is skipped.
    std::size_t dot = entry.rfind('.');
    if (dot == std::string::npos || entry == keep || !parse_type(entry.substr(dot + 1)) ||
        !equals_ignoring_ascii_case(std::string_view(entry).substr(0, dot), name)) {
      continue;
    }
    // Stops at the first failed unlink, with earlier files already removed.
    if (::unlinkat(key_fd, entry.c_str(), 0) != 0) return errno_error("delete " + entry);
  }
  return {};
}

}  // namespace

std::optional<std::string> root_path() {
  // WINREG_DIR is taken as given, even relative; XDG_CONFIG_HOME only when absolute.
  if (const char* dir = std::getenv("WINREG_DIR"); dir != nullptr && dir[0] != '\0') {
    return std::string(dir);
  }
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
    return std::string(config) + "/winreg";
  }
  if (auto home = home_folder()) return *home + "/.config/winreg";
  return std::nullopt;
}

std::string_view root_name(RegistryRoot root) {
  return root == RegistryRoot::local_machine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

std::optional<RegistryRoot> parse_root(std::string_view name) {
  if (equals_ignoring_ascii_case(name, "HKEY_LOCAL_MACHINE") ||
      equals_ignoring_ascii_case(name, "HKLM")) {
    return RegistryRoot::local_machine;
  }
  if (equals_ignoring_ascii_case(name, "HKEY_CURRENT_USER") ||
      equals_ignoring_ascii_case(name, "HKCU")) {
    return RegistryRoot::current_user;
  }
  return std::nullopt;
}

std::string_view type_name(RegistryType type) {
  for (const auto& [candidate, name] : kTypeNames) {
    if (candidate == type) return name;
  }
  // A type missing from the table is named as REG_NONE.
  return "REG_NONE";
}

std::optional<RegistryType> parse_type(std::string_view name) {
  for (const auto& [type, candidate] : kTypeNames) {
    // Exact, case-sensitive, so "x.reg_sz" is not a value file.
    if (candidate == name) return type;
  }
  return std::nullopt;
}

// "Software\Vendor" gives {"Software", "Vendor"} and "" gives none. "a\\b" (empty component) and
// "a\" give nothing, and rejecting ".", ".." and '/' keeps each component one folder below its
// parent.
std::optional<std::vector<std::string>> split_key_path(std::string_view path) {
  std::vector<std::string> components;
  while (!path.empty()) {
    std::size_t cut = path.find('\\');
    std::string_view component = path.substr(0, cut);
    if (component.empty() || component == "." || component == ".." ||
        component.find('/') != std::string_view::npos ||
        component.find('\0') != std::string_view::npos) {
      return std::nullopt;
    }
    components.emplace_back(component);
    if (cut == std::string_view::npos) break;
    path.remove_prefix(cut + 1);
    if (path.empty()) return std::nullopt;  // a trailing '\'
  }
  return components;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Only A to Z are folded; all other bytes must be equal.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower_ascii(x) == lower_ascii(y);
         });
}

UniqueFd open_key(RegistryRoot root, std::string_view path) { return walk_key(root, path, false); }

std::optional<ValueFile> find_value(int key_fd, std::string_view name) {
  // Returns the first entry in sorted order whose suffix is a known type and whose name part
  // matches.
  for (auto& entry : list_entries(key_fd)) {
    std::size_t dot = entry.rfind('.');
    if (dot == std::string::npos) continue;
    auto type = parse_type(std::string_view(entry).substr(dot + 1));
    if (type && equals_ignoring_ascii_case(std::string_view(entry).substr(0, dot), name)) {
      return ValueFile{entry, *type};
    }
  }
  return std::nullopt;
}

Status write_value(RegistryRoot root, std::string_view path, std::string_view name,
                   const RegistryValue& value) {
  auto file_name = value_file_name(name, value.type);
  if (!file_name) return error("invalid value name");
  UniqueFd key = walk_key(root, path, true);
  if (!key.valid()) return errno_error("open key");
  // Write beside, then rename, then drop the value's other types: a reader
  // never sees a half-written value, nor none at all.
  std::string temp_name = ".writing-" + *file_name;
  // O_TRUNC means a leftover temporary from an earlier write is overwritten, not appended to;
  // O_NOFOLLOW refuses a symlink in its place.
  UniqueFd file(::openat(key.get(), temp_name.c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file.valid()) return errno_error("create " + *file_name);
  if (!write_all(file.get(), value.data)) return errno_error("write " + *file_name);
  file.reset();
  if (::renameat(key.get(), temp_name.c_str(), key.get(), file_name->c_str()) != 0) {
    return errno_error("rename " + *file_name);
  }
  // Writing "Path.REG_SZ" removes "Path.REG_DWORD" and "path.REG_SZ", since only the exact new
  // file name is kept.
  return remove_value_files(key.get(), name, *file_name);
}

Status delete_value(RegistryRoot root, std::string_view path, std::string_view name) {
  UniqueFd key = open_key(root, path);
  if (!key.valid()) return error("key not found");
  // A missing value is reported, rather than succeeding with nothing removed.
  if (!find_value(key.get(), name)) return error("value not found");
  return remove_value_files(key.get(), name);
}

Status delete_key(RegistryRoot root, std::string_view path) {
  auto base = root_path();
  auto components = split_key_path(path);
  // An empty path would name the root's own folder, so it is refused.
  if (!base || !components || components->empty()) return error("invalid key path");
  // Resolve each component's stored spelling, then remove the folder tree.
  std::filesystem::path folder = *base;
  UniqueFd current(::open(base->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  components->insert(components->begin(), std::string(root_name(root)));
  for (const auto& component : *components) {
    // The path is built from stored spellings: "software\x" may resolve to "Software/X", which
    // remove_all then needs on disk.
    auto entry = current.valid() ? find_entry(current.get(), component) : std::nullopt;
    if (!entry) return error("key not found");
    folder /= *entry;
    current = open_folder_at(current.get(), *entry);
  }
  std::error_code failure;
  // Removes the key folder with all its subkeys and values.
  std::filesystem::remove_all(folder, failure);
  if (failure) return error("delete key: " + failure.message());
  return {};
}

}  // namespace os::registry_folder
