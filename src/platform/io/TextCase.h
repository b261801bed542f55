#pragma once
// Letter case, in one place: ASCII folding for the names that are ASCII by definition (JSON
// keys, tags, file extensions, schemes, language codes), and Unicode simple case folding for
// the names authors write (animations, poses, markers), compared in UTF-8.
//
// Nothing here depends on the process's locale: the Unicode tables are read through a locale
// object of their own, so that the results are the same whatever the host program has set.
#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vela {

// ---- ASCII: only A-Z and a-z fold; every other byte compares as it is ----

constexpr char FoldAscii(char in_c) {
    return (in_c >= 'A' && in_c <= 'Z') ? static_cast<char>(in_c - 'A' + 'a') : in_c;
}
std::string ToLowerAscii(std::string_view in_text);
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);
// Two absent texts are equal; absent and present are not. (A template, so that a string
// compared with a literal takes the overload above rather than this one.)
template <class T>
    requires std::same_as<T, std::optional<std::string>>
bool EqualsIgnoringAsciiCase(const T& a, const T& b) {
    if (!a || !b) return !a && !b;
    return EqualsIgnoringAsciiCase(std::string_view(*a), std::string_view(*b));
}
// Where the needle first occurs in the text, letter case ignored; npos when it does not.
std::size_t FindIgnoringAsciiCase(std::string_view in_text, std::string_view in_needle);

// ---- Unicode (UTF-8) ----

// The simple lower-case mapping of one character (unchanged when it has none, or when the
// system offers no Unicode tables: then only ASCII folds).
char32_t FoldCase(char32_t in_char);
// Equal after simple case folding of each character; bytes that are not UTF-8 compare as
// they are (each only equals the same byte).
bool EqualsIgnoringCase(std::string_view a, std::string_view b);
// Two absent texts are equal; absent and present are not.
template <class T>
    requires std::same_as<T, std::optional<std::string>>
bool EqualsIgnoringCase(const T& a, const T& b) {
    if (!a || !b) return !a && !b;
    return EqualsIgnoringCase(std::string_view(*a), std::string_view(*b));
}
// The text's first in_prefix.size() bytes equal the prefix after folding.
bool StartsWithIgnoringCase(std::string_view in_text, std::string_view in_prefix);
// The text as EqualsIgnoringCase compares it: two texts are equal ignoring case exactly when
// their keys are equal (for indexing texts by name).
std::string IgnoringCaseKey(std::string_view in_text);

}  // namespace vela
