// Looks at the top-level windows of the X display from outside the program, for end-to-end
// tests:
//   window_probe wait-visible <title> <deadline-ms>   prints the milliseconds until a window
//                                                      with that title is viewable; exit 1 at
//                                                      the deadline
//   window_probe screenshot <title> <file.png>         writes the window's pixels as PNG

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Windows come and go while we look (the program creates and drops helper windows); a
// request about a window that is already gone must not end the probe.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// Looks only at the direct children of the root window, in the bottom-to-top order XQueryTree
// gives, and answers the first viewable one whose name equals the title exactly. An empty answer
// also covers a failed query, so callers cannot tell the two apart.
std::optional<Window> find_viewable(Display* display, const std::string& title) {
  Window root_return = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    // A window without a name, or one destroyed since the list was taken, fails here and is passed
    // over.
    if (XFetchName(display, children[i], &name) && name != nullptr) {
      XWindowAttributes attributes;
      // A window of the right name that is not viewable yet does not end the search, as another of
      // the same name may be.
      if (title == name && XGetWindowAttributes(display, children[i], &attributes) &&
          attributes.map_state == IsViewable) {
        found = children[i];
      }
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Scales one colour field of a pixel to 0..255, whatever its width. With mask 0xF800 the shift is
// 11 and max is 31, so a field of 31 gives 255 and one of 15 gives 123. The bits of the mask must
// be adjacent.
int channel(unsigned long pixel, unsigned long mask) {
  // Without a set bit the loop below would find nowhere to stop.
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  const unsigned long max = mask >> shift;
  return static_cast<int>(((pixel & mask) >> shift) * 255 / max);
}

// Expects rgb to hold width * height * 3 bytes, rows packed without padding.
bool write_png(const char* path, int width, int height, const std::vector<unsigned char>& rgb) {
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to this point, where setjmp then answers non-zero; a
  // failure in the calls below is cleaned up here.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Widening y first keeps the offset out of int arithmetic; at width 100, row 2 starts at byte
  // 600.
  for (int y = 0; y < height; ++y) png_write_row(png, rgb.data() + static_cast<std::size_t>(y) * width * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Closing flushes what is still buffered, so a full disk may show only here.
  return std::fclose(file) == 0;
}

// Searches before it checks the deadline, so a deadline of 0 still gets one look. The time printed
// is taken before the successful search, not after it.
int wait_visible(Display* display, const std::string& title, long deadline_ms) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (find_viewable(display, title)) {
      std::printf("%ld\n", static_cast<long>(elapsed));
      return 0;
    }
    if (elapsed >= deadline_ms) {
      std::fprintf(stderr, "window_probe: no viewable window \"%s\" after %ld ms\n", title.c_str(), deadline_ms);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int screenshot(Display* display, const std::string& title, const char* path) {
  const auto window = find_viewable(display, title);
  if (!window) {
    std::fprintf(stderr, "window_probe: no viewable window \"%s\"\n", title.c_str());
    return 1;
  }
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, *window, &attributes)) return 1;
  // A window that vanished or was unmapped after the search makes this request fail; with X errors
  // ignored, that arrives as a null image.
  XImage* image = XGetImage(display, *window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (image == nullptr) return 1;
  std::vector<unsigned char> rgb(static_cast<std::size_t>(attributes.width) * attributes.height * 3);
  for (int y = 0; y < attributes.height; ++y) {
    for (int x = 0; x < attributes.width; ++x) {
      // XGetPixel hides the image's byte order and depth, which leaves only the masks to apply.
      const unsigned long pixel = XGetPixel(image, x, y);
      unsigned char* out = &rgb[(static_cast<std::size_t>(y) * attributes.width + x) * 3];
      out[0] = static_cast<unsigned char>(channel(pixel, image->red_mask));
      out[1] = static_cast<unsigned char>(channel(pixel, image->green_mask));
      out[2] = static_cast<unsigned char>(channel(pixel, image->blue_mask));
    }
  }
  XDestroyImage(image);
  if (!write_png(path, attributes.width, attributes.height, rgb)) return 1;
  std::printf("%dx%d\n", attributes.width, attributes.height);
  return 0;
}

}  // namespace

// Ends with 0 on success, 1 when the command failed, and 2 for a wrong argument count, no display
// or an unknown command.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: window_probe wait-visible <title> <deadline-ms> | screenshot <title> <file.png>\n", stderr);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fputs("window_probe: cannot open the display\n", stderr);
    return 2;
  }
  // Must come before the first window request, because Xlib's default handler ends the process on
  // an error.
  XSetErrorHandler(&ignore_x_errors);
  const std::string command = argv[1];
  int status = 2;
  // Text that is not a number reads as 0, which means a single look.
  if (command == "wait-visible") status = wait_visible(display, argv[2], std::strtol(argv[3], nullptr, 10));
  if (command == "screenshot") status = screenshot(display, argv[2], argv[3]);
  XCloseDisplay(display);
  return status;
}
