#pragma once
// A type-tested cast: true and the value as a T when it is present and is a T (or derives
// from T); otherwise false and an absent result.
#include <memory>

#include "platform/core/Ref.h"

namespace kilnworks::common::extensions {

class TypeExtensions {
public:
    template <class T, class U>
    static bool TryCast(U* value, T*& out_result) {
        out_result = dynamic_cast<T*>(value);
        return out_result != nullptr;
    }
    template <class T, class U>
    static bool TryCast(const std::shared_ptr<U>& value, std::shared_ptr<T>& out_result) {
        out_result = std::dynamic_pointer_cast<T>(value);
        return out_result != nullptr;
    }
    // A destroyed engine object counts as absent.
    template <class T, class U>
    static bool TryCast(const vela::Ref<U>& value, vela::Ref<T>& out_result) {
        out_result = value.template As<T>();
        return static_cast<bool>(out_result);
    }
};

}  // namespace kilnworks::common::extensions
