#pragma once
// The events of a buffer read from an inotify descriptor, one at a time. Shared by the
// workspace's folder watcher and the LAN share's kept tree answers.

#include <sys/inotify.h>

#include <cstddef>
#include <functional>
#include <string_view>

namespace yeru {

// Sees one event and its name (empty for an event on the watched folder itself); answers
// whether to go on to the next.
using InotifyEventVisitor = std::function<bool(const inotify_event& event, std::string_view name)>;

// Visits the events in `length` bytes of `buffer` in order, until `visit` answers false.
void visit_inotify_events(const char* buffer, std::size_t length, const InotifyEventVisitor& visit);

}  // namespace yeru
