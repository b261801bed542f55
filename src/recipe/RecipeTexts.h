#pragma once
// Small text helpers of the document: short texts of vectors, list texts, and the letter-case
// folding that name lookups use.
#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Math.h"

namespace kilnworks::recipe::texts {

std::string ShortString(const vela::Vector3& in_value);
std::string ShortString(const vela::Quaternion& in_value);
std::string ShortString(const vela::Color& in_value);

// "null" when absent, otherwise "{" and the elements' texts joined by ", ", then "}".
template <class T>
std::string ListString(const std::optional<std::vector<T>>& in_list) {
    if (!in_list) return "null";
    return fmt::format("{{{0}}}", fmt::join(*in_list, ", "));
}

// Equal after simple case folding of each character (UTF-8; bytes that are not UTF-8 compare
// as they are). Two absent texts are equal; absent and present are not.
bool EqualsIgnoreCase(const std::optional<std::string>& a, const std::optional<std::string>& b);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace kilnworks::recipe::texts
