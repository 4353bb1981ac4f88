// Threads with a stack size and a name of their own.
#include <pthread.h>

#include "../os.hpp"

namespace os {
namespace {

struct ThreadStart {
  const std::function<void()>* body;
  std::string name;
};

void* run(void* data) {
  auto* start = static_cast<ThreadStart*>(data);
  // The kernel keeps 15 characters of a thread's name.
  ::pthread_setname_np(::pthread_self(), start->name.substr(0, 15).c_str());
  (*start->body)();
  return nullptr;
}

}  // namespace

Status run_on_thread(std::size_t stack_size, const std::string& name,
                     const std::function<void()>& body) {
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  int failed = ::pthread_attr_setstacksize(&attributes, stack_size);
  ThreadStart start{&body, name};
  pthread_t thread;
  if (failed == 0) failed = ::pthread_create(&thread, &attributes, run, &start);
  ::pthread_attr_destroy(&attributes);
  if (failed != 0) return error(error_text(failed));
  ::pthread_join(thread, nullptr);
  return {};
}

}  // namespace os
