/*
 * Gives the record and enumeration tables their lookups by name, ignoring ASCII letter case. A
 * record table builds a small hash index of its field names when constructed, and Find later
 * probes that index with the same folded hash. Enumeration tables have no index and are scanned in
 * listed order, so the first match wins.
 */
#include "platform/io/JsonRecord.h"

#include <stdexcept>

#include "platform/io/TextCase.h"

namespace vela {

namespace {

inline std::uint32_t FoldedHash(std::string_view in_text) {
    std::uint32_t h = 2166136261u;
    for (char c : in_text) h = (h ^ static_cast<unsigned char>(FoldAscii(c))) * 16777619u;
    return h;
}

}  // namespace

const std::string_view* JsonEnumTable::NameOf(std::int32_t in_value) const {
    for (const auto& [name, value] : values) {
        if (value == in_value) return &name;
    }
    return nullptr;
}

std::optional<std::int32_t> JsonEnumTable::ValueOf(std::string_view in_name) const {
    for (const auto& [name, value] : values) {
        if (EqualsIgnoringAsciiCase(name, in_name)) return value;
    }
    return std::nullopt;
}

JsonRecordTable::JsonRecordTable(std::string_view in_name, std::vector<Field> in_fields)
    : m_name(in_name), m_fields(std::move(in_fields)) {
    // The reader keeps one bit per field while it reads an object.
    if (m_fields.size() > 64) {
        throw std::logic_error("JSON record " + std::string(m_name) + " has more than 64 fields");
    }
    // A power of two with at least four slots per field (2 fields: 8, 3 fields: 16, 64 fields:
    // 256), so masking a hash yields a slot and most slots stay empty.
    std::size_t size = 8;
    while (size < m_fields.size() * 4) size *= 2;
    m_slots.assign(size, -1);
    m_mask = static_cast<std::uint32_t>(size - 1);
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        bool exact = false;
        // Find sees the fields entered so far, so the slots and the mask must be set before this
        // loop.
        if (Find(m_fields[i].name, exact) >= 0) {
            throw std::logic_error("JSON record " + std::string(m_name) + " has two fields named " +
                                   std::string(m_fields[i].name) + " (ignoring letter case)");
        }
        std::uint32_t slot = FoldedHash(m_fields[i].name) & m_mask;
        while (m_slots[slot] >= 0) slot = (slot + 1) & m_mask;
        m_slots[slot] = static_cast<std::int16_t>(i);
    }
}

int JsonRecordTable::Find(std::string_view in_key, bool& out_exact) const {
    std::uint32_t slot = FoldedHash(in_key) & m_mask;
    for (;;) {
        const int index = m_slots[slot];
        // The constructor leaves empty slots, so the probe ends; out_exact is then left untouched.
        if (index < 0) return -1;
        const std::string_view name = m_fields[static_cast<std::size_t>(index)].name;
        if (name.size() == in_key.size()) {
            if (name == in_key) {
                out_exact = true;
                return index;
            }
            // The constructor rejects names equal under folding, so no later slot can hold a
            // better match.
            if (EqualsIgnoringAsciiCase(name, in_key)) {
                out_exact = false;
                return index;
            }
        }
        slot = (slot + 1) & m_mask;
    }
}

}  // namespace vela
