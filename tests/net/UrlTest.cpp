// URL parts, rebuilding, scheme detection and file URLs.
#include <gtest/gtest.h>

#include "platform/net/Url.h"

namespace {

using vela::Url;

TEST(Url, ParsesTheParts) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        // No value means that the URL names no port; the default of the scheme is not filled in.
        std::optional<int> port;
        const char* path;
        const char* query;
    };
    // Together the cases fix three rules: the scheme comes out in lower case, a missing path
    // becomes "/", and escapes such as %20 stay as written in path and query.
    const Case cases[] = {
        {"https://store.example/assets-brightreel/a.png", "https", "store.example", std::nullopt,
         "/assets-brightreel/a.png", ""},
        {"HTTP://127.0.0.1:8080/g/x.jpg?v=2&k=a%20b", "http", "127.0.0.1", 8080, "/g/x.jpg", "v=2&k=a%20b"},
        {"http://host", "http", "host", std::nullopt, "/", ""},
        {"http://h/a%20b/c.png", "http", "h", std::nullopt, "/a%20b/c.png", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<Url> url = Url::Parse(c.text);
        // An ASSERT, because the checks below dereference the result.
        ASSERT_TRUE(url);
        EXPECT_EQ(url->Scheme(), c.scheme);
        EXPECT_EQ(url->Host(), c.host);
        EXPECT_EQ(url->Port(), c.port);
        EXPECT_EQ(url->Path(), c.path);
        EXPECT_EQ(url->Query(), c.query);
    }
}

TEST(Url, RefusesWhatIsNotAnAbsoluteUrl) {
    // In turn: nothing, a relative path, an absolute path without a scheme, and a scheme without a
    // host.
    for (const char* text : {"", "folder/recipe", "/abs/path", "http://"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Url::Parse(text));
    }
    EXPECT_FALSE(Url::Parse(std::string_view("http://h/a\0b", 12)));
}

TEST(Url, RebuildsAfterChangingQueryAndPort) {
    std::optional<Url> url = Url::Parse("https://cdn.example:8443/vela/a.png?x=1");
    ASSERT_TRUE(url);
    // Replaces the whole query, so the old x=1 has to be given again; the "?" is not part of it.
    url->SetQuery("x=1&width=480");
    url->ClearPort();
    EXPECT_EQ(url->ToString(), "https://cdn.example/vela/a.png?x=1&width=480");
    // An empty query takes the "?" away as well.
    url->SetQuery("");
    EXPECT_EQ(url->ToString(), "https://cdn.example/vela/a.png");

    // Copies are independent.
    Url copy = *url;
    copy.SetQuery("q=1");
    EXPECT_EQ(url->Query(), "");
    EXPECT_EQ(copy.Query(), "q=1");
}

TEST(Url, SchemeOfTellsUrlsFromPaths) {
    // A scheme starts with a letter and goes on with letters, digits, "+", "-" or "."; no slashes
    // need to follow the colon. In "rel/a:b" a slash comes before the colon, so it is a path, and
    // a single letter is taken for a drive.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"https://h/x", "https"}, {"FILE:///tmp/x", "file"}, {"ftp://h/x", "ftp"}, {"z9+x.y-z:abc", "z9+x.y-z"},
        {"/abs/path", std::nullopt}, {"rel/path", std::nullopt}, {"rel/a:b", std::nullopt},
        {"C:\\glimpse", std::nullopt},  // a drive letter
        {"1x://h", std::nullopt},       {"", std::nullopt},
    };
    for (const auto& [text, scheme] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Url::SchemeOf(text), scheme);
    }
}

TEST(Url, FilePathsRoundTripThroughFileUrls) {
    // A space, "%", "?", "#" and letters outside ASCII all have a meaning in a URL or are not
    // allowed there, so they come back only if they are escaped on the way out and unescaped on
    // the way in.
    for (const char* path : {"/tmp/a b/c%d.png", "/tmp/glimpse/ünï/x.json", "/tmp/q?#.png"}) {
        SCOPED_TRACE(path);
        const std::optional<Url> url = Url::FromFilePath(path);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->Scheme(), "file");
        // Goes through the text form, so the escaping itself is tested and not just a path kept in
        // the object.
        const std::optional<Url> reparsed = Url::Parse(url->ToString());
        ASSERT_TRUE(reparsed);
        EXPECT_EQ(reparsed->ToFilePath(), std::filesystem::path(path));
    }
    // Relative paths are made absolute against the working directory.
    const std::optional<Url> relative = Url::FromFilePath("some/folder");
    ASSERT_TRUE(relative);
    EXPECT_EQ(relative->ToFilePath(), std::filesystem::current_path() / "some/folder");
    // A URL with another scheme has no file path, even though it has a path part.
    EXPECT_FALSE(Url::Parse("https://h/x")->ToFilePath());
}

}  // namespace
