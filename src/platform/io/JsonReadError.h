#pragma once
// The one error every JSON reader of the engine throws: a one-line reason that names where the
// input went wrong (a byte offset for syntax errors, a member path for record errors).
#include <cstddef>
#include <stdexcept>
#include <string>

namespace vela {

// The one nesting limit of every JSON text the engine reads, skipped members included: deeper
// text is refused with an error instead of being walked (no reader recurses on the call stack
// past it).
inline constexpr int JsonMaxDepth = 1024;

class JsonReadError : public std::runtime_error {
public:
    static constexpr std::size_t NoOffset = static_cast<std::size_t>(-1);

    explicit JsonReadError(const std::string& in_message, std::size_t in_offset = NoOffset)
        : std::runtime_error(in_message), m_offset(in_offset) {}

    // Byte offset into the text where the syntax error was found; NoOffset when the text was
    // well-formed JSON and the error is about its content.
    std::size_t Offset() const { return m_offset; }

private:
    std::size_t m_offset;
};

}  // namespace vela
