#pragma once

#include <glib-object.h>

#include <memory>

// Ownership of GLib allocations, so no code path has to remember its unref.
namespace desktop::gtk {

struct ObjectUnref {
    void operator()(gpointer object) const {
        if (object != nullptr) g_object_unref(object);
    }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

/// Takes a new reference, sinking a floating one.
template <typename T>
ObjectPtr<T> ref_sink(T* object) {
    return ObjectPtr<T>(static_cast<T*>(g_object_ref_sink(object)));
}

struct ErrorFree {
    void operator()(GError* error) const {
        if (error != nullptr) g_error_free(error);
    }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct Free {
    void operator()(gpointer p) const { g_free(p); }
};
using CharPtr = std::unique_ptr<char, Free>;

struct BytesUnref {
    void operator()(GBytes* bytes) const {
        if (bytes != nullptr) g_bytes_unref(bytes);
    }
};
using BytesPtr = std::unique_ptr<GBytes, BytesUnref>;

}  // namespace desktop::gtk
