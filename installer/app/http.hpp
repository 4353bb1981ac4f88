// The HTTP client: GET requests over HTTP/1.1 and TLS with the program's user
// agent, its connect and read limits, the system's proxy and trust. Each
// operation builds its own client; requests of one client share connections.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/settings.hpp"
#include "platform/result.hpp"

namespace setup {

inline constexpr std::string_view USER_AGENT = "ZuvidevOrodevSetup/1.0.0";
inline constexpr long MAX_REDIRECTS = 10;

// What a caller does with one response.
struct ResponseHandler {
  // The final response's head is in and its status accepted.
  std::function<void()> on_accepted;
  // One piece of the body; false stops reading (the handler knows why).
  std::function<bool(std::string_view chunk)> on_chunk;
};

class HttpClient {
 public:
  struct State;
  explicit HttpClient(std::unique_ptr<State> state);
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // Sends a GET, follows its redirects (each hop with the proxy of its own
  // address) and delivers the final response to the handler. A status from
  // 400 to 599 fails before the body is read. Failures are the client's
  // one-line text, ending with the address of the request that failed; a
  // handler that stops reading is success.
  Status get(const std::string& url, std::optional<std::chrono::milliseconds> total_limit,
             const ResponseHandler& handler);

 private:
  std::unique_ptr<State> state_;
};

// A new client with the settings' limits; reads the proxy settings now.
Result<HttpClient> http_client(const Settings& settings);

}  // namespace setup
