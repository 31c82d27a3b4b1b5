#pragma once
// A page painted off screen and shown as a picture, for a window that must not appear before
// its page has painted. The engine paints nothing for a view whose window is hidden (it paints
// only once the window is on screen, a few hundred milliseconds later), so such a window would
// first show an empty frame. Here the view lives in an off-screen window, which the engine
// paints as if shown; the visible window holds a picture of it and is shown once the page's
// first frame is there. The picture takes no input. Internal to gtk/.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

namespace yeru::framework {

class OffscreenPage {
 public:
  // Takes `content` (which holds `view`) into an off-screen window of `width` x `height`
  // logical pixels, with `visual` when given (an RGBA visual keeps the page's see-through
  // parts). `on_painted` runs once, on the main thread, after the first frame of the first
  // page committed from now on has reached the view. Main thread.
  OffscreenPage(GtkWidget* content, WebKitWebView* view, int width, int height, GdkVisual* visual,
                std::function<void()> on_painted);
  // Destroys the off-screen window with the content. Main thread.
  ~OffscreenPage();
  OffscreenPage(const OffscreenPage&) = delete;
  OffscreenPage& operator=(const OffscreenPage&) = delete;

  // The widget that shows the page; the caller puts it in the visible window.
  GtkWidget* picture() const { return m_picture; }
  void resize(int width, int height);

 private:
  struct Watch;

  GtkWidget* m_offscreen = nullptr;
  GtkWidget* m_picture = nullptr;  // owned by the visible window once packed
  std::shared_ptr<Watch> m_watch;
};

}  // namespace yeru::framework
