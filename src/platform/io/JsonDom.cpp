/*
 * Parses JSON text with simdjson and turns a refusal into a JsonReadError. Both Parse overloads
 * first bring the parser to the engine's nesting limit, then parse, and on an error hand the same
 * text to ThrowSyntaxError. That function scans the text again with FaultLocator, which walks the
 * grammar with a state variable and a stack of open containers instead of recursion, and stops at
 * the first fault. If the scan finds nothing wrong, simdjson's own message is used and the error
 * carries no offset.
 */
#include "platform/io/JsonDom.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vela::jsondom {

namespace {

// Finds the first syntax fault of a text that simdjson refused, for the error's offset and
// reason. simdjson's DOM parser does not say where it stopped; this scan runs only after a
// failure, so reading well-formed text pays nothing for it.
class FaultLocator {
public:
    // Keeps a view, not a copy, and the keys in m_stack point into the same text, so the text must
    // outlive the locator. Position and stack carry over between calls, so one object serves one
    // scan.
    explicit FaultLocator(std::string_view in_text) : m_text(in_text) {}

    // True when a fault was found (then Offset and Reason tell it).
    bool Find() {
        // Value expects a value, Key a member name with its colon, AfterValue a comma, a closing
        // bracket or, with nothing open, the end of the text. For [1,2] the states run Value,
        // Value, AfterValue, Value, AfterValue, AfterValue.
        enum class Next { Value, Key, AfterValue };
        Next next = Next::Value;
        for (;;) {
            SkipSpace();
            switch (next) {
                case Next::Value: {
                    if (AtEnd()) return Fail("unexpected end of the text, expected a value");
                    const char c = m_text[m_pos];
                    if (c == '{' || c == '[') {
                        // Tested before the push: the 1024th container passes with 1023 on the
                        // stack, the 1025th is refused with 1024 on it.
                        if (m_stack.size() >= static_cast<std::size_t>(JsonMaxDepth)) {
                            return Fail(fmt::format("{0}: nested more than {1} levels deep", Path(), JsonMaxDepth));
                        }
                        m_stack.push_back({c, {}, 0});
                        ++m_pos;
                        SkipSpace();
                        // An empty container has to be closed here, because the Key and Value
                        // states do not accept a closing bracket. That is also what makes [1,] a
                        // fault after its comma.
                        if (!AtEnd() && m_text[m_pos] == (c == '{' ? '}' : ']')) {
                            ++m_pos;
                            m_stack.pop_back();
                            next = Next::AfterValue;
                        } else {
                            next = c == '{' ? Next::Key : Next::Value;
                        }
                        continue;
                    }
                    if (c == '"') {
                        // The helpers return false on a fault, while Find returns true for one;
                        // reason and position are already set by then.
                        if (!String()) return true;
                    } else if (c == '-' || (c >= '0' && c <= '9')) {
                        if (!Number()) return true;
                    } else if (c == 't' || c == 'f' || c == 'n') {
                        const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
                        // substr stops at the end of the text, so a cut-off "tru" compares
                        // unequal. For "truex" the literal passes and the x is reported by
                        // AfterValue.
                        if (m_text.substr(m_pos, word.size()) != word) return Fail("invalid literal");
                        m_pos += word.size();
                    } else {
                        return Fail("unexpected character, expected a value");
                    }
                    next = Next::AfterValue;
                    continue;
                }
                case Next::Key:
                    if (AtEnd()) return Fail("unexpected end of the text, expected a member name");
                    if (m_text[m_pos] != '"') return Fail("expected a member name in double quotes");
                    {
                        const std::size_t keyAt = m_pos + 1;
                        if (!String()) return true;
                        // String has stepped past the closing quote, so the name ends one before
                        // m_pos: for "ab" at offset 0, keyAt is 1, m_pos is 4 and the length is 2.
                        // Escapes stay undecoded.
                        m_stack.back().key = m_text.substr(keyAt, m_pos - 1 - keyAt);
                    }
                    SkipSpace();
                    if (AtEnd() || m_text[m_pos] != ':') return Fail("expected ':' after the member name");
                    ++m_pos;
                    next = Next::Value;
                    continue;
                case Next::AfterValue: {
                    // With no container open the root value is complete, and only white space,
                    // skipped above, may follow it.
                    if (m_stack.empty()) {
                        if (!AtEnd()) return Fail("unexpected characters after the root value");
                        return false;
                    }
                    const char open = m_stack.back().open;
                    const char close = open == '{' ? '}' : ']';
                    if (AtEnd()) return Fail(fmt::format("unexpected end of the text, expected ',' or '{0}'", close));
                    if (m_text[m_pos] == ',') {
                        ++m_pos;
                        ++m_stack.back().index;
                        next = open == '{' ? Next::Key : Next::Value;
                    } else if (m_text[m_pos] == close) {
                        ++m_pos;
                        // The state stays AfterValue, since the closed container is itself a
                        // finished value of its parent.
                        m_stack.pop_back();
                    } else {
                        return Fail(fmt::format("expected ',' or '{0}'", close));
                    }
                    continue;
                }
            }
        }
    }

    std::size_t Offset() const { return m_pos; }

    // Where the value being read sits: member names and element indices from the root.
    std::string Path() const {
        // A path a thousand levels long says nothing more than its two ends do.
        constexpr std::size_t kEnds = 4;
        std::string path;
        for (std::size_t i = 0; i < m_stack.size(); ++i) {
            // Paths of up to nine levels are written whole. With ten, levels 0 to 3 are written, i
            // becomes 5 and the loop's increment makes it 6, so levels 6 to 9 follow the dots.
            if (i == kEnds && m_stack.size() > 2 * kEnds + 1) {
                path += "...";
                i = m_stack.size() - kEnds - 1;
                continue;
            }
            const Level& level = m_stack[i];
            if (level.open == '[') {
                path += fmt::format("[{0}]", level.index);
            } else {
                if (!path.empty()) path.push_back('.');
                path += level.key;
            }
        }
        return path.empty() ? std::string("(root)") : path;
    }
    const std::string& Reason() const { return m_reason; }

private:
    bool AtEnd() const { return m_pos >= m_text.size(); }
    // Gives 0 past the end, which matches no digit, quote or escape letter, so callers can look
    // ahead without a bounds check. The unsigned type keeps bytes from 0x80 up out of the negative
    // range in comparisons.
    unsigned char Byte(std::size_t in_at) const {
        return in_at < m_text.size() ? static_cast<unsigned char>(m_text[in_at]) : 0;
    }
    void SkipSpace() {
        while (!AtEnd()) {
            const char c = m_text[m_pos];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            ++m_pos;
        }
    }
    // Returns true because Find reports a fault that way; Fault below is the counterpart for the
    // bool helpers.
    bool Fail(std::string in_reason) {
        m_reason = std::move(in_reason);
        return true;
    }
    // Each returns false after recording a fault.
    bool Fault(std::string in_reason) {
        m_reason = std::move(in_reason);
        return false;
    }

    // Reads four hex digits without moving m_pos. For 00e9 the value goes 0, 0, 14, then 14 * 16 +
    // 9 = 233. A text that ends too early fails like a wrong digit.
    bool Hex4(std::size_t in_at, unsigned& out_value) const {
        out_value = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const unsigned char h = Byte(in_at + k);
            unsigned d;
            if (h >= '0' && h <= '9') d = h - '0';
            else if (h >= 'a' && h <= 'f') d = h - 'a' + 10;
            else if (h >= 'A' && h <= 'F') d = h - 'A' + 10;
            else return false;
            out_value = out_value * 16 + d;
        }
        return true;
    }

    // Expects m_pos on the opening quote and leaves it just past the closing one. On a fault m_pos
    // stays at the offending character, escape or sequence, which becomes the reported offset.
    bool String() {
        const std::size_t start = m_pos;
        ++m_pos;
        for (;;) {
            if (AtEnd()) {
                // Goes back to the opening quote, as the end of the text would say little about
                // which string was left open.
                m_pos = start;
                return Fault("unterminated string");
            }
            const unsigned char c = Byte(m_pos);
            if (c == '"') {
                ++m_pos;
                return true;
            }
            if (c < 0x20) return Fault("control character in a string (escape it)");
            if (c == '\\') {
                const unsigned char e = Byte(m_pos + 1);
                if (e == 'u') {
                    unsigned u;
                    if (!Hex4(m_pos + 2, u)) return Fault("invalid \\u escape");
                    // Low surrogates are consumed together with their high half below, so one met
                    // here has no partner.
                    if (u >= 0xDC00 && u <= 0xDFFF) return Fault("lone low surrogate in a \\u escape");
                    if (u >= 0xD800 && u <= 0xDBFF) {
                        unsigned low;
                        if (Byte(m_pos + 6) != '\\' || Byte(m_pos + 7) != 'u' || !Hex4(m_pos + 8, low) ||
                            low < 0xDC00 || low > 0xDFFF) {
                            return Fault("high surrogate without its low surrogate in a \\u escape");
                        }
                        m_pos += 12;
                    } else {
                        m_pos += 6;
                    }
                    continue;
                }
                if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' ||
                    e == 'r' || e == 't') {
                    m_pos += 2;
                    continue;
                }
                return Fault("invalid escape in a string");
            }
            if (c < 0x80) {
                ++m_pos;
                continue;
            }
            if (!Utf8()) return Fault("invalid UTF-8 in a string");
        }
    }

    // One well-formed UTF-8 sequence (no overlong forms, surrogates or values past U+10FFFF).
    bool Utf8() {
        const unsigned char c = Byte(m_pos);
        int extra;
        // The allowed range of the second byte. Some lead bytes narrow it, and that is enough to
        // shut out the overlong, surrogate and too large values; later bytes use the full range.
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        const unsigned char first = Byte(m_pos + 1);
        if (m_pos + 1 >= m_text.size() || first < lo || first > hi) return false;
        for (int k = 2; k <= extra; ++k) {
            const unsigned char n = Byte(m_pos + static_cast<std::size_t>(k));
            if (m_pos + static_cast<std::size_t>(k) >= m_text.size() || n < 0x80 || n > 0xBF) return false;
        }
        // Moves only once the whole sequence has passed, so a fault is reported at its lead byte.
        // E2 82 AC has two extra bytes and advances by 3.
        m_pos += static_cast<std::size_t>(extra) + 1;
        return true;
    }

    // Skips a run of digits and tells whether there was at least one, as the integer part, the
    // fraction and the exponent each require.
    bool Digits() {
        const std::size_t from = m_pos;
        while (Byte(m_pos) >= '0' && Byte(m_pos) <= '9' && !AtEnd()) ++m_pos;
        return m_pos > from;
    }

    // Stops at the first character that cannot continue the number and leaves judging it to
    // AfterValue. In 1.5e+3 the three Digits calls take 1, 5 and 3.
    bool Number() {
        if (Byte(m_pos) == '-') ++m_pos;
        if (AtEnd()) return Fault("invalid number: no digits");
        if (Byte(m_pos) == '0') {
            ++m_pos;
            // A zero must stand alone before the point or exponent: 0.5 passes, while 01 fails
            // with m_pos on the 1.
            if (!AtEnd() && Byte(m_pos) >= '0' && Byte(m_pos) <= '9') {
                return Fault("invalid number: leading zero");
            }
        } else if (!Digits()) {
            return Fault("invalid number: no digits");
        }
        if (!AtEnd() && Byte(m_pos) == '.') {
            ++m_pos;
            if (!Digits()) return Fault("invalid number: no digits after the decimal point");
        }
        if (!AtEnd() && (Byte(m_pos) == 'e' || Byte(m_pos) == 'E')) {
            ++m_pos;
            if (!AtEnd() && (Byte(m_pos) == '+' || Byte(m_pos) == '-')) ++m_pos;
            if (!Digits()) return Fault("invalid number: no digits in the exponent");
        }
        return true;
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
    struct Level {
        char open;              // '{' or '['
        std::string_view key;   // an object's current member name, as written
        std::size_t index;      // an array's current element
    };
    std::vector<Level> m_stack;
    std::string m_reason;
};

}  // namespace

// Called after simdjson has refused the text. For {"a":01} the scan stops at offset 6 with the
// leading zero; for 1e999 it finds no fault, and the second throw reports simdjson's reason with
// NoOffset.
void ThrowSyntaxError(std::string_view in_text, simdjson::error_code in_error) {
    FaultLocator locator(in_text);
    if (locator.Find()) {
        throw JsonReadError(
            fmt::format("JSON syntax error at offset {0}: {1}", locator.Offset(), locator.Reason()),
            locator.Offset());
    }
    // Well-formed to the grammar but refused all the same (a number beyond double's or
    // 64-bit integers' range, a text beyond the parser's capacity): simdjson's own reason.
    throw JsonReadError(fmt::format("JSON text refused: {0}", simdjson::error_message(in_error)));
}

namespace {

// simdjson refuses a text whose open objects and arrays reach its maximum depth; the one
// limit of the engine's readers allows JsonMaxDepth of them.
void UseTheDepthLimit(simdjson::dom::parser& inout_parser, std::size_t in_textSize) {
    // One more than the limit, because simdjson refuses on reaching its maximum: 1025 here lets
    // 1024 open containers through, the same count FaultLocator accepts.
    constexpr std::size_t kDepth = static_cast<std::size_t>(JsonMaxDepth) + 1;
    // A reused parser that already has this depth is not allocated again.
    if (inout_parser.max_depth() == kDepth) return;
    // A failed allocation leaves the parser as it was; parse then reports the fault.
    const simdjson::error_code ignored = inout_parser.allocate(std::max<std::size_t>(in_textSize, 64), kDepth);
    (void)ignored;
}

}  // namespace

// The returned element points into the parser's memory, so it is valid until the parser parses
// again or is destroyed.
simdjson::dom::element Parse(simdjson::dom::parser& inout_parser, std::string_view in_text) {
    UseTheDepthLimit(inout_parser, in_text.size());
    simdjson::dom::element root;
    // The last argument lets simdjson copy the text, since a string_view does not promise the
    // padding its parser reads into.
    const auto error = inout_parser.parse(in_text.data(), in_text.size(), true).get(root);
    if (error) ThrowSyntaxError(in_text, error);
    return root;
}

simdjson::dom::element Parse(simdjson::dom::parser& inout_parser,
                             const simdjson::padded_string& in_text) {
    UseTheDepthLimit(inout_parser, in_text.size());
    simdjson::dom::element root;
    const auto error = inout_parser.parse(in_text).get(root);
    if (error) ThrowSyntaxError(std::string_view(in_text.data(), in_text.size()), error);
    return root;
}

}  // namespace vela::jsondom
