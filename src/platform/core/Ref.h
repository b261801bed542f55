#pragma once
// vela::Ref<T>: a checked weak reference to an engine object. It turns false as soon as the
// object is destroyed, and compares equal to null then. Dereferencing a dead Ref throws
// MissingReferenceError instead of touching freed memory.
#include <cstddef>
#include <memory>
#include <type_traits>

#include "platform/core/Object.h"

namespace vela {

template <class T>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    Ref(T* in_object) : m_ptr(in_object) {
        if (in_object) m_token = static_cast<const Object*>(in_object)->AliveToken();
    }
    Ref(T& in_object) : Ref(&in_object) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ref(const Ref<U>& in_other) : Ref(in_other.Get()) {}

    // The object, or nullptr when absent or destroyed.
    T* Get() const { return (m_ptr && !m_token.expired()) ? m_ptr : nullptr; }
    explicit operator bool() const { return Get() != nullptr; }
    T* operator->() const { return &Checked(); }
    T& operator*() const { return Checked(); }

    // The Ref as another kind (a checked downcast); empty when it is not one.
    template <class U>
    Ref<U> As() const {
        return Ref<U>(dynamic_cast<U*>(Get()));
    }

    friend bool operator==(const Ref& a, const Ref& b) { return a.Get() == b.Get(); }
    friend bool operator==(const Ref& a, std::nullptr_t) { return a.Get() == nullptr; }

private:
    T& Checked() const {
        T* p = Get();
        if (!p) throw MissingReferenceError("The object of type has been destroyed or was never set");
        return *p;
    }
    T* m_ptr = nullptr;
    std::weak_ptr<void> m_token;
};

}  // namespace vela
