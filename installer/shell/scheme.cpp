// The two custom schemes of every web view: "app:" serves the asset store as
// the page origin, "ipc:" takes the bridge's calls. Both answer on the main
// thread, where WebKit asks.

#include "shell/internal.hpp"

namespace shell::detail {
namespace {

// .data() is passed to WebKit as a C string; these views of literals end in a null character.
constexpr std::string_view PAGE_SCHEME = "app";
constexpr std::string_view IPC_SCHEME = "ipc";

struct ContentType {
  std::string_view extension;
  const char* type;
};
constexpr ContentType CONTENT_TYPES[] = {
    {".html", "text/html"},        {".css", "text/css"},      {".js", "text/javascript"},
    {".json", "application/json"}, {".ttf", "font/ttf"},      {".woff2", "font/woff2"},
    {".txt", "text/plain"},        {".svg", "image/svg+xml"}, {".png", "image/png"},
    {".ico", "image/x-icon"},
};

// The first suffix that matches wins; for example, "/app.js" gives text/javascript, and
// "/data.bin" gives application/octet-stream.
const char* content_type(std::string_view key) {
  for (const ContentType& entry : CONTENT_TYPES) {
    if (key.ends_with(entry.extension)) return entry.type;
  }
  return "application/octet-stream";
}

// The body moves into a heap string that the GBytes owns and frees through its callback when its
// last reference goes, so the stream may outlive this function. The three unrefs at the end drop
// only this function's own references.
void respond(WebKitURISchemeRequest* request, guint status, std::string body, const char* type,
             std::initializer_list<std::pair<const char*, std::string>> headers) {
  auto* bytes = new std::string(std::move(body));
  GBytes* data = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(), [](gpointer text) { delete static_cast<std::string*>(text); },
      bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* fields = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers)
    soup_message_headers_append(fields, name, value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, fields);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

void serve_asset(WebKitURISchemeRequest* request, AppState& app) {
  AssetResponse answer = asset_response(app.config, webkit_uri_scheme_request_get_path(request));
  // Only HTML answers carry a policy, so only they get the header.
  if (answer.policy) {
    respond(request, answer.status, std::move(answer.body), answer.content_type.c_str(),
            {{"Content-Security-Policy", *answer.policy}});
  } else {
    respond(request, answer.status, std::move(answer.body), answer.content_type.c_str(), {});
  }
}

// Reads in 16 KiB chunks until a read returns 0 at the end or -1 on failure; after a failure the
// text read so far is returned. A request without a body gives empty text.
std::string request_body(WebKitURISchemeRequest* request) {
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (body == nullptr) return {};
  std::string text;
  char buffer[16384];
  gssize count;
  while ((count = g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr)) > 0) {
    text.append(buffer, static_cast<std::size_t>(count));
  }
  g_object_unref(body);
  return text;
}

bool from_page_origin(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  // Only an exact match of the Origin header counts; no headers or no Origin header means false.
  return origin != nullptr && std::string_view(origin) == PAGE_ORIGIN;
}

// The reply goes back through the page (run_in_page), in order with the
// channels' messages.
void take_call(WebKitURISchemeRequest* request, const std::shared_ptr<AppState>& app) {
  std::optional<CallMessage> message = read_call_message(request_body(request));
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto window = view ? window_state_of(view, *app) : nullptr;
  // Only the shell's own pages reach the commands.
  bool own_page = from_page_origin(request);
  // For example, the page's own origin with a parsed message but a view that has no window gives
  // 400. The empty answer is sent before the command runs; the command's own result reaches the
  // page later through a script.
  unsigned status = !own_page ? 403 : (message && window) ? 204 : 400;
  respond(request, status, "", "text/plain",
          {{"Access-Control-Allow-Origin", std::string(PAGE_ORIGIN)}});
  if (status != 204) return;

  auto call = std::make_shared<CallState>();
  call->id = message->id;
  call->name = std::move(message->name);
  call->arguments = std::move(message->arguments);
  call->app = app;
  call->window = window;
  // The page is read now; run_in_page drops this call's reply if the window has moved on to
  // another page.
  call->page = window->page.load();
  // Status 204 requires own_page, so this is true for every call that gets here.
  call->local_origin = own_page;
  dispatch_call(std::move(call));
}

// Each registration gets its own heap context, which forget deletes when WebKit releases it.
struct SchemeContext {
  std::shared_ptr<AppState> app;
};

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  serve_asset(request, *static_cast<SchemeContext*>(data)->app);
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  take_call(request, static_cast<SchemeContext*>(data)->app);
}

void forget(gpointer data) { delete static_cast<SchemeContext*>(data); }

}  // namespace

// A key with no asset gives a default answer, and a Brotli failure gives 500 with an empty body.
// policy_for_page rewrites the body's nonce placeholders, so the header and the body must come
// from this same call.
AssetResponse asset_response(const ShellConfig& config, std::string_view key) {
  const Asset* asset = config.assets ? config.assets->find(key) : nullptr;
  if (asset == nullptr) return {};
  auto body = brotli_decode(asset->brotli);
  if (!body) return {500, "text/plain", "", std::nullopt};
  AssetResponse answer{200, content_type(key), std::move(body.value()), std::nullopt};
  if (answer.content_type == "text/html") {
    answer.policy = policy_text(policy_for_page(config, key, answer.body));
  }
  return answer;
}

void register_schemes(WebKitWebContext* context, const std::shared_ptr<AppState>& app) {
  webkit_web_context_register_uri_scheme(context, PAGE_SCHEME.data(), on_page_request,
                                         new SchemeContext{app}, forget);
  webkit_web_context_register_uri_scheme(context, IPC_SCHEME.data(), on_ipc_request,
                                         new SchemeContext{app}, forget);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Both schemes count as secure, but only ipc: accepts cross-origin requests, which the app: page
  // makes to reach it.
  webkit_security_manager_register_uri_scheme_as_secure(security, PAGE_SCHEME.data());
  webkit_security_manager_register_uri_scheme_as_secure(security, IPC_SCHEME.data());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, IPC_SCHEME.data());
}

}  // namespace shell::detail
