#include "app/plain.hpp"

#include "app/download.hpp"
#include "app/outcome.hpp"
#include "app/work_dir.hpp"
#include "platform/os.hpp"

namespace setup {
namespace {

// Starts the saved setup with the arguments unchanged and waits for it.
int run_setup_file(const DownloadedSetup& setup_file, const std::vector<std::string>& arguments) {
  auto setup = os::Process::start(setup_file.program, setup_file.path, arguments);
  if (!setup) return 1;
  auto code = setup->wait();
  return code ? plain_exit_code(code.value()) : 1;
}

// The exit code of the download and the setup's run. The saved setup is held
// only meanwhile: a file system that hides a removed file while it is open
// would keep the folder from going.
int download_and_run(const std::vector<std::string>& arguments, bool silent,
                     const Settings& settings, WorkFolder& work) {
  auto downloaded = download_setup(nullptr, settings, work);
  if (downloaded) return run_setup_file(downloaded.value(), arguments);
  (void)install_failed(downloaded.error());
  if (!silent) {
    os::show_error_message(std::string(PRODUCT_SETUP_CAPTION),
                           plain_failure_message(downloaded.error(), settings.web_domain));
  }
  return 1;
}

}  // namespace

int plain_exit_code(std::int32_t setup_code) {
  if (setup_code < 0 || setup_code >= 255) return 255;
  return setup_code;
}

std::string plain_failure_message(std::string_view error, std::string_view web_domain) {
  if (error.starts_with("download:")) {
    return "Couldn\u2019t download Orvanta Client. Check your internet connection and try again.";
  }
  return "Couldn\u2019t install Orvanta Client. Download Setup again from " +
         std::string(web_domain) + ".";
}

int run_plain_installer(const std::vector<std::string>& arguments, bool silent,
                        const Settings& settings) {
  WorkFolder work;
  // Ended from outside (an interrupt, a logout, a termination request), the
  // run still takes its folder, the whole setup in it, away; a setup that
  // runs is left to itself. Without a thread for that, the signals end it as
  // before.
  auto ending = os::EndingSignals::watch([&work] { work.remove_now(); });
  int code = download_and_run(arguments, silent, settings, work);
  work.remove_now();
  return code;
}

}  // namespace setup
