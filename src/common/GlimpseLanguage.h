#pragma once
// The catalogue of languages a glimpse can be offered in, and the choice of the best one for
// a requested code: the whole code, else its language part, else the first listed.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Asset.h"
#include "platform/io/JsonRecord.h"

namespace kilnworks::glimpse {

class GlimpseLanguage {
public:
    std::optional<std::string> name;  // display name
    std::optional<std::string> code;  // "en-US", "fr", "pt-BR", ...

    // The text before the first hyphen (the whole text without one); absent stays absent.
    static std::optional<std::string> ExtractLanguageCode(const std::optional<std::string>& in_languageCodeStr);
    // The text after the first hyphen, further hyphens included (the whole text without
    // one); absent stays absent.
    static std::optional<std::string> ExtractRegionCode(const std::optional<std::string>& in_languageCodeStr);

    std::optional<std::string> LanguageCode() const { return ExtractLanguageCode(code); }
    std::optional<std::string> RegionCode() const { return ExtractRegionCode(code); }

    // The whole code equals ignoring letter case (two absent codes are equal).
    bool MatchExact(const std::optional<std::string>& in_languageCodeStr) const;
    // The language parts equal ignoring letter case.
    bool Match(const std::optional<std::string>& in_languageCodeStr) const;
};

class GlimpseLanguageTable final : public vela::Asset {
public:
    static constexpr std::string_view ResourceName = "GlimpseLanguageTable";

    GlimpseLanguageTable();

    // An exact match wherever it stands; else the last language-part match; else the first
    // language; none for an empty table. Absent entries are skipped.
    std::shared_ptr<GlimpseLanguage> FindBestLanguage(const std::optional<std::string>& in_code) const;

    // The "GlimpseLanguageTable" resource, cached for the process and loaded again when the
    // cached table has been destroyed; nullptr while there is none (the next call retries).
    static std::shared_ptr<GlimpseLanguageTable> GetResourceInstance();
    // The languages of that table; empty without one.
    static std::vector<std::shared_ptr<GlimpseLanguage>> GetAvailableLanguages();

    // Reads {"glimpseLanguages": [{"name": ..., "code": ...}, ...]}; a file that cannot be
    // read logs an error and gives nullptr.
    static std::shared_ptr<GlimpseLanguageTable> LoadResource(const std::filesystem::path& in_path);

    // In the order that decides ties.
    std::optional<std::vector<std::shared_ptr<GlimpseLanguage>>> glimpseLanguages;

private:
    // Weak: the engine owns the loaded asset; an asset it has released counts as gone.
    static std::weak_ptr<GlimpseLanguageTable> s_loadedLanguageTable;
};

}  // namespace kilnworks::glimpse

template <>
struct vela::JsonRecordOf<kilnworks::glimpse::GlimpseLanguage> {
    static constexpr std::string_view Name = "kilnworks.glimpse.GlimpseLanguage";
    template <class T>
    static void Describe(vela::JsonFields<T>& f) {
        f.Field("name", &kilnworks::glimpse::GlimpseLanguage::name);
        f.Field("code", &kilnworks::glimpse::GlimpseLanguage::code);
    }
};

template <>
struct vela::JsonRecordOf<kilnworks::glimpse::GlimpseLanguageTable> {
    static constexpr std::string_view Name = "kilnworks.glimpse.GlimpseLanguageTable";
    template <class T>
    static void Describe(vela::JsonFields<T>& f) {
        f.Field("glimpseLanguages", &kilnworks::glimpse::GlimpseLanguageTable::glimpseLanguages);
    }
};
