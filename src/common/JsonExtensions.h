#pragma once
// A search over the members of a JSON object, in document order.
#include <functional>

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
        const vela::JsonValue::Object& object = in_obj.AsObject();
        const MemberPointers members{object.data(), object.data() + object.size()};
        return ArrayExtensions::FindFirst(
            members,
            [&](const vela::JsonMember* in_member) { return std::invoke(in_predicate, *in_member); },
            out_foundItem);
    }

private:
    // The members as a sequence of pointers, so that the found item is the member in the
    // object itself and the walk allocates nothing.
    struct MemberPointers {
        struct Iterator {
            const vela::JsonMember* at;
            const vela::JsonMember* operator*() const { return at; }
            Iterator& operator++() {
                ++at;
                return *this;
            }
            bool operator!=(const Iterator& in_other) const { return at != in_other.at; }
        };
        const vela::JsonMember* first;
        const vela::JsonMember* last;
        Iterator begin() const { return {first}; }
        Iterator end() const { return {last}; }
    };
};

}  // namespace kilnworks::common::extensions
