#pragma once
// Texts of the desktop backend kept as files of their own language and compiled in at build
// time (cmake/embed_texts.cmake).

#include <string_view>

namespace yeru::framework {

// status_notifier_item.xml: the D-Bus interface of the tray item.
extern const std::string_view status_notifier_item_xml;

}  // namespace yeru::framework
