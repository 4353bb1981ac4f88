// Signals: the file-size limit's signal caught, and a clean-up before the
// signals that end a program from outside (an interrupt, a termination
// request, a hang-up).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

#include "../os.hpp"

namespace os {

namespace {

// Does nothing: the write that raised the signal fails with EFBIG all the same.
void on_file_size_signal(int) {}

}  // namespace

// Caught rather than ignored: an ignored signal stays ignored across exec, in
// every program started from here by whatever means (the web engine's
// helpers too); a caught one starts at its default there.
void catch_file_size_signal() {
  struct sigaction caught = {};
  caught.sa_handler = on_file_size_signal;
  caught.sa_flags = SA_RESTART;
  sigemptyset(&caught.sa_mask);
  ::sigaction(SIGXFSZ, &caught, nullptr);
}

namespace {

constexpr std::array<int, 3> ENDING_SIGNALS = {SIGINT, SIGTERM, SIGHUP};

// Where the handler tells the watching thread which signal came. A handler
// reaches nothing but what is global, and may only make async-signal-safe
// calls: it reads this descriptor and writes one byte to it.
std::atomic<int> ending_signal_pipe{-1};

void on_ending_signal(int signal) {
  int saved = errno;
  auto byte = static_cast<unsigned char>(signal);
  (void)!::write(ending_signal_pipe.load(), &byte, 1);
  errno = saved;
}

// Ends the process by `signal` as its default action does; the exit status
// tells the parent so.
[[noreturn]] void end_by(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

}  // namespace

struct EndingSignals::Watch {
  UniqueFd read_end, write_end;
  std::function<void()> before_ending;
  std::array<struct sigaction, ENDING_SIGNALS.size()> before{};
  std::thread thread;

  // A zero byte asks the thread to stop; any other is the signal that came.
  void wait() {
    unsigned char byte = 0;
    ssize_t count;
    while ((count = ::read(read_end.get(), &byte, 1)) < 0 && errno == EINTR) {
    }
    if (count != 1 || byte == 0) return;
    before_ending();
    end_by(byte);
  }

  void take_over() {
    ending_signal_pipe.store(write_end.get());
    struct sigaction ours = {};
    ours.sa_handler = on_ending_signal;
    ours.sa_flags = SA_RESTART;
    sigfillset(&ours.sa_mask);
    for (std::size_t i = 0; i < ENDING_SIGNALS.size(); ++i) {
      ::sigaction(ENDING_SIGNALS[i], nullptr, &before[i]);
      // Ignored by whoever started us (nohup): it stays so.
      if (before[i].sa_handler != SIG_IGN) ::sigaction(ENDING_SIGNALS[i], &ours, nullptr);
    }
  }

  void give_back() {
    for (std::size_t i = 0; i < ENDING_SIGNALS.size(); ++i) {
      ::sigaction(ENDING_SIGNALS[i], &before[i], nullptr);
    }
    unsigned char stop = 0;
    (void)!::write(write_end.get(), &stop, 1);
    thread.join();
    ending_signal_pipe.store(-1);
  }
};

Result<EndingSignals> EndingSignals::watch(std::function<void()> before_ending) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return error(error_text(errno));
  auto watch = std::make_unique<Watch>();
  watch->read_end.reset(fds[0]);
  watch->write_end.reset(fds[1]);
  // The handler never waits on a full pipe: one byte is enough to end.
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  watch->before_ending = std::move(before_ending);
  try {
    watch->thread = std::thread([watch = watch.get()] { watch->wait(); });
  } catch (const std::system_error& failure) {
    return error("failed to spawn thread: " + error_text(failure.code().value()));
  }
  watch->take_over();
  return EndingSignals(std::move(watch));
}

EndingSignals::EndingSignals(std::unique_ptr<Watch> watch) : watch_(std::move(watch)) {}

EndingSignals::EndingSignals(EndingSignals&& other) noexcept = default;

EndingSignals::~EndingSignals() {
  if (watch_) watch_->give_back();
}

}  // namespace os
