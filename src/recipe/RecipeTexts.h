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
// The text as EqualsIgnoreCase compares it: two texts are equal ignoring case exactly when
// their keys are equal (for indexing texts by name).
std::u32string IgnoreCaseKey(std::string_view in_text);

}  // namespace kilnworks::recipe::texts
