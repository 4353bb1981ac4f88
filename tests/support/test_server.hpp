// Real servers on 127.0.0.1 for the tests: a scripted HTTPS server with a
// certificate made for the test, the same over plain HTTP, and two proxies.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace testing_support {

// A self-signed certificate for 127.0.0.1, made with the openssl command, and
// trusted through SSL_CERT_FILE while the object lives.
class TestCertificate {
 public:
  TestCertificate();
  std::string cert_path() const { return (dir_.path() / "cert.pem").string(); }
  std::string key_path() const { return (dir_.path() / "key.pem").string(); }

 private:
  TempDir dir_{"cert"};
  std::optional<ScopedEnv> trust_;
};

// A child process running tests/fixtures/https_server.py.
class ServerProcess {
 public:
  ServerProcess(const std::vector<std::string>& arguments, std::string log_path);
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess();
  int port() const { return port_; }
  // One JSON object per request or CONNECT line, in arrival order.
  std::vector<nlohmann::json> log() const;
  void forget_log() const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string log_path_;
};

// The test server sends a route's texts ("body", "data") as Latin-1, one
// byte per character: these bytes as such a text.
std::string as_latin1_text(std::string_view bytes);

// A scripted server on a port that the system chose, so that no other test,
// nor another test run on the machine, meets it there: its routes (see the
// script's description) and log.
class RoutedServer {
 public:
  void set_routes(const nlohmann::json& routes);
  int port() const { return process_->port(); }
  std::vector<nlohmann::json> requests() const { return process_->log(); }
  // The requests seen so far are forgotten: requests() starts afresh.
  void forget_requests() const { process_->forget_log(); }

 protected:
  RoutedServer(std::vector<std::string> arguments, const nlohmann::json& routes);

 private:
  TempDir dir_{"server"};
  std::unique_ptr<ServerProcess> process_;
};

class HttpsServer : public RoutedServer {
 public:
  // routes: path -> route object
  explicit HttpsServer(const TestCertificate& certificate, nlohmann::json routes = {});
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port()) + "/"; }
};

// The same server over plain HTTP.
class PlainHttpServer : public RoutedServer {
 public:
  explicit PlainHttpServer(nlohmann::json routes = {});
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port()) + "/"; }
};

// A loopback port where nothing listens while the object lives: it holds the
// port bound without listening, so a connection is refused at once and no
// server, of this run or another, can take the port meanwhile.
class RefusingPort {
 public:
  RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  ~RefusingPort();
  int port() const { return port_; }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int socket_ = -1;
  int port_ = 0;
};

// The variable from which the test configurations of the program (the program
// run by the tests, the windowed probe) take their download base.
inline constexpr const char* DOWNLOAD_BASE_VARIABLE = "ORVANTA_TEST_DOWNLOAD_BASE";

// A proxy of the script's: the request line of each connection is logged.
class ScriptedProxy {
 public:
  std::string address() const {
    return scheme_ + "://127.0.0.1:" + std::to_string(process_->port());
  }
  std::vector<std::string> lines() const;

 protected:
  explicit ScriptedProxy(const std::vector<std::string>& arguments, std::string scheme = "http");

 private:
  TempDir dir_{"proxy"};
  std::string scheme_;
  std::unique_ptr<ServerProcess> process_;
};

// Tunnels CONNECT only; any other request gets 405.
class ConnectProxy : public ScriptedProxy {
 public:
  ConnectProxy() : ScriptedProxy({"--proxy"}) {}
  std::vector<std::string> connect_lines() const { return lines(); }

 protected:
  explicit ConnectProxy(const TestCertificate& certificate)
      : ScriptedProxy(
            {"--proxy", "--cert", certificate.cert_path(), "--key", certificate.key_path()},
            "https") {}
};

// The same proxy spoken to over TLS ("https://" proxy), with the certificate
// that the test's servers use.
class TlsConnectProxy : public ConnectProxy {
 public:
  explicit TlsConnectProxy(const TestCertificate& certificate) : ConnectProxy(certificate) {}
};

// A plain HTTP proxy: forwards requests in absolute form; CONNECT gets 405.
class ForwardProxy : public ScriptedProxy {
 public:
  ForwardProxy() : ScriptedProxy({"--forward-proxy"}) {}
};

}  // namespace testing_support
