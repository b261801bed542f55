/*
 * Compares hyphenated language codes, picks a catalogue entry for a requested code, and obtains
 * the catalogue in two ways. A lookup tests each entry's whole code first and its language part
 * second, both through one ASCII case-insensitive comparison. The shared table comes from the
 * engine's resources and is remembered in a static weak pointer, which the list of available
 * languages also goes through. Reading a table from a JSON file is separate and leaves that shared
 * pointer untouched.
 */
#include "common/GlimpseLanguage.h"


#include "platform/core/Log.h"
#include "platform/core/Resources.h"
#include "platform/io/JsonReadError.h"
#include "platform/io/JsonReader.h"
#include "platform/io/TextCase.h"
#include "platform/io/TextFile.h"

namespace kilnworks::glimpse {

namespace {

// Language codes are ASCII; letters outside ASCII compare as they are.
bool EqualsIgnoreCase(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return vela::EqualsIgnoringAsciiCase(a, b);
}

}  // namespace

std::optional<std::string> GlimpseLanguage::ExtractLanguageCode(
    const std::optional<std::string>& in_languageCodeStr) {
    if (!in_languageCodeStr) return std::nullopt;
    const std::size_t hyphen = in_languageCodeStr->find('-');
    return hyphen == std::string::npos ? *in_languageCodeStr : in_languageCodeStr->substr(0, hyphen);
}

std::optional<std::string> GlimpseLanguage::ExtractRegionCode(
    const std::optional<std::string>& in_languageCodeStr) {
    if (!in_languageCodeStr) return std::nullopt;
    const std::size_t hyphen = in_languageCodeStr->find('-');
    // "zh-Hant-TW" gives "Hant-TW", while "fr" gives "fr", so a result equal to the language part
    // can mean that no region was given.
    return hyphen == std::string::npos ? *in_languageCodeStr : in_languageCodeStr->substr(hyphen + 1);
}

bool GlimpseLanguage::MatchExact(const std::optional<std::string>& in_languageCodeStr) const {
    return EqualsIgnoreCase(in_languageCodeStr, code);
}

bool GlimpseLanguage::Match(const std::optional<std::string>& in_languageCodeStr) const {
    // Both sides are cut first, so a request for "pt-PT" matches an entry "pt-BR": each becomes
    // "pt".
    return EqualsIgnoreCase(ExtractLanguageCode(in_languageCodeStr), ExtractLanguageCode(code));
}

std::weak_ptr<GlimpseLanguageTable> GlimpseLanguageTable::s_loadedLanguageTable;

GlimpseLanguageTable::GlimpseLanguageTable()
    : vela::Asset(std::string(ResourceName), std::string(ResourceName)) {}

std::shared_ptr<GlimpseLanguage> GlimpseLanguageTable::FindBestLanguage(
    const std::optional<std::string>& in_code) const {
    if (!glimpseLanguages || glimpseLanguages->empty()) return nullptr;
    std::shared_ptr<GlimpseLanguage> best = glimpseLanguages->front();
    for (const std::shared_ptr<GlimpseLanguage>& language : *glimpseLanguages) {
        if (!language) continue;
        // Returning here lets a later exact entry beat an earlier partial one. With "en-US",
        // "pt-BR", "pt-PT" listed, "pt-br" returns the second, while "pt" matches none exactly and
        // ends on the third.
        if (language->MatchExact(in_code)) return language;
        // The last language-part match wins.
        if (language->Match(in_code)) best = language;
    }
    return best;
}

std::shared_ptr<GlimpseLanguageTable> GlimpseLanguageTable::GetResourceInstance() {
    std::shared_ptr<GlimpseLanguageTable> table = s_loadedLanguageTable.lock();
    // A successful lock only proves that someone still holds the object; the asset may have been
    // destroyed meanwhile, hence the second test.
    if (!table || !table->IsAlive()) {
        table = vela::Resources::Load<GlimpseLanguageTable>(ResourceName);
        s_loadedLanguageTable = table;
    }
    return table;
}

std::vector<std::shared_ptr<GlimpseLanguage>> GlimpseLanguageTable::GetAvailableLanguages() {
    const std::shared_ptr<GlimpseLanguageTable> table = GetResourceInstance();
    if (!table || !table->glimpseLanguages) return {};
    // The vector is copied but its entries are shared: reordering the result leaves the table
    // alone, while editing a language changes it for everyone.
    return *table->glimpseLanguages;
}

std::shared_ptr<GlimpseLanguageTable> GlimpseLanguageTable::LoadResource(
    const std::filesystem::path& in_path) {
    std::string error;
    const std::optional<std::string> text =
        vela::ReadTextFile(in_path, vela::TextFileLimits::ContentRecord, &error);
    if (!text) {
        vela::Debug::LogErrorFormat("Cannot open the language table {0}: {1}", in_path.string(), error);
        return nullptr;
    }
    auto table = vela::CreateAsset<GlimpseLanguageTable>();
    try {
        vela::JsonReader::ReadInto(*text, *table);
    } catch (const vela::JsonReadError& e) {
        vela::Debug::LogErrorFormat("Invalid language table {0}: {1}", in_path.string(), e.what());
        // Whatever was filled in before the error is dropped with the local table, so callers get
        // a fully read table or nullptr.
        return nullptr;
    }
    return table;
}

}  // namespace kilnworks::glimpse
