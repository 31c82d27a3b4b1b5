#pragma once
// The notification-area (tray) icon: an image, a tooltip and a flat menu of items and
// separators. Handlers run on the main thread. A desktop without a tray host is normal: the
// icon then simply is not shown.

#include "core/json.hpp"
#include "framework/geometry.hpp"
#include "framework/menu.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace yeru::framework {

struct TrayImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes rgba;  // width * height * 4 bytes, rows from the top, straight alpha
};

enum class MouseButton { left, right, middle };
enum class ButtonState { pressed, released };

struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave };
  Kind kind = Kind::click;
  MouseButton button = MouseButton::left;
  ButtonState state = ButtonState::released;
  PhysicalPosition position;
};

using TrayIconEventHandler = std::function<void(const TrayIconEvent&)>;

struct TraySpec {
  std::string id;  // empty: the backend makes one
  std::optional<TrayImage> icon;
  std::string tooltip;
  std::vector<MenuItem> menu;  // custom items and separators
  bool menu_on_left_click = true;
  MenuEventHandler on_menu_item;
  TrayIconEventHandler on_icon_event;
};

class Tray {
 public:
  virtual ~Tray() = default;
  const std::string& id() const { return m_id; }

 protected:
  explicit Tray(std::string id) : m_id(std::move(id)) {}

 private:
  std::string m_id;
};

}  // namespace yeru::framework
