#include "platform/net/Url.h"

#include <curl/curl.h>

#include <cctype>
#include <charconv>
#include <utility>

#include "platform/io/TextCase.h"

namespace vela {

namespace {

std::string Lower(std::string_view in_text) { return ToLowerAscii(in_text); }

}  // namespace

std::optional<Url> Url::Parse(std::string_view in_text) {
    if (in_text.find('\0') != std::string_view::npos) return std::nullopt;
    CURLU* h = curl_url();
    if (!h) return std::nullopt;
    const std::string text(in_text);
    // Schemes libcurl does not fetch still parse: callers decide what they accept. Spaces
    // are taken (and encoded), as hosts may hand over unencoded locations.
    if (curl_url_set(h, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE) != CURLUE_OK) {
        curl_url_cleanup(h);
        return std::nullopt;
    }
    return Url(h);
}

std::optional<Url> Url::FromFilePath(const std::filesystem::path& in_path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(in_path, ec);
    if (ec) return std::nullopt;
    CURLU* h = curl_url();
    if (!h) return std::nullopt;
    const std::string path = absolute.generic_string();
    if (curl_url_set(h, CURLUPART_SCHEME, "file", 0) != CURLUE_OK ||
        curl_url_set(h, CURLUPART_PATH, path.c_str(), CURLU_URLENCODE) != CURLUE_OK) {
        curl_url_cleanup(h);
        return std::nullopt;
    }
    return Url(h);
}

Url::Url(const Url& in_other) : m_handle(in_other.m_handle ? curl_url_dup(in_other.m_handle) : nullptr) {}

Url& Url::operator=(const Url& in_other) {
    if (this != &in_other) {
        Url copy(in_other);
        std::swap(m_handle, copy.m_handle);
    }
    return *this;
}

Url::Url(Url&& in_other) noexcept : m_handle(std::exchange(in_other.m_handle, nullptr)) {}

Url& Url::operator=(Url&& in_other) noexcept {
    std::swap(m_handle, in_other.m_handle);
    return *this;
}

Url::~Url() {
    if (m_handle) curl_url_cleanup(m_handle);
}

std::string Url::Get(int in_part, unsigned in_flags) const {
    if (!m_handle) return {};
    char* value = nullptr;
    if (curl_url_get(m_handle, static_cast<CURLUPart>(in_part), &value, in_flags) != CURLUE_OK || !value) return {};
    std::string out(value);
    curl_free(value);
    return out;
}

std::string Url::Scheme() const { return Lower(Get(CURLUPART_SCHEME, 0)); }
std::string Url::Host() const { return Get(CURLUPART_HOST, 0); }

std::optional<int> Url::Port() const {
    const std::string text = Get(CURLUPART_PORT, 0);
    int port = 0;
    if (text.empty() || std::from_chars(text.data(), text.data() + text.size(), port).ec != std::errc()) return std::nullopt;
    return port;
}

std::string Url::Path() const { return Get(CURLUPART_PATH, 0); }
std::string Url::Query() const { return Get(CURLUPART_QUERY, 0); }

bool Url::SetQuery(std::string_view in_query) {
    if (!m_handle) return false;
    if (in_query.empty()) return curl_url_set(m_handle, CURLUPART_QUERY, nullptr, 0) == CURLUE_OK;
    const std::string query(in_query);
    return curl_url_set(m_handle, CURLUPART_QUERY, query.c_str(), 0) == CURLUE_OK;
}

void Url::ClearPort() {
    if (m_handle) curl_url_set(m_handle, CURLUPART_PORT, nullptr, 0);
}

std::string Url::ToString() const { return Get(CURLUPART_URL, 0); }

std::optional<std::filesystem::path> Url::ToFilePath() const {
    if (Scheme() != "file") return std::nullopt;
    const std::string path = Get(CURLUPART_PATH, CURLU_URLDECODE);
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    return std::filesystem::path(path);
}

std::optional<std::string> Url::SchemeOf(std::string_view in_text) {
    const std::size_t colon = in_text.find(':');
    if (colon == std::string_view::npos || colon < 2) return std::nullopt;
    if (!std::isalpha(static_cast<unsigned char>(in_text[0]))) return std::nullopt;
    for (std::size_t i = 1; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(in_text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    return Lower(in_text.substr(0, colon));
}

}  // namespace vela
