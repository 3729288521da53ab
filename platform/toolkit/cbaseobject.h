// Reference counting of the kit's objects. A new object carries one
// reference, owned by whoever created it; remember() adds one, forget()
// drops one and deletes the object at zero. SharedPointer holds one
// reference for its life. Containers take over the creator's reference of
// the views added to them, menus that of their items. The count is atomic:
// the kit's shared fonts are used by editors on several threads at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace VSTGUI {

using IdStringPtr = char const*;

enum CMessageResult { kMessageUnknown = 0, kMessageNotified = 1 };

class CBaseObject {
public:
    CBaseObject() = default;
    CBaseObject(CBaseObject const&) : nbReference(1) {}
    CBaseObject& operator=(CBaseObject const&) { return *this; }
    virtual ~CBaseObject() = default;

    virtual void remember() { ++nbReference; }
    virtual void forget() {
        if (--nbReference == 0) delete this;
    }
    int32_t getNbReference() const { return nbReference.load(); }

    // A message from another object (timers send kMsgTimer).
    virtual CMessageResult notify(CBaseObject* sender, IdStringPtr message) {
        (void)sender;
        (void)message;
        return kMessageUnknown;
    }

private:
    std::atomic<int32_t> nbReference{1};
};

template <class T>
class SharedPointer {
public:
    SharedPointer() = default;
    // Adds a reference to `p`.
    SharedPointer(T* p) : ptr(p) {  // NOLINT: implicit like a raw pointer
        if (ptr) ptr->remember();
    }
    SharedPointer(T* p, bool addReference) : ptr(p) {
        if (ptr && addReference) ptr->remember();
    }
    SharedPointer(SharedPointer const& o) : SharedPointer(o.ptr) {}
    template <class U>
    SharedPointer(SharedPointer<U> const& o) : SharedPointer(static_cast<T*>(o.get())) {}
    SharedPointer(SharedPointer&& o) noexcept : ptr(std::exchange(o.ptr, nullptr)) {}
    template <class U>
    SharedPointer(SharedPointer<U>&& o) noexcept : ptr(static_cast<T*>(o.take())) {}
    ~SharedPointer() {
        if (ptr) ptr->forget();
    }
    SharedPointer& operator=(SharedPointer o) noexcept {
        std::swap(ptr, o.ptr);
        return *this;
    }
    SharedPointer& operator=(T* p) { return *this = SharedPointer(p); }

    T* get() const { return ptr; }
    T* operator->() const { return ptr; }
    T& operator*() const { return *ptr; }
    operator T*() const { return ptr; }  // NOLINT
    explicit operator bool() const { return ptr != nullptr; }
    // Gives up the reference without dropping it.
    T* take() { return std::exchange(ptr, nullptr); }
    template <class U>
    SharedPointer<U> cast() const {
        return SharedPointer<U>(dynamic_cast<U*>(ptr));
    }

private:
    T* ptr = nullptr;
};

// Adopts the creator's reference of `p`.
template <class T>
SharedPointer<T> owned(T* p) {
    return SharedPointer<T>(p, false);
}
// Adds a reference to `p`.
template <class T>
SharedPointer<T> shared(T* p) {
    return SharedPointer<T>(p, true);
}
template <class T, class... A>
SharedPointer<T> makeOwned(A&&... args) {
    return SharedPointer<T>(new T(std::forward<A>(args)...), false);
}

}  // namespace VSTGUI
