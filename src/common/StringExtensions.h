#pragma once
// Text helpers used everywhere: GUID parsing, short texts, list texts, quotes, UTF-8 and
// base64 conversions, file-name sanitising.
#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/core/Guid.h"
#include "platform/core/Math.h"
#include "platform/io/Base64.h"
#include "platform/io/TextEncoding.h"

namespace kilnworks::common::extensions {

// Raised on malformed base64 text; the message says what is wrong and where.
class Base64FormatError : public vela::Base64Error {
public:
    using vela::Base64Error::Base64Error;
};

class StringExtensions {
public:
    template <class T>
    using ToStringDelegate = std::function<std::string(const T&)>;

    // "(x, y, z)" and "(x, y, z, w)" / "(r, g, b, a)", each number in its shortest
    // round-trip form.
    static std::string ToShortString(const vela::Vector3& in_param);
    static std::string ToShortString(const vela::Quaternion& in_param);
    static std::string ToShortString(const vela::Color& in_param);

    // "null" for an absent array, else "{" + the element texts joined by ", " + "}".
    template <class T, class F>
    static std::string ToStringSafe(const std::vector<T>* in_paramArray, F&& in_elementToString) {
        if (!in_paramArray) return "null";
        std::string out = "{";
        bool first = true;
        for (const T& element : *in_paramArray) {
            if (!first) out += ", ";
            first = false;
            out += std::invoke(in_elementToString, element);
        }
        out += "}";
        return out;
    }
    template <class T, class F>
    static std::string ToStringSafe(const std::optional<std::vector<T>>& in_paramArray,
                                    F&& in_elementToString) {
        return ToStringSafe(in_paramArray ? &*in_paramArray : nullptr,
                            std::forward<F>(in_elementToString));
    }
    template <class T, class F>
    static std::string ToStringSafe(const std::vector<T>& in_paramArray, F&& in_elementToString) {
        return ToStringSafe(&in_paramArray, std::forward<F>(in_elementToString));
    }
    template <class T>
    static std::string ToStringSafe(const std::vector<T>* in_paramArray) {
        return ToStringSafe(in_paramArray, [](const T& e) { return DefaultText(e); });
    }
    template <class T>
    static std::string ToStringSafe(const std::optional<std::vector<T>>& in_paramArray) {
        return ToStringSafe(in_paramArray ? &*in_paramArray : nullptr);
    }
    template <class T>
    static std::string ToStringSafe(const std::vector<T>& in_paramArray) {
        return ToStringSafe(&in_paramArray);
    }

    // The default text of a value: its fmt text; an absent optional or null pointer gives "".
    template <class T>
    static std::string DefaultText(const T& in_value) {
        if constexpr (IsOptional<T>::value || std::is_pointer_v<T> || IsSmartPointer<T>::value) {
            return in_value ? DefaultText(*in_value) : std::string();
        } else {
            static_assert(fmt::is_formattable<T>::value, "ToStringSafe needs a formattable type");
            return fmt::format("{}", in_value);
        }
    }

    // The GUID written in the text, or the all-zero GUID when it is absent or not a GUID.
    static vela::Guid ToGuid(std::string_view in_guidStr) {
        return vela::Guid::TryParse(in_guidStr).value_or(vela::Guid::Empty());
    }
    static vela::Guid ToGuid(const std::optional<std::string>& in_guidStr) {
        return in_guidStr ? ToGuid(std::string_view(*in_guidStr)) : vela::Guid::Empty();
    }
    static vela::Guid ToGuid(const std::string& in_guidStr) {
        return ToGuid(std::string_view(in_guidStr));
    }
    static vela::Guid ToGuid(const char* in_guidStr) {
        return in_guidStr ? ToGuid(std::string_view(in_guidStr)) : vela::Guid::Empty();
    }

    // Removes one layer of matching quotes ('...' or "...") around the text.
    static std::string RemoveQuotes(std::string_view in_str);
    static std::string RemoveQuotes(const std::string& in_str) {
        return RemoveQuotes(std::string_view(in_str));
    }
    static std::string RemoveQuotes(const char* in_str) {
        return in_str ? RemoveQuotes(std::string_view(in_str)) : std::string();
    }
    static std::optional<std::string> RemoveQuotes(const std::optional<std::string>& in_str);

    // UTF-8 bytes of the text (no byte-order mark; ill-formed input becomes U+FFFD).
    static std::vector<std::uint8_t> EncodeToBytes(std::string_view in_str);
    static std::vector<std::uint8_t> EncodeToBytes(std::string_view in_str,
                                                   vela::TextEncoding in_encoding);
    // The bytes decoded as UTF-8; every ill-formed sequence becomes U+FFFD.
    static std::string DecodeToString(std::span<const std::uint8_t> in_data);
    static std::string DecodeToString(std::span<const std::uint8_t> in_data,
                                      vela::TextEncoding in_encoding);

    // Standard base64 with padding, no line breaks.
    static std::string EncodeToBase64String(std::span<const std::uint8_t> in_data);
    // Strict standard base64 with padding; white space is ignored. Throws Base64FormatError
    // on anything else that is malformed.
    static std::vector<std::uint8_t> DecodeBase64StringToBytes(std::string_view in_str);
    static std::string EncodeTextToBase64String(std::string_view in_str);
    static std::string DecodeBase64StringToText(std::string_view in_str);

    // SanitiseString with letters, digits, "_-() " kept and '_' for everything else.
    static std::string SanitiseStringForFileName(std::string_view in_string);
    // Same length in UTF-16 code units: each unit found in in_validChars is kept, every other
    // unit becomes in_replaceWith.
    static std::string SanitiseString(std::string_view in_string, std::string_view in_validChars,
                                      char16_t in_replaceWith);

    static constexpr std::string_view FileNameValidChars =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890_-() ";

private:
    template <class T>
    struct IsOptional : std::false_type {};
    template <class T>
    struct IsOptional<std::optional<T>> : std::true_type {};
    template <class T>
    struct IsSmartPointer : std::false_type {};
    template <class T>
    struct IsSmartPointer<std::shared_ptr<T>> : std::true_type {};
    template <class T, class D>
    struct IsSmartPointer<std::unique_ptr<T, D>> : std::true_type {};
};

}  // namespace kilnworks::common::extensions
