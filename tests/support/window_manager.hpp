// A real window manager on a test's display, as a desktop runs one: openbox
// (no compositor) or xfwm4 (with its compositor, and a D-Bus session of its
// own for its settings). Its settings and cache stay in a folder of the
// test's; it is gone, with every process it started, with the object.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "process_group.hpp"

namespace testing_support {

class WindowManager {
 public:
  enum class Kind { openbox, xfwm4 };
  // Started, and running once it has taken the screen (and, for xfwm4,
  // begun compositing); throws when it has not within 20 s.
  WindowManager(Kind kind, const std::string& display, const std::filesystem::path& home);
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  static const char* name(Kind kind);

 private:
  std::optional<ProcessGroup> process_;
};

}  // namespace testing_support
