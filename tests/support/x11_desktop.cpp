/*
 * Wraps one Xlib connection for the tests. Windows are found by walking the window tree from the
 * root, with repeated walks until a deadline. Properties and pixels are read with
 * XGetWindowProperty and XGetImage, and pointer and key input is faked through XTest. Each call
 * that changes the server ends with an XSync, so a query made next already sees the change. Xlib
 * errors are ignored for the whole process, so a window that vanishes mid-query only makes that
 * call report failure.
 */
#include "x11_desktop.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <cairo.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <thread>

namespace testing_support {
namespace {

// Reads at most 1024 32-bit units (4096 bytes) of UTF8_STRING data. For format 8 the count is
// bytes, so the title is exact. A missing property, or one of another type, yields zero items and
// so an empty title.
std::string title_of(Display* display, Window window) {
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, name, 0, 1024, False, utf8, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<char*>(data), count);
  }
  // Xlib allocates data whenever it returns any, even zero items, so it is freed on every path
  // that set it.
  if (data != nullptr) XFree(data);
  return title;
}

// Depth-first over the tree for a viewable window that `wanted` accepts: GTK
// puts its top-level windows right under the root when no window manager runs.
std::optional<Window> search(Display* display, Window parent,
                             const std::function<bool(Window)>& wanted) {
  Window root, up, *children = nullptr;
  unsigned int count = 0;
  // A window destroyed between walks makes XQueryTree fail; that branch then simply counts as not
  // found.
  if (!XQueryTree(display, parent, &root, &up, &children, &count)) return std::nullopt;
  std::optional<Window> found;
  // Preorder and depth-first: a child is tested, then its whole subtree, before the next sibling,
  // and the loop stops at the first match.
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) &&
        attributes.map_state == IsViewable && wanted(children[i])) {
      found = children[i];
    }
    // Under a reparenting window manager the client window sits inside a frame, so only this
    // descent reaches it.
    if (!found) found = search(display, children[i], wanted);
  }
  if (children != nullptr) XFree(children);
  return found;
}

std::optional<Window> wait_for_window(Display* display, const std::function<bool(Window)>& wanted,
                                      std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The tree is searched at least once, even with a zero limit, before the deadline is checked.
    if (auto window = search(display, DefaultRootWindow(display), wanted)) return *window;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Returning 0 tells Xlib to carry on instead of exiting; the failing request's own return value
// then signals the failure.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

// A property of 32-bit items (windows, atoms), as longs.
std::vector<unsigned long> long_property(Display* display, Window window, const char* name,
                                         Atom type, long length = 1024) {
  Atom actual;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  // `length` counts 32-bit units. Xlib hands format-32 data as an array of C longs, so reading it
  // as unsigned long holds on 64-bit builds. Any other format yields an empty vector.
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, length, False, type,
                         &actual, &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32) {
    auto* longs = reinterpret_cast<unsigned long*>(data);
    values.assign(longs, longs + count);
  }
  if (data != nullptr) XFree(data);
  return values;
}

}  // namespace

Desktop::Desktop(const std::string& display) {
  display_ = XOpenDisplay(display.c_str());
  if (display_ == nullptr) throw std::runtime_error("cannot open display " + display);
  // The handler is global to Xlib, not to this display, and stays installed after the Desktop is
  // gone.
  XSetErrorHandler(ignore_errors);  // a window may go while we look at it
}

Desktop::~Desktop() { XCloseDisplay(display_); }

void Desktop::sync() { XSync(display_, False); }

std::optional<unsigned long> Desktop::find_window(const std::string& title,
                                                  std::chrono::milliseconds limit) {
  return wait_for_window(
      display_, [&](Window window) { return title_of(display_, window) == title; }, limit);
}

std::optional<unsigned long> Desktop::find_transient_for(unsigned long owner,
                                                         std::chrono::milliseconds limit) {
  return wait_for_window(
      display_,
      [&](Window window) {
        // Starting at 0 keeps a failed hint read from matching; the hint must also name exactly
        // `owner`.
        Window for_window = 0;
        return XGetTransientForHint(display_, window, &for_window) && for_window == owner;
      },
      limit);
}

std::string Desktop::title(unsigned long window) { return title_of(display_, window); }

Geometry Desktop::geometry(unsigned long window) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(display_, window, &attributes);
  int x = 0, y = 0;
  Window child;
  // Translating the origin to root coordinates gives the client area's place on the screen, inside
  // any frame. If the window is gone, the zero-initialised attributes give a width and height of
  // 0.
  XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  return {x, y, attributes.width, attributes.height};
}

bool Desktop::shows_pixels(unsigned long window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display_, window, &attributes) || attributes.map_state != IsViewable) {
    return false;
  }
  int count = 0, ordering = 0;
  // An unshaped window reports its default bounding shape, one rectangle of its own size. A shape
  // that leaves no area reports none, or only empty ones.
  XRectangle* rectangles = XShapeGetRectangles(display_, window, ShapeBounding, &count, &ordering);
  bool some = false;
  for (int i = 0; i < count; ++i)
    some = some || (rectangles[i].width > 0 && rectangles[i].height > 0);
  if (rectangles != nullptr) XFree(rectangles);
  return some;
}

Geometry Desktop::screen_area() {
  XWindowAttributes attributes{};
  XGetWindowAttributes(display_, DefaultRootWindow(display_), &attributes);
  return {0, 0, attributes.width, attributes.height};
}

std::vector<Rgb> Desktop::screen(Geometry area) {
  return pixels(DefaultRootWindow(display_), area);
}

Rgb Desktop::pixel(unsigned long window, int x, int y) {
  auto one = pixels(window, {x, y, 1, 1});
  // -1 in every channel marks a pixel that could not be read; a real channel lies in 0..255, so no
  // true colour ever equals it.
  return one.empty() ? Rgb{-1, -1, -1} : one.front();
}

std::vector<Rgb> Desktop::pixels(unsigned long window, Geometry area) {
  XImage* image = XGetImage(display_, window, area.x, area.y, static_cast<unsigned>(area.width),
                            static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
  // XGetImage fails when the window is gone or the area does not fit inside it.
  if (image == nullptr) return {};
  std::vector<Rgb> seen;
  for (int y = 0; y < area.height; ++y) {
    for (int x = 0; x < area.width; ++x) {
      unsigned long value = XGetPixel(image, x, y);
      // Takes red, green and blue from bits 16–23, 8–15 and 0–7, the depth-24 TrueColor layout of
      // the Xvfb screen used here. For example, 0x336699 gives {51, 102, 153}.
      seen.push_back({static_cast<int>((value >> 16) & 0xff), static_cast<int>((value >> 8) & 0xff),
                      static_cast<int>(value & 0xff)});
    }
  }
  XDestroyImage(image);
  return seen;
}

unsigned long Desktop::focused() {
  Window window = 0;
  int revert;
  // The result may also be None or PointerRoot; has_focus stops on both.
  XGetInputFocus(display_, &window, &revert);
  return window;
}

bool Desktop::has_focus(unsigned long window) {
  // Walks up from the focused window through its parents, so focus on any descendant of `window`
  // counts.
  for (Window at = focused(); at != None && at != PointerRoot;) {
    if (at == window) return true;
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, at, &root, &parent, &children, &count)) return false;
    if (children != nullptr) XFree(children);
    // Reaching the root ends the walk, since the root's parent is not a window to climb to.
    at = at == root ? None : parent;
  }
  return false;
}

std::vector<std::string> Desktop::window_manager_state(unsigned long window) {
  std::vector<std::string> names;
  for (unsigned long atom : long_property(display_, window, "_NET_WM_STATE", XA_ATOM)) {
    // Each atom is named by a server round trip, and the returned name is freed after it is
    // copied.
    if (char* name = XGetAtomName(display_, atom)) {
      names.emplace_back(name);
      XFree(name);
    }
  }
  return names;
}

bool Desktop::window_manager_running() {
  auto check =
      long_property(display_, DefaultRootWindow(display_), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  if (check.empty()) return false;
  // The window names itself while its window manager lives.
  auto own = long_property(display_, check[0], "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  // A manager that has exited can leave the root property behind; its check window is then gone,
  // the second read comes back empty, and the answer is false.
  return !own.empty() && own[0] == check[0];
}

bool Desktop::compositing() {
  Atom selection = XInternAtom(display_, "_NET_WM_CM_S0", False);
  // The selection _NET_WM_CM_S0 is owned by the compositing manager of screen 0, so any owner
  // means compositing runs.
  return XGetSelectionOwner(display_, selection) != None;
}

void Desktop::move(unsigned long window, int x, int y) {
  XMoveWindow(display_, window, x, y);
  sync();
}

std::vector<std::uint32_t> Desktop::icon(unsigned long window) {
  std::vector<std::uint32_t> values;
  for (unsigned long value :
       long_property(display_, window, "_NET_WM_ICON", XA_CARDINAL, 1 << 20)) {
    values.push_back(static_cast<std::uint32_t>(value));
  }
  return values;
}

bool Desktop::wants_decorations(unsigned long window) {
  Atom hints = XInternAtom(display_, "_MOTIF_WM_HINTS", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  bool decorated = true;  // without the hint a window manager frames the window
  // Reads up to 5 items: flags in item 0 and decorations in item 2. That is why at least 3 items
  // must have come back.
  if (XGetWindowProperty(display_, window, hints, 0, 5, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) == Success &&
      data != nullptr && count >= 3) {
    auto* values = reinterpret_cast<unsigned long*>(data);
    constexpr unsigned long DECORATIONS_GIVEN = 1ul << 1;
    // Bit 1 of the flags says the decorations field is set; then any non-zero value means the
    // window wants a frame.
    if (values[0] & DECORATIONS_GIVEN) decorated = values[2] != 0;
  }
  if (data != nullptr) XFree(data);
  return decorated;
}

Desktop::SizeLimits Desktop::size_limits(unsigned long window) {
  XSizeHints hints{};
  long given = 0;
  SizeLimits limits;
  // With no WM_NORMAL_HINTS, every limit stays 0.
  if (!XGetWMNormalHints(display_, window, &hints, &given)) return limits;
  if (hints.flags & PMinSize)
    limits.min_width = hints.min_width, limits.min_height = hints.min_height;
  if (hints.flags & PMaxSize)
    limits.max_width = hints.max_width, limits.max_height = hints.max_height;
  return limits;
}

void Desktop::request_close(unsigned long window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // An empty event mask delivers the event only to the client that created the window, as a window
  // manager's close request is delivered.
  XSendEvent(display_, window, False, NoEventMask, &event);
  sync();
}

void Desktop::focus(unsigned long window) {
  XRaiseWindow(display_, window);
  // RevertToParent hands focus to the parent if the window is unmapped, rather than leaving the
  // focus unset.
  XSetInputFocus(display_, window, RevertToParent, CurrentTime);
  sync();
}

bool Desktop::exists(unsigned long window) {
  XWindowAttributes attributes;
  // For a destroyed window the request fails and returns 0; the ignoring error handler turns that
  // into a plain false.
  return XGetWindowAttributes(display_, window, &attributes) != 0;
}

bool Desktop::ping(unsigned long window, std::chrono::milliseconds limit) {
  // The message's items travel as 32 bits.
  long token =
      static_cast<long>(std::chrono::steady_clock::now().time_since_epoch().count() & 0x7fffffff);
  Window root = DefaultRootWindow(display_);
  Atom protocols = XInternAtom(display_, "WM_PROTOCOLS", False);
  Atom ping = XInternAtom(display_, "_NET_WM_PING", False);
  // The toolkit answers by sending the message back to the root window.
  XSelectInput(display_, root, SubstructureNotifyMask);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = protocols;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(ping);
  event.xclient.data.l[1] = token;
  event.xclient.data.l[2] = static_cast<long>(window);
  XSendEvent(display_, window, False, NoEventMask, &event);
  sync();
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool answered = false;
  while (!answered && std::chrono::steady_clock::now() < deadline) {
    // Every queued ClientMessage on the root is drained; those that do not carry this ping's token
    // are discarded.
    while (!answered && XCheckTypedWindowEvent(display_, root, ClientMessage, &event)) {
      answered = event.xclient.message_type == protocols &&
                 static_cast<Atom>(event.xclient.data.l[0]) == ping &&
                 event.xclient.data.l[1] == token;
    }
    if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  XSelectInput(display_, root, NoEventMask);
  // The discard argument True empties the queue, so no leftover root event is taken for the answer
  // to a later ping.
  XSync(display_, True);  // drops the other root events that came meanwhile
  return answered;
}

void Desktop::move_pointer(int x, int y) {
  // Screen -1 means the pointer's current screen; the coordinates are relative to its root.
  XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
  sync();
}

void Desktop::button(int button, bool down) {
  XTestFakeButtonEvent(display_, static_cast<unsigned>(button), down, CurrentTime);
  sync();
}

void Desktop::click(int x, int y) {
  move_pointer(x, y);
  // Button 1 is pressed and then released at the same place, with no pause between them.
  button(1, true);
  button(1, false);
}

void Desktop::key(const std::string& keysym_names) {
  std::vector<KeyCode> codes;
  // Splits on "+". For example, "Alt_L+o" gives "Alt_L" and then "o". `plus` is clamped to the
  // size, so the last piece is taken, and the next start, size plus 1, ends the loop.
  for (std::size_t start = 0, plus; start <= keysym_names.size(); start = plus + 1) {
    plus = std::min(keysym_names.find('+', start), keysym_names.size());
    std::string name = keysym_names.substr(start, plus - start);
    codes.push_back(XKeysymToKeycode(display_, XStringToKeysym(name.c_str())));
  }
  // Keys go down in the order written and come up in reverse, so modifiers enclose the key they
  // modify.
  for (KeyCode code : codes) XTestFakeKeyEvent(display_, code, True, CurrentTime);
  for (auto code = codes.rbegin(); code != codes.rend(); ++code) {
    XTestFakeKeyEvent(display_, *code, False, CurrentTime);
  }
  sync();
}

void Desktop::type(const std::string& text) {
  for (char c : text) {
    // Only these punctuation marks are mapped to keysym names; any other character is looked up as
    // a keysym name of its own, which works for letters and digits.
    std::string name = c == '/'   ? "slash"
                       : c == ' ' ? "space"
                       : c == '.' ? "period"
                       : c == '-' ? "minus"
                       : c == '_' ? "underscore"
                                  : std::string(1, c);
    // Upper-case letters and "_" need Shift, which is held around the key press.
    bool shifted = std::isupper(static_cast<unsigned char>(c)) || c == '_';
    KeyCode shift = XKeysymToKeycode(display_, XStringToKeysym("Shift_L"));
    if (shifted) XTestFakeKeyEvent(display_, shift, True, CurrentTime);
    key(name);
    if (shifted) XTestFakeKeyEvent(display_, shift, False, CurrentTime);
  }
  sync();
}

bool Desktop::save_png(unsigned long window, const std::string& path) {
  Geometry size = geometry(window);
  // The grab uses the window's own size from geometry(), starting at its origin.
  XImage* image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(size.width),
                            static_cast<unsigned>(size.height), AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, size.width, size.height);
  unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      *reinterpret_cast<std::uint32_t*>(data + y * stride + x * 4) =
          static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xffffff);
    }
  }
  // Cairo must be told about pixel data written directly before it encodes the surface.
  cairo_surface_mark_dirty(surface);
  XDestroyImage(image);
  bool written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return written;
}

}  // namespace testing_support
