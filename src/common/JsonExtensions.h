#pragma once
// A search over the members of a JSON object, in document order.
#include <functional>
#include <ranges>

#include "common/ArrayExtensions.h"
#include "platform/io/JsonValue.h"

namespace kilnworks::common::extensions {

class JsonExtensions {
public:
    // The first member (key and value) that the predicate accepts, with true; otherwise
    // nullptr (absent key and value) and false. A value that is not an object has no members.
    template <class P>
    static bool FindFirst(const vela::JsonValue& in_obj, P&& in_predicate,
                          const vela::JsonMember*& out_foundItem) {
        if (!in_obj.IsObject()) {
            out_foundItem = nullptr;
            return false;
        }
        auto members = in_obj.AsObject() |
                       std::views::transform([](const vela::JsonMember& m) { return &m; });
        return ArrayExtensions::FindFirst(
            members,
            [&](const vela::JsonMember* in_member) { return std::invoke(in_predicate, *in_member); },
            out_foundItem);
    }
};

}  // namespace kilnworks::common::extensions
