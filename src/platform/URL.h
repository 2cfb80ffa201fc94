#pragma once

// An absolute URL (RFC 3986): scheme ":" ["//" authority] path ["?" query]
// ["#" fragment].
//
// Parsing is strict. The text may hold only the characters RFC 3986 allows
// (letters, digits, - . _ ~ and the reserved : / ? # [ ] @ ! $ & ' ( ) * + , ; =)
// and "%" followed by two hexadecimal digits; a blank, a lone "%", a quotation
// mark or a character outside ASCII makes the text no URL. Each component is
// checked against its own grammar (a "[" outside an IP literal, a second "#",
// a port that is not a number up to 65535 are refused). The text is kept as
// written: parse(s)->absoluteString() == s. Any scheme is accepted, with or
// without an authority ("mailto:a@b", "newtab:...", "db-key://1/connect").
//
// Component accessors answer the text as it stands in the URL, with its
// percent escapes; decodedPath(), lastPathComponent() and filePath() decode.
//
// Relative references are resolved as RFC 3986 section 5 says (strict: a
// reference with a scheme is taken whole), dot segments removed.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "PercentEncoding.h"

namespace platform {

class URL {
public:
    // The URL of absolute URL text; none when the text is no valid URL.
    static std::optional<URL> parse(std::string_view text);
    // The reference (absolute or relative) resolved against base; none when
    // the reference is no valid URI reference.
    static std::optional<URL> parse(std::string_view reference, const URL& base);
    // A "file://" URL for a path (made absolute against the working folder),
    // every byte outside kPathSet escaped; a directory URL ends with "/".
    static URL fileURL(const std::filesystem::path& path, bool isDirectory = false);

    std::optional<URL> resolve(std::string_view reference) const { return parse(reference, *this); }

    const std::string& absoluteString() const { return text_; }

    // As written (case kept; compare schemes ignoring case).
    const std::string& scheme() const { return scheme_; }
    bool hasAuthority() const { return hasAuthority_; }
    // The user and password of "user:password@"; none when absent.
    std::optional<std::string> user() const;
    std::optional<std::string> password() const;
    // The host without the brackets of an IP literal ("::1" for "[::1]");
    // empty when there is no authority or it names no host.
    const std::string& host() const { return host_; }
    // The port number; none when the URL names none (no default is implied).
    std::optional<int> port() const;
    // The path with its escapes ("" when empty).
    const std::string& path() const { return path_; }
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }
    // Everything after "scheme:".
    std::string resourceSpecifier() const;

    // The path with its escapes decoded (bytes; normally UTF-8).
    std::string decodedPath() const;
    // The last non-empty segment of the path, decoded ("b" for "/a/b/",
    // "a/b" for "/x/a%2Fb"), "/" for the root path, "" for an empty path.
    std::string lastPathComponent() const;

    // True for the "file" scheme (case ignored).
    bool isFileURL() const;
    // The file-system path of a file URL whose host is empty or "localhost",
    // decoded, without a trailing "/" (except for "/" itself); none for
    // other URLs and for a path holding an escaped NUL byte.
    std::optional<std::filesystem::path> filePath() const;

    // The URL with query items added: after an existing non-empty query with
    // "&", else as the query. The fragment stays.
    URL appendingQueryItems(std::span<const QueryItem> items,
                            QueryEncoding encoding = QueryEncoding::Percent) const;
    // The URL without its fragment.
    URL withoutFragment() const;

    // Compares the URL texts.
    friend bool operator==(const URL& a, const URL& b) { return a.text_ == b.text_; }

private:
    URL() = default;
    void recompose();
    std::string authorityText() const;

    std::string text_;
    std::string scheme_;
    bool hasAuthority_ = false;
    std::optional<std::string> userInfo_;
    std::string host_;
    bool hostIsIPLiteral_ = false;
    std::optional<std::string> portText_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

}  // namespace platform
