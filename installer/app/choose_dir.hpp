// The page's `choose_dir` command: the folder picker over window "main", the
// folder to install into, and a test that the program can create and write it.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace setup {

inline constexpr std::string_view PROBE_FILE = ".orvanta-setup-probe";
// Where the picker starts when the default folder has no parent.
inline constexpr std::string_view FALLBACK_START_FOLDER = "/";

// None: cancelled, no window "main", or no path. Else exactly one of the two.
struct ChooseDirReply {
  std::optional<std::string> dir;
  std::optional<std::string> error;  // "not writable"
};
using ChooseDirAnswer = std::optional<ChooseDirReply>;

ChooseDirAnswer choose_dir(shell::AppHandle app);

// The picked folder itself when its last name is PRODUCT (ASCII case folded),
// else the picked folder with PRODUCT appended.
std::string target_folder(std::string_view picked);

// Creates the folder if needed, writes and deletes the probe file in it, and
// removes again a folder that it had to create.
ChooseDirReply test_folder(const std::string& target);

// null, {"dir":..} or {"error":"not writable"}
nlohmann::ordered_json choose_dir_json(const ChooseDirAnswer& answer);

}  // namespace setup
