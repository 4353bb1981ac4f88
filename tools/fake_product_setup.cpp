// fake-product-setup: a stand-in for the product's own setup, for the tests
// and the demo. It takes "/S", "/UPDATE" and "/D=<folder>" (last), writes the
// product's main binary (a tiny launcher script) into the folder in growing
// steps, writes the product's Uninstall key, creates the desktop shortcut
// when it installs the product as a product's setup does (the program
// removes it after a fresh install when the user chose none; an update
// leaves the desktop as it is), and exits with a chosen code.
//
// Its behaviour is set through the environment, which the program that starts
// it passes on:
//   FAKE_SETUP_RECORD      file to write the received arguments to, one per line
//   FAKE_SETUP_EXIT        exit code (default 0)
//   FAKE_SETUP_BINARY      main binary's file name (default orvanta-launcher.exe)
//   FAKE_SETUP_MAIN_BINARY_NAME   MainBinaryName to register ("-" for none;
//                          default the binary's name)
//   FAKE_SETUP_VERSION     DisplayVersion (default 1.0.0)
//   FAKE_SETUP_SIZE        final size of the main binary in bytes (default 200000)
//   FAKE_SETUP_STEPS       steps in which it grows (default 10)
//   FAKE_SETUP_SECONDS     time those steps take in all (default 1)
//   FAKE_SETUP_SHORTCUT    "1": create the desktop shortcut with /UPDATE too
//   FAKE_SETUP_NO_BINARY   "1": write no main binary
//   FAKE_SETUP_SIGNAL      end by raising this signal instead of exiting
//   FAKE_SETUP_HOLD        file whose appearance lets it end; until then (at
//                          most five minutes, longer than a test waits for a
//                          step on a busy machine) it waits with its work done
//   FAKE_SETUP_DESCRIPTORS file to write the descriptors it was started with
//                          to, one number per line
//   FAKE_SETUP_SELF        file to write its own program's path and its
//                          process name (the kernel's comm) to, one a line
// and the launcher it installs records where it was started in
// FAKE_LAUNCHER_RECORD, when that is set.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/registry_folder.hpp"
#include "tools/registry_data.hpp"

namespace {

constexpr std::string_view kUninstallKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orvanta Client";

std::string setting(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

long number(const char* name, long fallback) {
  return std::strtol(setting(name, std::to_string(fallback)).c_str(), nullptr, 10);
}

// With FAKE_LAUNCHER_RECORD set, a start is also recorded there: the folder
// the launcher was started in.
std::string launcher_script(const std::filesystem::path& folder) {
  return "#!/bin/sh\n"
         "[ -n \"$FAKE_LAUNCHER_RECORD\" ] && pwd >> \"$FAKE_LAUNCHER_RECORD\"\n"
         "echo \"Orvanta Client is installed in " +
         folder.string() + " and would start now.\"\n";
}

// Writes the main binary in steps, so that its size grows while we run.
void write_main_binary(const std::filesystem::path& path, std::size_t size, long steps,
                       std::chrono::milliseconds total) {
  std::string content = launcher_script(path.parent_path());
  std::string filler = "# " + std::string(76, '.') + "\n";
  while (content.size() < size) content += filler;
  content.resize(std::max(size, launcher_script(path.parent_path()).size()));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  steps = std::max(1L, steps);
  for (long step = 1; step <= steps; ++step) {
    std::size_t end = content.size() * step / steps, begin = content.size() * (step - 1) / steps;
    out.write(content.data() + begin, static_cast<std::streamsize>(end - begin));
    out.flush();
    std::this_thread::sleep_for(total / steps);
  }
  out.close();
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                std::filesystem::perms::others_exec);
}

void register_text(const std::string& name, const std::string& text) {
  auto bytes = registry_data::encode(os::RegistryType::sz, {text});
  auto written = os::registry_folder::write_value(os::RegistryRoot::current_user, kUninstallKey,
                                                  name, {os::RegistryType::sz, bytes.value()});
  if (!written) std::cerr << "fake-product-setup: registry: " << written.error() << "\n";
}

// Keeps the setup running until the test lets it go.
void hold_until(const std::filesystem::path& release) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (!std::filesystem::exists(release) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void create_shortcut() {
  auto desktop = os::known_folder(os::KnownFolder::desktop);
  if (!desktop) return;
  std::filesystem::create_directories(*desktop);
  std::ofstream(*desktop + "/Orvanta Client.lnk") << "[shortcut to Orvanta Client]\n";
}

// The descriptors open now, leaving out the one that lists them.
std::vector<int> open_descriptors() {
  std::vector<int> descriptors;
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return descriptors;
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] == '.') continue;
    int descriptor = std::atoi(entry->d_name);
    if (descriptor != ::dirfd(listing)) descriptors.push_back(descriptor);
  }
  ::closedir(listing);
  std::sort(descriptors.begin(), descriptors.end());
  return descriptors;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> inherited = open_descriptors();  // before anything of ours is opened
  if (auto record = setting("FAKE_SETUP_DESCRIPTORS", ""); !record.empty()) {
    std::ofstream out(record);
    for (int descriptor : inherited) out << descriptor << "\n";
  }
  if (auto record = setting("FAKE_SETUP_SELF", ""); !record.empty()) {
    std::error_code unreadable;
    std::string comm;
    std::getline(std::ifstream("/proc/self/comm"), comm);
    std::ofstream(record) << std::filesystem::read_symlink("/proc/self/exe", unreadable).string()
                          << "\n"
                          << comm << "\n";
  }
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (auto record = setting("FAKE_SETUP_RECORD", ""); !record.empty()) {
    std::ofstream out(record);
    for (const auto& argument : arguments) out << argument << "\n";
  }
  std::filesystem::path folder = setting("XDG_DATA_HOME", "/tmp") + "/Orvanta Client";
  if (!arguments.empty() && arguments.back().starts_with("/D=")) {
    folder = arguments.back().substr(3);
  }
  std::string binary = setting("FAKE_SETUP_BINARY", "orvanta-launcher.exe");
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) {
    std::cerr << "fake-product-setup: cannot create " << folder << ": " << made.message() << "\n";
    return 5;
  }
  if (setting("FAKE_SETUP_NO_BINARY", "") != "1") {
    write_main_binary(folder / binary, static_cast<std::size_t>(number("FAKE_SETUP_SIZE", 200000)),
                      number("FAKE_SETUP_STEPS", 10),
                      std::chrono::milliseconds(number("FAKE_SETUP_SECONDS", 1) * 1000));
  }
  register_text("InstallLocation", folder.string());
  if (auto name = setting("FAKE_SETUP_MAIN_BINARY_NAME", binary); name != "-") {
    register_text("MainBinaryName", name);
  }
  register_text("DisplayVersion", setting("FAKE_SETUP_VERSION", "1.0.0"));
  bool update = std::find(arguments.begin(), arguments.end(), "/UPDATE") != arguments.end();
  if (!update || setting("FAKE_SETUP_SHORTCUT", "") == "1") create_shortcut();
  if (auto release = setting("FAKE_SETUP_HOLD", ""); !release.empty()) hold_until(release);
  if (long signal = number("FAKE_SETUP_SIGNAL", 0); signal > 0) ::raise(static_cast<int>(signal));
  return static_cast<int>(number("FAKE_SETUP_EXIT", 0));
}
