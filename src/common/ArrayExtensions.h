#pragma once
// Array and sequence helpers that treat an absent array (std::nullopt or a null pointer) as
// empty. A present array is a std::vector; std::span is the non-owning sequence.
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace kilnworks::common::extensions {

class ArrayExtensions {
public:
    // Number of elements; 0 when absent.
    template <class T>
    static std::int32_t LengthOf(const std::vector<T>* in_elements) {
        return in_elements ? static_cast<std::int32_t>(in_elements->size()) : 0;
    }
    template <class T>
    static std::int32_t LengthOf(const std::optional<std::vector<T>>& in_elements) {
        return LengthOf(Ptr(in_elements));
    }
    template <class T>
    static std::int32_t LengthOf(const std::vector<T>& in_elements) {
        return LengthOf(&in_elements);
    }

    // Index of the first element the predicate accepts (tested in order, stopping at the
    // first hit); -1 when none does or the array is absent.
    template <class T, class P>
    static std::int32_t IndexOf(const std::vector<T>* in_elements, P&& in_predicate) {
        if (!in_elements) return -1;
        for (std::size_t i = 0; i < in_elements->size(); ++i)
            if (std::invoke(in_predicate, (*in_elements)[i])) return static_cast<std::int32_t>(i);
        return -1;
    }
    template <class T, class P>
    static std::int32_t IndexOf(const std::optional<std::vector<T>>& in_elements, P&& in_predicate) {
        return IndexOf(Ptr(in_elements), std::forward<P>(in_predicate));
    }
    template <class T, class P>
    static std::int32_t IndexOf(const std::vector<T>& in_elements, P&& in_predicate) {
        return IndexOf(&in_elements, std::forward<P>(in_predicate));
    }

    // The element at IndexOf, or a default (absent) T when there is none.
    template <class T, class P>
    static T First(const std::vector<T>* in_elements, P&& in_predicate) {
        const std::int32_t i = IndexOf(in_elements, std::forward<P>(in_predicate));
        return i < 0 ? T{} : (*in_elements)[static_cast<std::size_t>(i)];
    }
    template <class T, class P>
    static T First(const std::optional<std::vector<T>>& in_elements, P&& in_predicate) {
        return First(Ptr(in_elements), std::forward<P>(in_predicate));
    }
    template <class T, class P>
    static T First(const std::vector<T>& in_elements, P&& in_predicate) {
        return First(&in_elements, std::forward<P>(in_predicate));
    }

    // A new array with the same elements (shallow: shared elements stay shared); absent
    // stays absent.
    template <class T>
    static std::optional<std::vector<T>> Clone(const std::optional<std::vector<T>>& in_src) {
        return in_src;
    }
    // A new array of in_cloner(src[i]), called in index order; absent stays absent.
    template <class T, class F>
    static std::optional<std::vector<T>> Clone(const std::optional<std::vector<T>>& in_src,
                                               F&& in_cloner) {
        if (!in_src) return std::nullopt;
        std::vector<T> out;
        out.reserve(in_src->size());
        for (const T& element : *in_src) out.push_back(std::invoke(in_cloner, element));
        return out;
    }

    // Replaces the array by a copy one longer with in_newElement last (an absent array
    // counts as empty) and returns the new element's index. Copies every call: for short
    // arrays built once at load time.
    template <class T, class U>
    static std::int32_t AddToArray(std::optional<std::vector<T>>& inout_array, U&& in_newElement) {
        const std::int32_t n = LengthOf(inout_array);
        std::vector<T> grown;
        grown.reserve(static_cast<std::size_t>(n) + 1);
        if (inout_array) grown.insert(grown.end(), inout_array->begin(), inout_array->end());
        grown.push_back(std::forward<U>(in_newElement));
        inout_array = std::move(grown);
        return n;
    }

    template <class T>
    static std::span<const T> Empty() {
        return {};
    }

    // The array itself as a sequence, or Empty() when it is absent.
    template <class T>
    static std::span<const T> AsSafeEnumerable(const std::optional<std::vector<T>>& in_array) {
        return in_array ? std::span<const T>(*in_array) : Empty<T>();
    }
    template <class T>
    static std::span<const T> AsSafeEnumerable(const std::vector<T>* in_array) {
        return in_array ? std::span<const T>(*in_array) : Empty<T>();
    }

    // Walks the sequence in order; at the first element the predicate accepts, stores it and
    // returns true. Otherwise stores a default (absent) value and returns false. A range
    // passed as a temporary is released on every path, a throwing predicate included.
    template <class R, class P, class T>
    static bool FindFirst(R&& in_enumerable, P&& in_predicate, T& out_foundItem) {
        for (auto&& element : in_enumerable) {
            if (std::invoke(in_predicate, element)) {
                out_foundItem = element;
                return true;
            }
        }
        out_foundItem = T{};
        return false;
    }

private:
    template <class T>
    static const std::vector<T>* Ptr(const std::optional<std::vector<T>>& in_elements) {
        return in_elements ? &*in_elements : nullptr;
    }
};

}  // namespace kilnworks::common::extensions
