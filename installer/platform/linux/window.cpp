// Window manager attributes: X11 window managers offer no interface for a
// window's border colour or corner shape, so every such request fails.
#include <cerrno>

#include "../os.hpp"

namespace os {

Status set_window_attribute(std::uintptr_t, std::uint32_t, std::uint32_t) {
  return error(error_text(ENOTSUP));
}

}  // namespace os
