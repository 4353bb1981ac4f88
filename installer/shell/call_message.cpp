// Reading a call that the page posts to the bridge. A value nested deeper
// than a call can need is refused while it is parsed: copying, comparing,
// writing or freeing a value recurses once per level, and a page could
// otherwise post enough levels to overflow the stack of whichever thread
// holds the call.
#include "shell/internal.hpp"

namespace shell::detail {

std::optional<Json> parse_json(std::string_view text, std::size_t max_depth) {
  bool too_deep = false;
  // The parser itself keeps its levels on the heap. Once the limit is
  // passed, nothing more is kept.
  auto within = [&](int depth, Json::parse_event_t event, Json&) {
    bool opens =
        event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    if (opens && static_cast<std::size_t>(depth) >= max_depth) too_deep = true;
    return !too_deep;
  };
  Json value = Json::parse(text, within, /*allow_exceptions=*/false);
  if (too_deep || value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<CallMessage> read_call_message(std::string_view body) {
  auto message = parse_json(body, MAX_CALL_DEPTH);
  if (!message || !message->is_object()) return std::nullopt;
  Json id = message->value("id", Json());
  Json name = message->value("name", Json());
  Json arguments = message->value("args", Json::object());
  if (!id.is_number_unsigned() || !name.is_string() || !arguments.is_object()) {
    return std::nullopt;
  }
  return CallMessage{id.get<std::uint64_t>(), name.get<std::string>(), std::move(arguments)};
}

}  // namespace shell::detail
