/*
 * Exercises the HTTP client that setup::http_client builds, against the fixture's local HTTPS
 * server, whose routes each test sets as JSON (status, reason, body, headers, redirect_to, chunks
 * with delays, hang, head_delay, content_length, hold_open). Each test builds a client from the
 * program's settings, sometimes with one limit changed, and runs fetch, which records the status,
 * the body, whether the handler's accept callback ran, and the elapsed time. The tests then
 * compare the exact error text, the requests the server logged, and the lines the test proxies
 * logged. Proxy tests first set environment variables through ScopedEnv or Internet Settings
 * values through registry_folder, and only then call make_client.
 */
#include "app/http.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <functional>

#include "http_fixture.hpp"
#include "registry_fixture.hpp"
#include "tools/registry_data.hpp"

using nlohmann::json;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// One request's outcome: accepted is set by the handler's first callback, and the tests expect it
// to stay false whenever the status is refused; took is measured on the steady clock, so changes
// to the wall clock cannot skew the timing bounds.
struct Fetched {
  Status status;
  std::string body;
  bool accepted = false;
  milliseconds took{0};
};

// With total_limit left empty, get runs with no limit over the whole exchange. The chunk callback
// appends every piece and returns true so the transfer goes on. took spans the whole get call,
// including connecting, every redirect hop and the body.
Fetched fetch(setup::HttpClient& client, const std::string& url,
              std::optional<milliseconds> total_limit = std::nullopt) {
  Fetched fetched;
  setup::ResponseHandler handler{[&] { fetched.accepted = true; },
                                 [&](std::string_view chunk) {
                                   fetched.body.append(chunk);
                                   return true;
                                 }};
  auto start = steady_clock::now();
  fetched.status = client.get(url, total_limit, handler);
  fetched.took = duration_cast<milliseconds>(steady_clock::now() - start);
  return fetched;
}

// EXPECT rather than ASSERT, because this helper returns a value; a failure still shows the error
// text in the test output.
setup::HttpClient make_client(const setup::Settings& settings) {
  auto client = setup::http_client(settings);
  EXPECT_TRUE(client) << client.error();
  return std::move(client).value();
}

// request["headers"] holds [name, value] pairs in the order sent. The name must match exactly,
// case included, and the first match wins. "<absent>" lets EXPECT_EQ print a readable value when a
// header was not sent.
std::string header(const json& request, const std::string& name) {
  for (const auto& pair : request["headers"]) {
    if (pair[0] == name) return pair[1];
  }
  return "<absent>";
}

// Adds nothing to the fixture, so every test below shares its server, certificate and
// program_limits().
class Http : public testing_support::HttpTest {};

}  // namespace

// Besides the two bodies, checks that the query string reaches the server and that no
// Accept-Encoding or Authorization header is sent.
TEST_F(Http, SendsTheProgramsHeadersOverHttp11AndReusesTheConnection) {
  server.set_routes({{"/a", {{"body", "first"}}}, {"/b", {{"body", "second"}}}});
  auto client = make_client(program_limits());
  auto a = fetch(client, server.base() + "a?t=1");
  auto b = fetch(client, server.base() + "b");
  ASSERT_TRUE(a.status) << a.status.error();
  ASSERT_TRUE(b.status) << b.status.error();
  EXPECT_EQ(a.body, "first");
  EXPECT_EQ(b.body, "second");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request["version"], "HTTP/1.1");
    EXPECT_EQ(header(request, "User-Agent"), "ZuvidevOrodevSetup/1.0.0");
    EXPECT_EQ(header(request, "Accept"), "*/*");
    EXPECT_EQ(header(request, "Accept-Encoding"), "<absent>");
    EXPECT_EQ(header(request, "Authorization"), "<absent>");
  }
  EXPECT_EQ(requests[0]["path"], "/a?t=1");
  // Equal client ports on both logged requests show that the second request reused the first one's
  // TCP connection.
  EXPECT_EQ(requests[0]["client_port"], requests[1]["client_port"]) << "not one connection";
}

// 4xx responses give "client error" and 5xx give "server error", each followed by the code, the
// reason and the requested address. A refused response must leave body empty and accepted false,
// so its body never reaches the handler. A 204 counts as success with an empty body.
TEST_F(Http, RefusedStatusNamesItsCodeAndSkipsTheBody) {
  server.set_routes({{"/missing", {{"status", 404}, {"body", "secret body"}}},
                     {"/busy", {{"status", 503}, {"body", "x"}}},
                     {"/teapot", {{"status", 418}, {"reason", "I'm a teapot"}}},
                     {"/forged", {{"status", 410}, {"reason", "Gone\x1b[2K\x7f\u0085"}}},
                     {"/empty", {{"status", 204}}}});
  auto client = make_client(program_limits());
  struct Case {
    std::string path;
    std::string text;  // "" for success
  };
  const Case cases[] = {
      {"missing",
       "HTTP status client error (404 Not Found) for url (" + server.base() + "missing)"},
      {"busy",
       "HTTP status server error (503 Service Unavailable) for url (" + server.base() + "busy)"},
      {"teapot",
       "HTTP status client error (418 I'm a teapot) for url (" + server.base() + "teapot)"},
      {"forged",  // the server's reason phrase, one byte of it not UTF-8: one line still
       "HTTP status client error (410 Gone\\x1B[2K\\x7F\\x85) for url (" + server.base() +
           "forged)"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    auto fetched = fetch(client, server.base() + c.path);
    EXPECT_EQ(fetched.status.ok(), c.text.empty()) << c.path;
    if (!c.text.empty()) {
      EXPECT_EQ(fetched.status.error(), c.text);
      EXPECT_FALSE(fetched.accepted);
      EXPECT_EQ(fetched.body, "");
    }
  }
}

// Builds a chain in which /rN redirects to /r(N-1) and /r1 redirects to /final. Fetching r10 goes
// r10, r9, …, r1, /final: ten redirects, which are allowed. r11 needs eleven and must fail with
// "redirect" in the text, before any response is accepted.
TEST_F(Http, FollowsTenRedirectsButNotEleven) {
  json routes = {{"/final", {{"body", "arrived"}}}};
  for (int i = 1; i <= 11; ++i) {
    routes["/r" + std::to_string(i)] = {
        {"redirect_to", i == 1 ? "/final" : "/r" + std::to_string(i - 1)},
        {"body", "redirect body"}};
  }
  routes["/elsewhere"] = {{"redirect_to", "ftp://127.0.0.1/file"}};
  server.set_routes(routes);
  auto client = make_client(program_limits());

  auto ten = fetch(client, server.base() + "r10");
  ASSERT_TRUE(ten.status) << ten.status.error();
  EXPECT_EQ(ten.body, "arrived");

  auto eleven = fetch(client, server.base() + "r11");
  ASSERT_FALSE(eleven.status);
  EXPECT_NE(eleven.status.error().find("redirect"), std::string::npos) << eleven.status.error();
  EXPECT_FALSE(eleven.accepted);

  auto ftp = fetch(client, server.base() + "elsewhere");
  EXPECT_FALSE(ftp.status);
  EXPECT_EQ(ftp.body, "");
}

// Whether a head is a redirect is libcurl's call: every 3xx with a target,
// and nothing without one. The response it ends on is the one judged.
TEST_F(Http, AnyThreeHundredWithATargetIsFollowedAndOneWithoutIsFinal) {
  // /choices is a 300 with a target, so it is followed and the 404 at /gone is judged, with
  // /gone's address in the text. /nowhere is a 301 whose Location is empty, so it stays the final
  // response and its body is delivered.
  server.set_routes({
      {"/choices", {{"status", 300}, {"headers", {{"Location", "/gone"}}}, {"body", "pick"}}},
      {"/gone", {{"status", 404}, {"reason", "Not Found"}, {"body", "no such thing"}}},
      {"/nowhere", {{"status", 301}, {"headers", {{"Location", ""}}}, {"body", "stays here"}}},
  });
  auto client = make_client(program_limits());

  auto followed = fetch(client, server.base() + "choices");
  ASSERT_FALSE(followed.status);
  EXPECT_EQ(followed.status.error(),
            "HTTP status client error (404 Not Found) for url (" + server.base() + "gone)");
  EXPECT_FALSE(followed.accepted);

  auto kept = fetch(client, server.base() + "nowhere");
  ASSERT_TRUE(kept.status) << kept.status.error();
  EXPECT_TRUE(kept.accepted);
  EXPECT_EQ(kept.body, "stays here");
}

TEST_F(Http, ReadLimitRunsUntilTheHeadThenBetweenPieces) {
  // Longer in all than the limit, with pauses far below it.
  json trickle = json::array();
  for (char piece = '1'; piece <= '8'; ++piece) {
    trickle.push_back({{"data", std::string(1, piece)}, {"delay", 0.25}});
  }
  server.set_routes({
      {"/silent", {{"hang", true}}},
      {"/to-silent", {{"redirect_to", "/silent"}}},
      {"/slow-head", {{"head_delay", 1.5}, {"body", "late"}}},
      {"/pause", {{"chunks", json::array({{{"data", "a"}}, {{"data", "b"}, {"delay", 1.5}}})}}},
      {"/trickle", {{"chunks", trickle}}},
  });
  auto settings = program_limits();
  settings.read_limit = 1s;
  auto client = make_client(settings);

  auto silent = fetch(client, server.base() + "silent");
  ASSERT_FALSE(silent.status);
  EXPECT_EQ(silent.status.error(),
            "timed out waiting for the response (" + server.base() + "silent)");
  // The bounds leave a little room under the 1 s limit and a wide margin above it.
  EXPECT_GE(silent.took, 950ms);
  EXPECT_LT(silent.took, 3000ms);

  // The text names the hop that was waited for, not the first address.
  auto redirected = fetch(client, server.base() + "to-silent");
  ASSERT_FALSE(redirected.status);
  EXPECT_EQ(redirected.status.error(),
            "timed out waiting for the response (" + server.base() + "silent)");

  EXPECT_FALSE(fetch(client, server.base() + "slow-head").status);

  auto pause = fetch(client, server.base() + "pause");
  ASSERT_FALSE(pause.status);
  // The piece that arrived before the stall still reaches the handler.
  EXPECT_EQ(pause.body, "a");
  EXPECT_EQ(pause.status.error(),
            "timed out reading the response body (" + server.base() + "pause)");

  auto trickled = fetch(client, server.base() + "trickle");
  ASSERT_TRUE(trickled.status) << trickled.status.error();
  EXPECT_EQ(trickled.body, "12345678");
  // Proves the whole transfer took longer than the read limit that it passed.
  EXPECT_GT(trickled.took, settings.read_limit);
}

// With read_limit raised to 10 s, only the 500 ms total limit handed to get can end the hanging
// request. The test checks this through the distinct "request timed out" text and an elapsed time
// well under 10 s.
TEST_F(Http, TotalLimitCoversTheWholeExchange) {
  server.set_routes({{"/silent", {{"hang", true}}}});
  auto settings = program_limits();
  settings.read_limit = 10s;
  auto client = make_client(settings);
  auto silent = fetch(client, server.base() + "silent", 500ms);
  ASSERT_FALSE(silent.status);
  EXPECT_EQ(silent.status.error(), "request timed out (" + server.base() + "silent)");
  EXPECT_LT(silent.took, 2000ms);
}

// With the program's own limits: 3 s in all fails a body that comes after
// 4 s; the 30 s read limit alone lets it through.
TEST_F(Http, RealLimitsHeadThenSlowBody) {
  // The head comes at once and the only piece comes 4 s later. Under prefetch_limit as the total
  // limit, the fetch fails near 3 s even though accepted is already true. Without a total limit,
  // the same route succeeds.
  server.set_routes({{"/late-body", {{"chunks", json::array({{{"data", "{}"}, {"delay", 4}}})}}}});
  auto settings = setup::Settings::compiled();
  auto client = make_client(settings);
  auto limited = fetch(client, server.base() + "late-body", settings.prefetch_limit);
  ASSERT_FALSE(limited.status);
  EXPECT_TRUE(limited.accepted);
  EXPECT_GE(limited.took, 2900ms);
  EXPECT_LT(limited.took, 3900ms);

  auto unlimited = fetch(client, server.base() + "late-body");
  ASSERT_TRUE(unlimited.status) << unlimited.status.error();
  EXPECT_EQ(unlimited.body, "{}");
}

TEST_F(Http, ConnectLimitCoversTheHandshake) {
  // A listener that never accepts: TCP connects, TLS never answers.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::string url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x";

  auto settings = program_limits();
  // The 10 s read limit cannot end the wait within the 3 s bound, so a failure near 1 s shows that
  // connect_limit also covers the TLS handshake.
  settings.connect_limit = 1s;
  settings.read_limit = 10s;
  auto client = make_client(settings);
  auto fetched = fetch(client, url);
  close(listener);
  ASSERT_FALSE(fetched.status);
  EXPECT_NE(fetched.status.error().find("(" + url + ")"), std::string::npos)
      << fetched.status.error();
  EXPECT_GE(fetched.took, 950ms);
  EXPECT_LT(fetched.took, 3000ms);
}

TEST_F(Http, UntrustedCertificateFails) {
  // With SSL_CERT_FILE naming no file, the fixture's certificate cannot be verified. The handshake
  // fails before any HTTP request is sent, so the server logs nothing.
  testing_support::ScopedEnv other_trust("SSL_CERT_FILE", "/nonexistent.pem");
  server.set_routes({{"/a", {{"body", "x"}}}});
  auto client = make_client(program_limits());
  auto fetched = fetch(client, server.base() + "a");
  EXPECT_FALSE(fetched.status);
  EXPECT_TRUE(server.requests().empty());
}

// Both fetches must reach the server, and every line the proxy logged must be a CONNECT to the
// server's own host and port.
TEST_F(Http, HttpsProxyFromTheEnvironmentCarriesEveryRequest) {
  testing_support::ConnectProxy proxy;
  testing_support::ScopedEnv via("HTTPS_PROXY", proxy.address());
  server.set_routes({{"/a", {{"body", "manifest"}}}, {"/b", {{"body", "setup"}}}});
  auto client = make_client(program_limits());
  EXPECT_EQ(fetch(client, server.base() + "a").body, "manifest");
  EXPECT_EQ(fetch(client, server.base() + "b").body, "setup");
  EXPECT_EQ(server.requests().size(), 2u);
  auto lines = proxy.connect_lines();
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    EXPECT_EQ(line, "CONNECT 127.0.0.1:" + std::to_string(server.port()) + " HTTP/1.1");
  }
}

// Each hop of a redirect takes the proxy of its own address, as a first
// address would: https:// to http:// and back, through a proxy that tunnels
// CONNECT only (and answers 405 to anything else) and, where one is named
// for http://, a plain HTTP proxy.
TEST_F(Http, EveryRedirectHopTakesTheProxyOfItsOwnAddress) {
  // The route chain runs from the server's /start to the plain server's /middle and back to the
  // server's /final. That makes two https requests per case, which the final check counts: 2 × 3 =
  // 6.
  testing_support::ConnectProxy tunnel;
  testing_support::ForwardProxy forward;
  testing_support::PlainHttpServer plain;
  plain.set_routes({{"/middle", {{"redirect_to", server.base() + "final"}}}});
  server.set_routes(
      {{"/start", {{"redirect_to", plain.base() + "middle"}}}, {"/final", {{"body", "arrived"}}}});
  const std::string tunnelled = "CONNECT 127.0.0.1:" + std::to_string(server.port()) + " HTTP/1.1";
  const std::string forwarded = "GET " + plain.base() + "middle HTTP/1.1";
  // Writes into the current user's Internet Settings key. ASSERT inside the lambda stops only the
  // lambda, not the test.
  auto set = [](const std::string& name, os::RegistryType type, const std::string& bytes) {
    ASSERT_TRUE(os::registry_folder::write_value(
        os::RegistryRoot::current_user,
        "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", name, {type, bytes}));
  };
  auto host_of = [](const std::string& address) {
    return address.substr(std::string("http://").size());
  };

  struct Case {
    const char* what;
    std::function<std::vector<std::unique_ptr<testing_support::ScopedEnv>>()> arrange;
    std::vector<std::string> forward_lines;  // what the plain proxy saw
  };
  // Each ScopedEnv is held through a pointer, and the returned vector is kept in scoped for one
  // loop pass, so the variables stay set only for that case.
  auto environment = [](std::vector<std::pair<const char*, std::string>> values) {
    std::vector<std::unique_ptr<testing_support::ScopedEnv>> set;
    for (auto& [name, value] : values)
      set.push_back(std::make_unique<testing_support::ScopedEnv>(name, value));
    return set;
  };
  const Case cases[] = {
      {"only HTTPS_PROXY: the http:// hop goes straight",
       [&] {
         return environment({{"HTTPS_PROXY", tunnel.address()}});
       },
       {}},
      {"HTTP_PROXY too: the http:// hop goes through it",
       [&] {
         return environment({{"HTTPS_PROXY", tunnel.address()}, {"HTTP_PROXY", forward.address()}});
       },
       {forwarded}},
      {"Internet Settings naming a proxy per scheme",
       [&] {
         set("ProxyEnable", os::RegistryType::dword, std::string("\1\0\0\0", 4));
         set("ProxyServer", os::RegistryType::sz,
             registry_data::utf8_to_utf16le("http=" + host_of(forward.address()) +
                                            ";https=" + host_of(tunnel.address())) +
                 std::string(2, '\0'));
         return environment({});
       },
       {forwarded}},
  };
  // The proxies live across all cases and their logs only grow, so these counts mark where each
  // case's lines begin.
  std::size_t tunnels = 0, forwards = 0, plain_requests = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto scoped = c.arrange();
    auto client = make_client(program_limits());
    auto fetched = fetch(client, server.base() + "start");
    ASSERT_TRUE(fetched.status) << fetched.status.error();
    EXPECT_EQ(fetched.body, "arrived");
    // Each case makes exactly one request to the plain server, the /middle hop.
    EXPECT_EQ(plain.requests().size(), ++plain_requests);
    auto forward_lines = forward.lines();
    EXPECT_EQ(std::vector<std::string>(forward_lines.begin() + forwards, forward_lines.end()),
              c.forward_lines);
    forwards = forward_lines.size();
    auto tunnel_lines = tunnel.connect_lines();
    // Every case must add at least one CONNECT, because the https hops always have an https proxy.
    ASSERT_GT(tunnel_lines.size(), tunnels) << "the https:// hops go through the tunnel";
    for (auto line = tunnel_lines.begin() + tunnels; line != tunnel_lines.end(); ++line) {
      EXPECT_EQ(*line, tunnelled);
    }
    tunnels = tunnel_lines.size();
  }
  EXPECT_EQ(server.requests().size(), 2 * std::size(cases));
}

TEST_F(Http, RegistryProxyServesWhatTheEnvironmentLeavesOpen) {
  testing_support::ConnectProxy proxy;
  const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  auto set = [&](const std::string& name, os::RegistryType type, const std::string& bytes) {
    ASSERT_TRUE(
        os::registry_folder::write_value(os::RegistryRoot::current_user, key, name, {type, bytes}));
  };
  std::string proxy_host = proxy.address().substr(std::string("http://").size());
  set("ProxyEnable", os::RegistryType::dword, std::string("\1\0\0\0", 4));
  set("ProxyServer", os::RegistryType::sz,
      registry_data::utf8_to_utf16le("http=nowhere:1;https=" + proxy_host) + std::string(2, '\0'));
  server.set_routes({{"/a", {{"body", "via registry"}}}});
  {
    auto client = make_client(program_limits());
    EXPECT_EQ(fetch(client, server.base() + "a").body, "via registry");
    EXPECT_EQ(proxy.connect_lines().size(), 1u);
  }
  set("ProxyOverride", os::RegistryType::sz,
      registry_data::utf8_to_utf16le("example.org;127.0.0.1;<local>") + std::string(2, '\0'));
  {
    auto client = make_client(program_limits());
    EXPECT_EQ(fetch(client, server.base() + "a").body, "via registry");
    EXPECT_EQ(proxy.connect_lines().size(), 1u) << "the override should bypass the proxy";
  }
  set("ProxyOverride", os::RegistryType::sz,
      registry_data::utf8_to_utf16le("example.org;*") + std::string(2, '\0'));
  {
    auto client = make_client(program_limits());
    EXPECT_EQ(fetch(client, server.base() + "a").body, "via registry");
    EXPECT_EQ(proxy.connect_lines().size(), 1u) << "\"*\" should bypass the proxy for every host";
  }
}

// Each Location form against the servers it names, with only HTTPS_PROXY set
// to a proxy that tunnels CONNECT and refuses anything else: the request each
// form makes (which server, which path, never with credentials), or the
// failure it gives, naming the address of the hop that failed.
TEST_F(Http, LocationFormsAreFollowedAsLibcurlResolvesThem) {
  testing_support::PlainHttpServer plain(json{{"/final", {{"body", "plain arrived"}}}});
  testing_support::ConnectProxy tunnel;
  testing_support::RefusingPort refusing;
  testing_support::ScopedEnv via("HTTPS_PROXY", tunnel.address());
  const std::string origin = "127.0.0.1:" + std::to_string(server.port());
  const std::string plain_host = "127.0.0.1:" + std::to_string(plain.port());
  // The shared prefix of texts for targets that fail to parse.
  const std::string unparsed = "The redirect target URL could not be parsed: ";

  enum class At { origin, plain, none };
  struct Case {
    const char* what;
    json headers;              // the hop's Location headers, in order
    std::string body;          // the hop's own body
    At arrives_at;             // where the followed request goes
    std::string path_or_text;  // its path there, or the failure's text
  };
  auto location = [](const std::string& target) { return json::array({{"Location", target}}); };
  // Every failure in the table ends with the address of the hop that gave the 302, since no case
  // gets further.
  auto failed_at_hop = [&](const std::string& text) {
    return text + " (" + server.base() + "hop)";
  };
  const Case cases[] = {
      {"host and port without // is no address", location(plain_host + "/final"), "", At::none,
       failed_at_hop("Unsupported protocol: " + unparsed + "Unsupported URL scheme")},
      {"a host name without // reads as a scheme",
       location("localhost:" + std::to_string(plain.port()) + "/final"), "", At::none,
       failed_at_hop("Unsupported protocol: " + unparsed + "Unsupported URL scheme")},
      {"mailto: is no credentials and host", location("mailto:u@" + plain_host), "", At::none,
       failed_at_hop("Unsupported protocol: " + unparsed + "Unsupported URL scheme")},
      {"a scheme libcurl knows but we do not follow", location("ftp://" + plain_host + "/final"),
       "", At::none,
       failed_at_hop(
           "Unsupported protocol: Protocol \"ftp\" not supported or disabled in libcurl")},
      {"a port out of range", location("https://127.0.0.1:99999/final"), "", At::none,
       failed_at_hop("URL using bad/illegal format or missing URL: " + unparsed +
                     "Port number was not a decimal number between 0 and 65535")},
      {"absolute with a space", location("https://" + origin + "/t/a b"), "", At::origin,
       "/t/a%20b"},
      {"relative with a space", location("/t/a b"), "", At::origin, "/t/a%20b"},
      {"relative to the hop's folder", location("t/a b?q=1"), "", At::origin, "/t/a%20b?q=1"},
      {"scheme-relative", location("//" + origin + "/final"), "", At::origin, "/final"},
      {"credentials dropped on https", location("https://u:p@" + origin + "/final"), "", At::origin,
       "/final"},
      {"credentials dropped on http", location("http://u:p@" + plain_host + "/final"), "",
       At::plain, "/final"},
      {"scheme in capitals: http, so no proxy", location("HTTP://" + plain_host + "/final"), "",
       At::plain, "/final"},
      {"the first target with text wins",
       json::array({{"Location", " \t"}, {"Location", "\v/final\f"}, {"Location", "/t/a b"}}), "",
       At::origin, "/final"},
      {"only a vertical tab: this 302 is the final response", location("\v"), "kept", At::none, ""},
      {"only a form feed: this 302 is the final response", location("\f"), "kept", At::none, ""},
  };
  // Each case resets the routes and both request logs and builds a new client, so the counts below
  // cover only that case. For "relative to the hop's folder", the target "t/a b?q=1" is read
  // against …/hop at the root, which gives /t/a%20b?q=1 with the space percent-encoded.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json routes = {{"/final", {{"body", "arrived"}}},
                   {"/t/a%20b", {{"body", "arrived"}}},
                   {"/hop", {{"status", 302}, {"headers", c.headers}, {"body", c.body}}}};
    server.set_routes(routes);
    server.forget_requests();
    plain.forget_requests();
    auto client = make_client(program_limits());
    auto fetched = fetch(client, server.base() + "hop");

    auto at_origin = server.requests();
    auto at_plain = plain.requests();
    ASSERT_FALSE(at_origin.empty());
    EXPECT_EQ(at_origin[0]["path"], "/hop");
    // Neither server may ever receive credentials taken from a Location target.
    for (const auto& request : at_origin) EXPECT_EQ(header(request, "Authorization"), "<absent>");
    for (const auto& request : at_plain) EXPECT_EQ(header(request, "Authorization"), "<absent>");
    // At::none with a text means the redirect fails. At::none with an empty text means the 302
    // itself is the final response, and its body is delivered.
    if (c.arrives_at == At::none && !c.path_or_text.empty()) {
      ASSERT_FALSE(fetched.status);
      EXPECT_EQ(fetched.status.error(), c.path_or_text);
      EXPECT_FALSE(fetched.accepted);
      EXPECT_EQ(at_origin.size() + at_plain.size(), 1u) << "nothing beyond the hop is asked";
      continue;
    }
    ASSERT_TRUE(fetched.status) << fetched.status.error();
    EXPECT_TRUE(fetched.accepted);
    if (c.arrives_at == At::none) {
      EXPECT_EQ(fetched.body, c.body);
      EXPECT_EQ(at_origin.size() + at_plain.size(), 1u);
      continue;
    }
    const auto& there = c.arrives_at == At::origin ? at_origin : at_plain;
    // Exactly two requests: /hop and the followed one, on whichever server the target names.
    EXPECT_EQ(at_origin.size() + at_plain.size(), 2u);
    ASSERT_FALSE(there.empty());
    EXPECT_EQ(there.back()["path"], c.path_or_text);
    EXPECT_EQ(fetched.body, c.arrives_at == At::origin ? "arrived" : "plain arrived");
  }
  for (const auto& line : tunnel.connect_lines()) {
    EXPECT_EQ(line, "CONNECT " + origin + " HTTP/1.1") << "only https:// goes through the proxy";
  }

  // A hop that fails after the first names itself, not the first address.
  server.set_routes({{"/hop", {{"redirect_to", plain.base() + "final"}}}});
  // The chain runs from the server's /hop to the plain server's /final and then to a port that
  // refuses connections. The text must keep libcurl's connect error at the front and end with the
  // refusing address, the third hop, not the first one.
  plain.set_routes(
      {{"/final",
        {{"redirect_to", "http://127.0.0.1:" + std::to_string(refusing.port()) + "/x"}}}});
  auto client = make_client(program_limits());
  auto fetched = fetch(client, server.base() + "hop");
  ASSERT_FALSE(fetched.status);
  const std::string& text = fetched.status.error();
  const std::string tail = "(http://127.0.0.1:" + std::to_string(refusing.port()) + "/x)";
  EXPECT_TRUE(text.starts_with("Couldn't connect to server")) << text;
  EXPECT_TRUE(text.ends_with(tail)) << text;
}

// A redirect's body is not ours to read: the next hop starts once its head is
// in, whether the body announces no length on a connection kept open, or
// announces more than it sends and then stays open or closes. Straight and
// through the proxy's tunnel.
TEST_F(Http, RedirectBodyLeftOpenIsNotWaitedFor) {
  // A head that ends is enough to follow the redirect, whatever the body does. no-length sends no
  // Content-Length and keeps the connection open. short-open and short-closed announce 100 bytes
  // but send five; the first then stays open and the second closes.
  server.set_routes({
      {"/no-length",
       {{"redirect_to", "/final"},
        {"content_length", nullptr},
        {"body", "some"},
        {"hold_open", true}}},
      {"/short-open",
       {{"redirect_to", "/final"},
        {"content_length", 100},
        {"body", "short"},
        {"hold_open", true}}},
      {"/short-closed", {{"redirect_to", "/final"}, {"content_length", 100}, {"body", "short"}}},
      {"/final", {{"body", "arrived"}}},
  });
  testing_support::ConnectProxy tunnel;
  // Runs every path twice, straight and then through the tunnel. One client serves all three paths
  // within each mode.
  for (bool proxied : {false, true}) {
    SCOPED_TRACE(proxied ? "through the tunnel" : "straight");
    std::optional<testing_support::ScopedEnv> via;
    if (proxied) via.emplace("HTTPS_PROXY", tunnel.address());
    auto client = make_client(program_limits());
    for (const char* path : {"no-length", "short-open", "short-closed"}) {
      SCOPED_TRACE(path);
      auto fetched = fetch(client, server.base() + path);
      EXPECT_TRUE(fetched.status) << fetched.status.error();
      EXPECT_EQ(fetched.body, "arrived");
    }
  }
  // Shows that the proxied pass really went through the tunnel.
  EXPECT_FALSE(tunnel.connect_lines().empty());
}

// An https:// proxy is trusted as the servers are: SSL_CERT_FILE names the
// authority of both.
TEST_F(Http, HttpsProxyIsTrustedAsTheServerIs) {
  // The proxy speaks TLS with the fixture's certificate. The request succeeds only if the proxy's
  // certificate is verified against the same authority as the server's.
  testing_support::TlsConnectProxy proxy(certificate);
  testing_support::ScopedEnv via("HTTPS_PROXY", proxy.address());
  server.set_routes({{"/a", {{"body", "through TLS twice"}}}});
  auto client = make_client(program_limits());
  auto fetched = fetch(client, server.base() + "a");
  ASSERT_TRUE(fetched.status) << fetched.status.error();
  EXPECT_EQ(fetched.body, "through TLS twice");
  // Exactly one CONNECT: a single tunnel carried the request.
  EXPECT_EQ(
      proxy.connect_lines(),
      std::vector<std::string>{"CONNECT 127.0.0.1:" + std::to_string(server.port()) + " HTTP/1.1"});
}
