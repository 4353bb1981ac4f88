/*
 * Builds the manifest's address with a time query, fetches it through the caller's HTTP client,
 * and collects the body in memory up to MAX_SETUP_JSON_SIZE before the parser reads it against the
 * download base.
 */
#include "app/fetch.hpp"

#include "app/log.hpp"
#include "platform/os.hpp"

namespace setup {

std::string setup_json_address(std::string_view download_base, std::uint64_t unix_seconds) {
  return std::string(download_base) + "launcher/" + std::string(RELEASE_CHANNEL) +
         "/setup.json?t=" + std::to_string(unix_seconds);
}

Result<Pointer> fetch_setup_json(HttpClient& client,
                                 std::optional<std::chrono::milliseconds> total_limit,
                                 const Settings& settings) {
  std::string address = setup_json_address(settings.download_base, unix_seconds(os::system_now()));
  std::string body;
  bool too_long = false;
  ResponseHandler collect{nullptr, [&](std::string_view chunk) {
                            // Comparing the chunk with the room left, rather than adding sizes,
                            // cannot overflow, and body never grows past the limit; with 1048000
                            // bytes held, a 600-byte chunk exceeds the 576 left and stops the
                            // read.
                            too_long = chunk.size() > MAX_SETUP_JSON_SIZE - body.size();
                            if (!too_long) body.append(chunk);
                            return !too_long;
                          }};
  auto sent = client.get(address, total_limit, collect);
  // Checked before `sent`: a handler that stops reading counts as success in get(), so `sent`
  // alone would hide the overrun.
  if (too_long) {
    return error("download: setup.json longer than " + std::to_string(MAX_SETUP_JSON_SIZE) +
                 " bytes");
  }
  if (!sent) return error("download: " + sent.error());
  return parse_setup_json(body, settings.download_base);
}

}  // namespace setup
