#include "core/inotify_events.hpp"

#include <cstring>

namespace yeru {

void visit_inotify_events(const char* buffer, std::size_t length, const InotifyEventVisitor& visit) {
  for (std::size_t at = 0; at + sizeof(inotify_event) <= length;) {
    // Events lie one after the other, not aligned for reading in place.
    inotify_event event;
    std::memcpy(&event, buffer + at, sizeof event);
    const char* name = buffer + at + sizeof(inotify_event);
    const std::string_view event_name(name, event.len == 0 ? 0 : ::strnlen(name, event.len));
    at += sizeof(inotify_event) + event.len;
    if (!visit(event, event_name)) return;
  }
}

}  // namespace yeru
