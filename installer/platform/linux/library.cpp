// Shared objects loaded from memory: the bytes go into an anonymous memory
// file, which the dynamic loader opens through its /proc name; nothing is
// written to a folder that others could reach.
#include <dlfcn.h>
#include <sys/mman.h>

#include <cerrno>

#include "../os.hpp"
#include "io.hpp"

namespace os {

Result<LoadedLibrary> LoadedLibrary::load(std::string_view name, std::string_view image) {
  UniqueFd file(::memfd_create(std::string(name).c_str(), MFD_CLOEXEC));
  if (!file.valid() || !write_all(file.get(), image)) return error(error_text(errno));
  std::string path = "/proc/self/fd/" + std::to_string(file.get());
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return error(why != nullptr ? why : "cannot load " + std::string(name));
  }
  return LoadedLibrary(handle);
}

void* LoadedLibrary::symbol(const std::string& name) const {
  return ::dlsym(handle_, name.c_str());
}

}  // namespace os
