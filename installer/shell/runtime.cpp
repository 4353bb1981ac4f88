// The asynchronous runtime: two elastic thread pools, one for tasks and one
// for blocking work. A job that finds no idle thread gets a new one, so a
// task that waits never starves another; idle threads leave after a while.
// A thread that the system refuses is no fatal error: the job waits for a
// busy thread of its pool, or its task is refused when the pool has none.
#include <chrono>
#include <deque>
#include <system_error>
#include <thread>

#include "platform/os.hpp"
#include "shell/shell.hpp"

namespace shell {
namespace detail {

void TaskCore::cancel() {
  {
    std::lock_guard lock(mutex_);
    if (done_) return;
    done_ = cancelled_ = true;
  }
  ended_.notify_all();
}

void TaskCore::refuse(std::string why) {
  {
    std::lock_guard lock(mutex_);
    if (done_) return;
    done_ = cancelled_ = true;
    refusal_ = std::move(why);
  }
  ended_.notify_all();
}

std::optional<std::string> TaskCore::refusal() const {
  std::lock_guard lock(mutex_);
  return refusal_;
}

bool TaskCore::finished() const {
  std::lock_guard lock(mutex_);
  return done_;
}

bool TaskCore::wait_for_end() const {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this] { return done_; });
  return !cancelled_;
}

void TaskCore::mark_done() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  ended_.notify_all();
}

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  struct Job {
    std::unique_ptr<Work> work;
    std::shared_ptr<TaskCore> task;
  };

  void submit(Job job) {
    std::unique_lock lock(mutex_);
    if (stopped_) {
      lock.unlock();
      job.task->cancel();
      return;
    }
    jobs_.push_back(std::move(job));
    // Every idle thread takes one job; the rest get threads of their own.
    if (jobs_.size() <= idle_) {
      work_.notify_one();
      return;
    }
    auto started = start_thread();
    if (started || threads_ > 0) return;  // else a busy thread takes it once free
    Job refused = std::move(jobs_.back());
    jobs_.pop_back();
    lock.unlock();
    refused.task->refuse(started.error());
  }

  void shutdown() {
    std::deque<Job> dropped;
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      dropped.swap(jobs_);
    }
    work_.notify_all();
    for (Job& job : dropped) job.task->cancel();
  }

 private:
  static constexpr auto KEEP_IDLE = std::chrono::seconds(10);

  // With the lock held.
  Status start_thread() {
    try {
      std::thread([self = shared_from_this()] { self->work(); }).detach();
    } catch (const std::system_error& failure) {
      return error("failed to spawn thread: " + os::error_text(failure.code().value()));
    }
    ++threads_;
    return {};
  }

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      bool woken = work_.wait_for(lock, KEEP_IDLE, [this] { return stopped_ || !jobs_.empty(); });
      --idle_;
      if (!woken || jobs_.empty()) break;
      {
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job.work->run();
      }  // released before the lock is taken again
      lock.lock();
    }
    --threads_;
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<Job> jobs_;
  std::size_t idle_ = 0;
  std::size_t threads_ = 0;
  bool stopped_ = false;
};

void submit(Pool& pool, std::unique_ptr<Work> work, std::shared_ptr<TaskCore> task) {
  pool.submit(Pool::Job{std::move(work), std::move(task)});
}

}  // namespace detail

Runtime::Runtime()
    : tasks_(std::make_shared<detail::Pool>()), blocking_(std::make_shared<detail::Pool>()) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  tasks_->shutdown();
  blocking_->shutdown();
}

}  // namespace shell
