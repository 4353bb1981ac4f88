// A plain HTTP listener on one port of the loopback, on 127.0.0.1 and on ::1
// at once, that answers every request it gets and notes its first line: to show
// whether anything on this machine reaches the loopback on that port.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/unique_fd.hpp"
#include "platform/result.hpp"

namespace testing_support {

class LoopbackListener {
 public:
  // Listens on the port of both loopback addresses, or says why it cannot.
  static Result<std::unique_ptr<LoopbackListener>> open(int port);
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener();

  // The request lines answered so far, in their order.
  std::vector<std::string> requests() const;

 private:
  LoopbackListener(os::UniqueFd v4, os::UniqueFd v6, os::UniqueFd stop_read,
                   os::UniqueFd stop_write);
  void serve();
  void answer(int listening);

  os::UniqueFd v4_, v6_, stop_read_, stop_write_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace testing_support
