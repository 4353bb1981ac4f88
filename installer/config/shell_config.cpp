#include "config/shell_config.hpp"

#include <algorithm>
#include <span>

#include "app/build_settings.hpp"

// Generated from icons/icon.ico when the program is built.
std::span<const std::uint8_t> default_window_icon_rgba();

namespace setup {
namespace {

constexpr std::uint32_t ICON_SIZE = 32;

// The page may reach the shell's bridge and nothing else; everything it
// loads comes from its own origin.
shell::ContentSecurityPolicy content_security_policy() {
  shell::ContentSecurityPolicy policy;
  policy.emplace("frame-ancestors", "'none'");
  policy.emplace("connect-src", shell::IPC_SOURCES);
  policy.emplace("base-uri", "'self'");
  policy.emplace("default-src", "'self'");
  policy.emplace("form-action", "'none'");
  policy.emplace("img-src", "'self' data:");
  policy.emplace("object-src", "'none'");
  policy.emplace("style-src", "'self'");
  policy.emplace("script-src", "'self'");
  policy.emplace("font-src", "'self'");
  return policy;
}

// The default sets of the application and window modules, and start
// dragging for the page's drag strip; none of the dialog facility's.
std::vector<shell::Grant> grants() {
  std::vector<std::string_view> commands;
  for (const shell::BuiltinModule& module : shell::builtin_catalogue()) {
    if (module.name == "app" || module.name == "window") {
      commands.insert(commands.end(), module.default_set.begin(), module.default_set.end());
    }
  }
  commands.push_back("window.start_dragging");
  std::vector<shell::Grant> list;
  for (std::string_view command : commands) {
    list.push_back(shell::Grant{std::string(command), {std::string(MAIN_WINDOW)}, {}, true});
  }
  return list;
}

}  // namespace

shell::ShellConfig shell_config() {
  shell::ShellConfig config;
  config.product_name = APP_NAME;
  config.version = APP_VERSION;
  config.identifier = build::app_identifier();
  config.package = {std::string(APP_NAME), PACKAGE_VERSION, "", std::string(APP_NAME),
                    std::string(PACKAGE_NAME)};
  config.csp = content_security_policy();
  config.csp_modification = true;
  config.global_shell_object = true;
  config.grants = grants();
  config.default_window_icon = {ICON_SIZE, ICON_SIZE, default_window_icon_rgba()};
  config.global_scripts = {shell::bridge_script(), shell::dialog_script()};
  config.assets = &page_assets();
  return config;
}

shell::ShellConfig shell_config_thread() { return shell_config(); }

}  // namespace setup
