#pragma once
// One owned reference to a GObject: released when the handle goes, moved, never copied.
//
// Threads: as the object's; for the toolkit's objects, the main thread.
#include <glib-object.h>

#include <utility>

namespace zelvora_lab::shell {

template <typename T> class GObjectRef {
public:
    GObjectRef() = default;
    /// Takes over a reference the caller owns (what a `_new` function returns, or a floating
    /// reference already sunk).
    static GObjectRef adopt(T* object) { return GObjectRef(object); }
    /// Takes a reference of its own.
    static GObjectRef ref(T* object) {
        return GObjectRef(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
    }
    ~GObjectRef() { reset(); }
    GObjectRef(GObjectRef&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    GObjectRef& operator=(GObjectRef&& other) noexcept {
        if (this != &other) {
            reset();
            m_object = std::exchange(other.m_object, nullptr);
        }
        return *this;
    }
    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;

    T* get() const noexcept { return m_object; }
    explicit operator bool() const noexcept { return m_object != nullptr; }
    void reset() noexcept {
        if (m_object)
            g_object_unref(std::exchange(m_object, nullptr));
    }

private:
    explicit GObjectRef(T* object) : m_object(object) {}
    T* m_object = nullptr;
};

} // namespace zelvora_lab::shell
