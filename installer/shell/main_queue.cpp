// The main thread's queue: jobs from any thread, run by the GLib main loop in
// the order they were posted.
#include "shell/internal.hpp"

namespace shell::detail {

bool MainQueue::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (!open_) return false;
  jobs_.push_back(std::move(job));
  if (!scheduled_) {
    scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::dispatch, this, nullptr);
  }
  return true;
}

void MainQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    open_ = false;
    dropped.swap(jobs_);
  }
  // Dropped outside the lock: a job's captures may answer a waiting thread.
}

gboolean MainQueue::dispatch(gpointer data) {
  auto& queue = *static_cast<MainQueue*>(data);
  std::deque<std::function<void()>> jobs;
  {
    std::lock_guard lock(queue.mutex_);
    jobs.swap(queue.jobs_);
    queue.scheduled_ = false;
  }
  for (auto& job : jobs) job();
  return G_SOURCE_REMOVE;
}

}  // namespace shell::detail
