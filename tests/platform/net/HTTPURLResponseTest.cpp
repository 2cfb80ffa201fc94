/*
 * Checks the header-field container's case-insensitive lookup and its two ways of combining
 * duplicates, the defaults and setters of a URL request, and what a response derives from its
 * fields: expected length, MIME type, charset and suggested filename. Each response case runs
 * against one URL whose last path component gives the default filename.
 */
#include <gtest/gtest.h>

#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URLRequest.h"

using namespace platform;

namespace {
URL responseURL(std::string_view text) { return *URL::parse(text); }
}  // namespace

TEST(HTTPHeaderFields, LookupIgnoresCaseAndKeepsDuplicates) {
    HTTPHeaderFields fields;
    fields.append("Set-Cookie", "a=1");
    fields.append("Content-Type", "text/plain");
    fields.append("set-cookie", "b=2");
    // append keeps each duplicate as its own entry; value joins them with ", " in arrival order,
    // while values returns them separately.
    EXPECT_EQ(fields.value("SET-COOKIE"), "a=1, b=2");
    EXPECT_EQ(fields.values("Set-Cookie"), (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_TRUE(fields.contains("content-type"));
    EXPECT_FALSE(fields.value("Location"));

    // set removes every duplicate but keeps the first one's spelling and position, leaving
    // Set-Cookie and Content-Type, two fields.
    fields.set("SET-COOKIE", "c=3");  // replaces both, where the first stood
    EXPECT_EQ(fields.fields().front(), (HTTPHeaderFields::Field{"Set-Cookie", "c=3"}));
    EXPECT_EQ(fields.size(), 2u);
    // Unlike append, add merges into a field already present, joining with a bare ",".
    fields.add("Accept", "a/b");
    fields.add("accept", "c/d");
    EXPECT_EQ(fields.value("Accept"), "a/b,c/d");
    fields.remove("ACCEPT");
    EXPECT_FALSE(fields.contains("Accept"));
}

TEST(URLRequest, DefaultsAndSetters) {
    auto request = URLRequest::withString("https://h.example/a?b#frag");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->httpMethod(), "GET");
    EXPECT_DOUBLE_EQ(request->timeoutInterval(), 60.0);
    EXPECT_TRUE(request->httpShouldHandleCookies());
    EXPECT_TRUE(request->httpBody().empty());
    // setValue takes the value first and the field name second; a nullopt value removes the field
    // in any spelling.
    request->setValue("x", "X-One");
    request->setValue(std::nullopt, "x-one");
    EXPECT_FALSE(request->valueForHTTPHeaderField("X-One"));
    // A zero timeout is not taken; the 60-second default stays.
    request->setTimeoutInterval(0);
    EXPECT_DOUBLE_EQ(request->timeoutInterval(), 60.0);
    EXPECT_FALSE(URLRequest::withString("not a url"));
}

TEST(HTTPURLResponse, WhatTheFieldsSay) {
    struct Case {
        HTTPHeaderFields fields;
        std::int64_t length;
        std::optional<std::string> mime;
        std::optional<std::string> charset;
        std::string filename;
    };
    // The length is -1 whenever it cannot be trusted: chunked encoding overrides Content-Length,
    // unparsable text and disagreeing duplicates give -1, while agreeing duplicates give 7. The
    // type and charset are lowercased, and the charset loses its quotes. A filename undoes
    // backslash escapes, keeps only its last path component, and is found after other parameters.
    const Case cases[] = {
        {{{"Content-Length", "42"}, {"Content-Type", "Text/HTML; Charset=\"UTF-8\""}}, 42, "text/html", "utf-8", "b.txt"},
        {{{"Content-Length", "42"}, {"Transfer-Encoding", "chunked"}}, -1, std::nullopt, std::nullopt, "b.txt"},
        {{{"Content-Length", "4x"}}, -1, std::nullopt, std::nullopt, "b.txt"},
        {{{"Content-Length", "7"}, {"Content-Length", "8"}}, -1, std::nullopt, std::nullopt, "b.txt"},
        {{{"Content-Length", "7"}, {"Content-Length", "7"}}, 7, std::nullopt, std::nullopt, "b.txt"},
        {{{"Content-Type", "application/json"}, {"Content-Disposition", "attachment; filename=\"r\\\"e.pdf\""}},
         -1, "application/json", std::nullopt, "r\"e.pdf"},
        {{{"Content-Disposition", "attachment; filename=../../etc/passwd"}}, -1, std::nullopt, std::nullopt, "passwd"},
        {{{"Content-Disposition", "inline; name=x; filename=plain.txt"}}, -1, std::nullopt, std::nullopt, "plain.txt"},
    };
    for (const auto& c : cases) {
        HTTPURLResponse response(responseURL("http://h.example/a/b.txt"), 200, c.fields);
        EXPECT_EQ(response.expectedContentLength(), c.length);
        EXPECT_EQ(response.mimeType(), c.mime);
        EXPECT_EQ(response.textEncodingName(), c.charset);
        EXPECT_EQ(response.suggestedFilename(), c.filename);
    }
    // With an empty path the host name becomes the suggested filename.
    EXPECT_EQ(HTTPURLResponse(responseURL("http://h.example/"), 200, {}).suggestedFilename(), "h.example");
    EXPECT_EQ(HTTPURLResponse::localizedStringForStatusCode(404), "not found");
    // A code with no text of its own, such as 599, gets the text of its class.
    EXPECT_EQ(HTTPURLResponse::localizedStringForStatusCode(599), "server error");
}
