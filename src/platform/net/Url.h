#pragma once
// URLs parsed into their parts and rebuilt as text (scheme, host, port, path, query).
//
// A parsed URL is absolute: it has a scheme. Parts come back as written in the URL
// (percent-encoded), except where a method says it decodes.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct Curl_URL;

namespace vela {

class Url {
public:
    // None when the text is not an absolute URL.
    static std::optional<Url> Parse(std::string_view in_text);
    // The file:// URL of a path (made absolute against the working directory first).
    static std::optional<Url> FromFilePath(const std::filesystem::path& in_path);

    Url(const Url& in_other);
    Url& operator=(const Url& in_other);
    Url(Url&& in_other) noexcept;
    Url& operator=(Url&& in_other) noexcept;
    ~Url();

    // Lower case, without ":" ("https").
    std::string Scheme() const;
    std::string Host() const;
    // The explicit port, when the URL names one.
    std::optional<int> Port() const;
    // "/" at least for URLs with a host.
    std::string Path() const;
    // Without the leading "?"; empty when there is none.
    std::string Query() const;

    // Empty text removes the query.
    bool SetQuery(std::string_view in_query);
    // The scheme's default port applies from then on.
    void ClearPort();

    std::string ToString() const;
    // The decoded local path of a file:// URL; none for other schemes.
    std::optional<std::filesystem::path> ToFilePath() const;

    // The scheme of a text that starts like a URL ("name:" with a name of two or more
    // letters, digits, "+", "-" or "."; a single letter is a drive), lower case; none for a
    // plain path.
    static std::optional<std::string> SchemeOf(std::string_view in_text);

private:
    explicit Url(Curl_URL* in_handle) : m_handle(in_handle) {}
    std::string Get(int in_part, unsigned in_flags) const;

    Curl_URL* m_handle = nullptr;
};

}  // namespace vela
