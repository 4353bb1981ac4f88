/*
 * Runs the test servers and proxies as child processes of a Python script. ServerProcess spawns
 * the script with its stdout on a pipe and reads back the port it announces. RoutedServer writes
 * the routes file before starting the script, and set_routes later replaces that file whole.
 * TestCertificate makes a key pair with openssl and points SSL_CERT_FILE at it, while RefusingPort
 * holds a loopback socket bound but not listening.
 */
#include "test_server.hpp"

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testing_support {
namespace {

void write_json(const std::filesystem::path& path, const nlohmann::json& value) {
  std::ofstream(path.string() + ".new") << value.dump();
  std::filesystem::rename(path.string() + ".new", path);  // the server never sees half a file
}

}  // namespace

std::string as_latin1_text(std::string_view bytes) {
  std::string text;
  for (unsigned char byte : bytes) {
    if (byte < 0x80) {
      text += static_cast<char>(byte);
    } else {
      // Each byte becomes the UTF-8 of the code point with its value: 0xE9 gives 0xC3 0xA9, and
      // bytes below 0x80 stay single.
      text += static_cast<char>(0xC0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

TestCertificate::TestCertificate() {
  std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
      "-days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
      "-keyout '" +
      key_path() + "' -out '" + cert_path() + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl failed");
  // The variable is set only once both files exist, and it is restored when the certificate goes.
  trust_.emplace("SSL_CERT_FILE", cert_path());
}

ServerProcess::ServerProcess(const std::vector<std::string>& arguments, std::string log_path)
    : log_path_(std::move(log_path)) {
  std::vector<std::string> argv_text = {"python3", ORVANTA_HTTPS_SERVER, "--log", log_path_};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout becomes the pipe's write end, and the child does not keep the read end.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  int failed = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its copy of the write end, so a child that dies before printing gives end of
  // file and fscanf fails instead of blocking.
  close(out[1]);
  if (failed != 0) throw std::runtime_error("cannot start python3");
  FILE* output = fdopen(out[0], "r");
  // The script's first output must be "PORT " and a number; the constructor blocks until it comes.
  if (output == nullptr || std::fscanf(output, "PORT %d", &port_) != 1) {
    throw std::runtime_error("test server did not start");
  }
  std::fclose(output);
}

ServerProcess::~ServerProcess() {
  // waitpid after SIGKILL reaps the child, so no zombie is left.
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

std::vector<nlohmann::json> ServerProcess::log() const {
  std::vector<nlohmann::json> entries;
  std::string text = read_file(log_path_);
  // A line that the server is still writing has no line feed yet: not read.
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    entries.push_back(nlohmann::json::parse(text.substr(at, end - at)));
  }
  return entries;
}

void ServerProcess::forget_log() const { std::ofstream(log_path_, std::ios::trunc); }

RoutedServer::RoutedServer(std::vector<std::string> arguments, const nlohmann::json& routes) {
  // A defaulted routes argument is null json and becomes an empty object, so the file holds valid
  // routes before the script starts.
  set_routes(routes.is_null() ? nlohmann::json::object() : routes);
  arguments.insert(arguments.end(), {"--routes", (dir_.path() / "routes.json").string()});
  process_ = std::make_unique<ServerProcess>(arguments, (dir_.path() / "requests.log").string());
}

void RoutedServer::set_routes(const nlohmann::json& routes) {
  write_json(dir_.path() / "routes.json", routes);
}

HttpsServer::HttpsServer(const TestCertificate& certificate, nlohmann::json routes)
    : RoutedServer({"--cert", certificate.cert_path(), "--key", certificate.key_path()}, routes) {}

PlainHttpServer::PlainHttpServer(nlohmann::json routes) : RoutedServer({"--plain"}, routes) {}

RefusingPort::RefusingPort() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (socket_ >= 0) ::close(socket_);
    throw std::runtime_error("cannot hold a loopback port");
  }
  // Binding to port 0 lets the system choose the port; getsockname reads back which one.
  port_ = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() { ::close(socket_); }

ScriptedProxy::ScriptedProxy(const std::vector<std::string>& arguments, std::string scheme)
    : scheme_(std::move(scheme)),
      process_(std::make_unique<ServerProcess>(arguments, (dir_.path() / "proxy.log").string())) {}

std::vector<std::string> ScriptedProxy::lines() const {
  std::vector<std::string> lines;
  // Entries without a proxy field give empty lines.
  for (const auto& entry : process_->log()) lines.push_back(entry.value("proxy", ""));
  return lines;
}

}  // namespace testing_support
