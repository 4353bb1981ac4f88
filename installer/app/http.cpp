#include "app/http.hpp"

#include <curl/curl.h>

#include <algorithm>

#include "app/http_text.hpp"
#include "app/proxy.hpp"
#include "app/response_head.hpp"
#include "app/text.hpp"
#include "platform/os.hpp"

namespace setup {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

// Keeps libcurl's global state alive for as long as a client exists.
struct CurlLibrary {
  CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  ~CurlLibrary() {
    if (code == CURLE_OK) curl_global_cleanup();
  }
};

// One request in flight: what the callbacks learn and decide.
struct Transfer {
  Transfer(const ResponseHandler& handler, std::string url)
      : handler(handler), head(std::move(url)) {}
  const ResponseHandler& handler;
  ResponseHead head;
  bool stopped = false;  // the handler stopped the body
  Clock::time_point last_data;

  bool accepted() const { return head.verdict() == ResponseHead::Verdict::final; }
};

// libcurl calls back through C: an exception here is fatal (noexcept) rather
// than unwinding through its frames.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& transfer = *static_cast<Transfer*>(user);
  bool was_accepted = transfer.accepted();
  auto verdict = transfer.head.read_line(std::string_view(data, size * count));
  if (verdict == ResponseHead::Verdict::reading || was_accepted) return size * count;
  if (verdict != ResponseHead::Verdict::final) {
    // A redirect's or a refusal's body is not ours to read, nor to wait for.
    return 0;
  }
  transfer.last_data = Clock::now();
  if (transfer.handler.on_accepted) transfer.handler.on_accepted();
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& transfer = *static_cast<Transfer*>(user);
  std::size_t length = size * count;
  if (!transfer.accepted()) return length;  // bodies of interim answers
  transfer.last_data = Clock::now();
  if (!transfer.handler.on_chunk(std::string_view(data, length))) {
    transfer.stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

// The address, a redirect's target and the reason phrase are the server's:
// whatever they hold, the failure stays one line.
Error served_text_error(const std::string& text) { return error(one_line(text)); }

}  // namespace

struct HttpClient::State {
  CurlLibrary library;
  MultiHandle multi;
  milliseconds connect_limit;
  milliseconds read_limit;
  ProxyChoice https_proxy;
  ProxyChoice http_proxy;
  os::TlsTrust trust;

  Result<EasyHandle> make_request(Transfer& transfer, char* error_buffer) const;
  void set_trust(CURL* easy) const;
  Status run(CURL* easy, Transfer& transfer, Clock::time_point sent,
             std::optional<milliseconds> total_limit, const char* error_buffer);
  // One request of a GET: the address of the redirect to follow, "" when
  // the response is the final one.
  Result<std::string> hop(const std::string& hop_url, Clock::time_point sent,
                          std::optional<milliseconds> total_limit, const ResponseHandler& handler);
};

Result<EasyHandle> HttpClient::State::make_request(Transfer& transfer, char* error_buffer) const {
  const std::string& url = transfer.head.hop_url();
  EasyHandle easy(curl_easy_init());
  if (!easy) return error("cannot create a request (" + url + ")");
  CURL* e = easy.get();
  // Chosen for each request, redirects included, from its own address.
  const ProxyChoice& proxy = url.starts_with("http://") ? http_proxy : https_proxy;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, USER_AGENT.data());
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed by get(): libcurl would keep the first address's proxy.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_limit.count()));
  curl_easy_setopt(e, CURLOPT_PROXY, proxy.proxy.c_str());
  curl_easy_setopt(e, CURLOPT_NOPROXY, proxy.no_proxy.c_str());
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024);
  set_trust(e);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  return easy;
}

// The certificates that the system adds to its trust serve an https://
// proxy as they serve the servers.
void HttpClient::State::set_trust(CURL* easy) const {
  if (trust.ca_file) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, trust.ca_file->c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, trust.ca_file->c_str());
  }
  if (trust.ca_dir) {
    curl_easy_setopt(easy, CURLOPT_CAPATH, trust.ca_dir->c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY_CAPATH, trust.ca_dir->c_str());
  }
}

// Drives one transfer to its end, enforcing the read limit (until the final
// head, then between pieces of the body) and the optional total limit.
Status HttpClient::State::run(CURL* easy, Transfer& transfer, Clock::time_point sent,
                              std::optional<milliseconds> total_limit, const char* error_buffer) {
  const std::string& url = transfer.head.hop_url();
  for (;;) {
    int running = 0;
    curl_multi_perform(multi.get(), &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg != CURLMSG_DONE || message->easy_handle != easy) continue;
      CURLcode code = message->data.result;
      if (code != CURLE_OK) return error(curl_text(code, error_buffer, url));
      return {};
    }
    auto now = Clock::now();
    auto read_deadline = (transfer.accepted() ? transfer.last_data : sent) + read_limit;
    if (now >= read_deadline) {
      return error(std::string(transfer.accepted() ? "timed out reading the response body"
                                                   : "timed out waiting for the response") +
                   " (" + url + ")");
    }
    auto deadline = read_deadline;
    if (total_limit) {
      if (now >= sent + *total_limit) return error("request timed out (" + url + ")");
      deadline = std::min(deadline, sent + *total_limit);
    }
    auto wait = std::chrono::duration_cast<milliseconds>(deadline - now) + milliseconds(1);
    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::min<long>(wait.count(), 1000)),
                    nullptr);
  }
}

HttpClient::HttpClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<std::string> HttpClient::State::hop(const std::string& hop_url, Clock::time_point sent,
                                           std::optional<milliseconds> total_limit,
                                           const ResponseHandler& handler) {
  Transfer transfer(handler, hop_url);
  char error_buffer[CURL_ERROR_SIZE] = {};
  auto request = make_request(transfer, error_buffer);
  if (!request) return request.failure();
  CURL* easy = request->get();
  curl_multi_add_handle(multi.get(), easy);
  Status ended = run(easy, transfer, sent, total_limit, error_buffer);
  curl_multi_remove_handle(multi.get(), easy);
  if (transfer.stopped) return std::string();  // the handler knows why
  return transfer.head.outcome(ended);
}

// Follows every 3xx that names a target, as libcurl would, up to
// MAX_REDIRECTS; the read timer and the total limit run across them all.
Status HttpClient::get(const std::string& url, std::optional<milliseconds> total_limit,
                       const ResponseHandler& handler) {
  const auto sent = Clock::now();
  std::string hop_url = url;
  for (long redirects = 0;; ++redirects) {
    auto next = state_->hop(hop_url, sent, total_limit, handler);
    if (!next) return served_text_error(next.error());
    if (next->empty()) return {};
    if (redirects == MAX_REDIRECTS) {
      std::string detail = "Maximum (" + std::to_string(MAX_REDIRECTS) + ") redirects followed";
      return served_text_error(curl_text(CURLE_TOO_MANY_REDIRECTS, detail, hop_url));
    }
    hop_url = std::move(next).value();
  }
}

Result<HttpClient> http_client(const Settings& settings) {
  auto state = std::make_unique<HttpClient::State>();
  if (state->library.code != CURLE_OK) return error(curl_easy_strerror(state->library.code));
  state->multi.reset(curl_multi_init());
  if (!state->multi) return error("cannot create the HTTP client");
  state->connect_limit = settings.connect_limit;
  state->read_limit = settings.read_limit;
  auto environment = read_proxy_environment();
  auto internet_settings = read_internet_settings();
  state->https_proxy = choose_proxy("https", environment, internet_settings);
  state->http_proxy = choose_proxy("http", environment, internet_settings);
  state->trust = os::tls_trust();
  return HttpClient(std::move(state));
}

}  // namespace setup
