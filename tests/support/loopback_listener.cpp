#include "loopback_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testing_support {
namespace {

// The CORS header lets a page from any origin read the reply, and Content-Length 7 matches the
// body "reached".
constexpr std::string_view REPLY =
    "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nContent-Type: text/plain\r\n"
    "Content-Length: 7\r\nConnection: close\r\n\r\nreached";

Result<os::UniqueFd> listen_on(int family, const sockaddr* address, socklen_t size) {
  os::UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return error(std::string("socket: ") + std::strerror(errno));
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // IPV6_V6ONLY makes the IPv6 socket accept IPv6 connections only.
  if (family == AF_INET6) ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (::bind(fd.get(), address, size) != 0 || ::listen(fd.get(), 16) != 0) {
    return error(std::string("bind: ") + std::strerror(errno));
  }
  return fd;
}

// The request's first line, once its whole head has come (or a second has
// passed without more of it).
std::string read_request_line(int fd) {
  std::string head;
  char buffer[4096];
  pollfd wait{fd, POLLIN, 0};
  // Reading stops at the blank line that ends the head, at 64 KiB, or after a second without data.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 &&
         ::poll(&wait, 1, 1000) == 1) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count <= 0) break;
    head.append(buffer, static_cast<std::size_t>(count));
  }
  // When no CRLF arrived, find returns npos and substr returns the whole head.
  return head.substr(0, head.find("\r\n"));
}

}  // namespace

Result<std::unique_ptr<LoopbackListener>> LoopbackListener::open(int port) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(static_cast<std::uint16_t>(port));
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(static_cast<std::uint16_t>(port));
  v6.sin6_addr = in6addr_loopback;
  auto four = listen_on(AF_INET, reinterpret_cast<sockaddr*>(&v4), sizeof v4);
  // Both families must bind; if either port is taken, open fails with that address in the message.
  if (!four) return error("127.0.0.1:" + std::to_string(port) + ": " + four.error());
  auto six = listen_on(AF_INET6, reinterpret_cast<sockaddr*>(&v6), sizeof v6);
  if (!six) return error("[::1]:" + std::to_string(port) + ": " + six.error());
  int stop[2];
  if (::pipe2(stop, O_CLOEXEC) != 0) return error(std::string("pipe: ") + std::strerror(errno));
  return std::unique_ptr<LoopbackListener>(
      new LoopbackListener(std::move(four.value()), std::move(six.value()), os::UniqueFd(stop[0]),
                           os::UniqueFd(stop[1])));
}

LoopbackListener::LoopbackListener(os::UniqueFd v4, os::UniqueFd v6, os::UniqueFd stop_read,
                                   os::UniqueFd stop_write)
    : v4_(std::move(v4)),
      v6_(std::move(v6)),
      stop_read_(std::move(stop_read)),
      stop_write_(std::move(stop_write)),
      thread_([this] { serve(); }) {}

LoopbackListener::~LoopbackListener() {
  // Closing the write end makes the read end report end of file, so serve sees nonzero revents and
  // returns.
  stop_write_.reset();  // the reader sees the end and the thread returns
  thread_.join();
}

std::vector<std::string> LoopbackListener::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackListener::serve() {
  for (;;) {
    pollfd waits[] = {
        {stop_read_.get(), POLLIN, 0}, {v4_.get(), POLLIN, 0}, {v6_.get(), POLLIN, 0}};
    // An interrupted poll just loops again; any other poll failure ends the thread.
    if (::poll(waits, 3, -1) < 0 && errno != EINTR) return;
    if (waits[0].revents != 0) return;
    for (int i = 1; i < 3; ++i) {
      // Both sockets can be answered in one round.
      if (waits[i].revents & POLLIN) answer(waits[i].fd);
    }
  }
}

void LoopbackListener::answer(int listening) {
  os::UniqueFd client(::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC));
  if (!client.valid()) return;
  std::string line = read_request_line(client.get());
  {
    std::lock_guard lock(mutex_);
    // The line is recorded before the reply is written, so a client that has read the reply finds
    // its request in requests().
    requests_.push_back(line);
  }
  (void)!::write(client.get(), REPLY.data(), REPLY.size());
}

}  // namespace testing_support
