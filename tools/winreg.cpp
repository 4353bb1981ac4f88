// winreg: reads and writes values in the registry folder, for the tests, the
// stand-in product setup and users; USAGE below (winreg --help) lists its
// commands.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "platform/linux/registry_folder.hpp"
#include "tools/registry_data.hpp"

namespace reg = os::registry_folder;

namespace {

// A key as given on the command line: its root and the backslash-separated path under it.
struct KeyName {
  os::RegistryRoot root;
  std::string path;
};

std::optional<KeyName> parse_key(const std::string& text) {
  // Splits at the first backslash: HKCU\Software\Foo gives root text HKCU and path Software\Foo,
  // and a bare root gives an empty path.
  std::size_t cut = text.find('\\');
  auto root = reg::parse_root(text.substr(0, cut));
  if (!root) return std::nullopt;
  return KeyName{*root, cut == std::string::npos ? "" : text.substr(cut + 1)};
}

// Reports the error on stderr and yields exit status 1, so callers can return it directly.
int fail(const std::string& message) {
  std::cerr << "winreg: " << message << "\n";
  return 1;
}

constexpr const char* USAGE =
    "usage: winreg set KEY NAME TYPE [DATA...]  write a value: REG_SZ and REG_EXPAND_SZ take one\n"
    "                                           text, REG_MULTI_SZ one text per DATA, REG_DWORD\n"
    "                                           and REG_QWORD a decimal or 0x number, REG_BINARY\n"
    "                                           and REG_NONE hex bytes\n"
    "       winreg set-raw KEY NAME TYPE HEX    write the exact stored bytes, given as hex\n"
    "       winreg get KEY NAME                 print the type, a tab, and the data\n"
    "       winreg get-raw KEY NAME             print the type, a tab, and the bytes as hex\n"
    "       winreg delete KEY NAME              delete a value\n"
    "       winreg delete-key KEY               delete a key with everything in it\n"
    "KEY is ROOT\\path\\to\\key, ROOT one of HKEY_CURRENT_USER (HKCU) and\n"
    "HKEY_LOCAL_MACHINE (HKLM). The registry folder is $WINREG_DIR, else\n"
    "${XDG_CONFIG_HOME:-$HOME/.config}/winreg.\n";

// Unlike --help, which prints USAGE to stdout with status 0, a misuse prints it to stderr with
// status 1.
int usage() {
  std::cerr << USAGE;
  return 1;
}

// A missing key and a missing value give different messages but the same status 1. Raw prints the
// stored bytes as hex, and otherwise describe renders them.
int read_value(const KeyName& key, const std::string& name, bool raw) {
  auto opened = os::RegistryKey::open(key.root, key.path);
  if (!opened) return fail("key not found");
  auto value = opened->read(name);
  if (!value) return fail("value not found");
  std::cout << reg::type_name(value->type) << "\t"
            << (raw ? registry_data::to_hex(value->data) : registry_data::describe(*value)) << "\n";
  return 0;
}

// args still holds KEY at 0, then NAME, TYPE and the data, and main makes sure it has at least
// three items.
int write_value(const KeyName& key, const std::vector<std::string>& args, bool raw) {
  auto type = reg::parse_type(args[2]);
  if (!type) return fail("unknown type " + args[2]);
  std::vector<std::string> data(args.begin() + 3, args.end());
  // In raw mode the type is only recorded: the bytes come straight from the hex, with no NUL or
  // width added, so REG_DWORD with 0a00 stores two bytes.
  auto bytes = raw ? registry_data::from_hex(data) : registry_data::encode(*type, data);
  if (!bytes) return fail(bytes.error());
  auto written = reg::write_value(key.root, key.path, args[1], {*type, bytes.value()});
  return written ? 0 : fail(written.error());
}

}  // namespace

int main(int argc, char** argv) {
  // The program name is dropped, and --help or -h counts only when it is the sole argument.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << USAGE;
    return 0;
  }
  if (args.size() < 2) return usage();
  std::string command = args[0];
  // With the command removed, args[0] is the key. It is parsed before dispatch, so a bad root is
  // reported even for an unknown command.
  args.erase(args.begin());
  auto key = parse_key(args[0]);
  if (!key) return fail("unknown root key in " + args[0]);

  // set needs at least a key, a name and a type. encode then checks the data count for each type,
  // so REG_SZ with no data fails there.
  if ((command == "set" || command == "set-raw") && args.size() >= 3) {
    return write_value(*key, args, command == "set-raw");
  }
  if ((command == "get" || command == "get-raw") && args.size() == 2) {
    return read_value(*key, args[1], command == "get-raw");
  }
  if (command == "delete" && args.size() == 2) {
    auto deleted = reg::delete_value(key->root, key->path, args[1]);
    return deleted ? 0 : fail(deleted.error());
  }
  if (command == "delete-key" && args.size() == 1) {
    auto deleted = reg::delete_key(key->root, key->path);
    return deleted ? 0 : fail(deleted.error());
  }
  // An unknown command or a wrong argument count falls through to usage.
  return usage();
}
