#pragma once
// The letter-case folding that the document's name lookups use.
#include <optional>
#include <string>
#include <string_view>

namespace kilnworks::recipe::texts {

// Equal after simple case folding of each character (UTF-8; bytes that are not UTF-8 compare
// as they are). Two absent texts are equal; absent and present are not.
bool EqualsIgnoreCase(const std::optional<std::string>& a, const std::optional<std::string>& b);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace kilnworks::recipe::texts
