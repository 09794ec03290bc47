#pragma once

#include <utility>

// The one owner of a GObject reference (widgets, pixbufs, dialogs). Move-only; releasing it drops
// the reference, and a top-level window it holds is destroyed first (GTK keeps a reference of its
// own to every top-level until then). Main thread, like GTK. No GLib header here: the calls live
// in GObjectPtr.cpp.
namespace platform::ui::gtk {

namespace detail {
// Takes over the caller's reference; a floating one (a new widget) is sunk into it.
void* adoptRef(void* object);
// Adds a reference of the holder's own (sinking a floating one instead).
void* shareRef(void* object);
// Destroys a top-level window, then drops the reference.
void release(void* object);
}  // namespace detail

template <class T>
class GObjectPtr {
  public:
    GObjectPtr() = default;
    // Owns the reference the caller had: a `_new` object, or a new (floating) widget.
    static GObjectPtr adopt(T* object) { return GObjectPtr(detail::adoptRef(object)); }
    // Owns a new reference to an object that someone else keeps owning too.
    static GObjectPtr share(T* object) { return GObjectPtr(detail::shareRef(object)); }

    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
    GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    ~GObjectPtr() { reset(); }

    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    void reset() {
        if (object_)
            detail::release(std::exchange(object_, nullptr));
    }

  private:
    explicit GObjectPtr(void* object) : object_(static_cast<T*>(object)) {}
    T* object_ = nullptr;
};

}  // namespace platform::ui::gtk
