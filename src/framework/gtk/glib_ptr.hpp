#pragma once
// Ownership of GLib and GObject references, in one place.
//   adopt_object(p)  takes over a reference the caller already owns: the result of a
//                    constructor (*_new) or of a getter marked (transfer full);
//   retain_object(p) adds a reference of its own: for (transfer none) getters and for
//                    objects a callback only borrows.
// share_object gives the same as a shared_ptr, for closures that must be copyable.

#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace yeru::framework::glib {

template <class T>
struct ObjectUnref {
  void operator()(T* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};

template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref<T>>;

template <class T>
ObjectPtr<T> adopt_object(T* object) {
  return ObjectPtr<T>(object);
}

template <class T>
ObjectPtr<T> retain_object(T* object) {
  if (object != nullptr) g_object_ref(object);
  return ObjectPtr<T>(object);
}

// Adds a reference of its own, released when the last copy goes.
template <class T>
std::shared_ptr<T> share_object(T* object) {
  if (object != nullptr) g_object_ref(object);
  return std::shared_ptr<T>(object, ObjectUnref<T>());
}

struct Free {
  void operator()(void* memory) const { g_free(memory); }
};
// A string the caller must g_free.
using CharPtr = std::unique_ptr<char, Free>;

struct ErrorFree {
  void operator()(GError* error) const {
    if (error != nullptr) g_error_free(error);
  }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct BytesUnref {
  void operator()(GBytes* bytes) const {
    if (bytes != nullptr) g_bytes_unref(bytes);
  }
};
using BytesPtr = std::unique_ptr<GBytes, BytesUnref>;

}  // namespace yeru::framework::glib
