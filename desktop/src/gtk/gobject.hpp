#pragma once

#include <glib-object.h>

#include <memory>

// Ownership of GLib allocations, so no code path has to remember its unref.
namespace desktop::gtk {

/// Releases a C handle with the function its library gives for it.
template <auto release>
struct ReleaseWith {
    template <typename T>
    void operator()(T* handle) const {
        if (handle != nullptr) release(handle);
    }
};

/// Sole owner of a C handle of type T, released with `release`.
template <typename T, auto release>
using Owned = std::unique_ptr<T, ReleaseWith<release>>;

template <typename T>
using ObjectPtr = Owned<T, g_object_unref>;

/// Takes a new reference, sinking a floating one.
template <typename T>
ObjectPtr<T> ref_sink(T* object) {
    return ObjectPtr<T>(static_cast<T*>(g_object_ref_sink(object)));
}

/// Takes a new reference to an object that someone else owns too.
template <typename T>
ObjectPtr<T> ref(T* object) {
    return ObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

using ErrorPtr = Owned<GError, g_error_free>;
using CharPtr = Owned<char, g_free>;
using BytesPtr = Owned<GBytes, g_bytes_unref>;

}  // namespace desktop::gtk
