// URL text of the Box library: escaping, the redirect's query, request URLs
// with their query parameters, resource URLs, and the request builders'
// bodies.

#include <gtest/gtest.h>

#include "BoxSDK/BoxAPIOperation.h"
#include "BoxSDK/BoxCommentsRequestBuilder.h"
#include "BoxSDK/BoxFilesRequestBuilder.h"
#include "BoxSDK/BoxFilesResourceManager.h"
#include "BoxSDK/BoxFoldersRequestBuilder.h"
#include "BoxSDK/BoxSearchRequestBuilder.h"
#include "BoxSDK/BoxUsersRequestBuilder.h"
#include "BoxSDK/NSStringBoxURLHelper.h"
#include "BoxSDK/NSURLBoxURLHelper.h"
#include "platform/DateFormatter.h"

using platform::Date;
using platform::URL;
using platform::Value;

namespace {

// Parses a literal the test knows to be well formed and unwraps the optional result, so each case
// can write its URL inline.
URL url(std::string_view text) { return *URL::parse(text); }

// 2013-02-19T15:31:02Z
constexpr Date kDate{1361287862};

}  // namespace

// With true, every byte outside ASCII letters, digits and -._~ becomes %XX in upper-case hex. The
// work is done byte by byte on UTF-8, so é's two bytes give %C3%A9. With false, the text comes
// back unchanged.
TEST(BoxURLHelper, EncodingKeepsOnlyUnreservedCharacters) {
    struct Case {
        std::string text, encoded;
    } cases[] = {
        {"abc-._~XYZ019", "abc-._~XYZ019"},
        {"a b", "a%20b"},
        {"!*'();:@&=+$,/?%#[]", "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D"},
        {"boxsdk-id://boxsdkoauth2redirect", "boxsdk-id%3A%2F%2Fboxsdkoauth2redirect"},
        {"\xC3\xA9", "%C3%A9"},
    };
    // Each input is checked under both flags, and the streamed text names the failing input.
    for (const auto& c : cases) {
        EXPECT_EQ(box_stringWithString(c.text, true), c.encoded) << c.text;
        EXPECT_EQ(box_stringWithString(c.text, false), c.text);
    }
}

// Values keep their escapes, so "a%20b" is not decoded. A repeated key keeps its last value
// (state=2). A bare key maps to "", and the empty pair between && adds nothing. Only the first '='
// splits a pair, so e gets "x=y". A URL with no query gives an empty dictionary.
TEST(BoxURLHelper, QueryDictionaryKeepsValuesAsSentAndLaterKeysWin) {
    Value query = box_queryDictionary(url("boxsdk-x://r?code=a%20b&state=1&state=2&flag&=v&&e=x=y"));
    EXPECT_EQ(query, Value::dictionary({{"code", "a%20b"}, {"state", "2"}, {"flag", ""}, {"", "v"}, {"e", "x=y"}}));
    EXPECT_EQ(box_queryDictionary(url("boxsdk-x://r")), Value::dictionary());
}

// A null Value and an empty dictionary both leave the URL as it was. Otherwise the pairs are
// appended in key order, so limit comes before query although query was given first. Numbers
// become decimal text, and values are escaped under the full rule, so & becomes %26 and = becomes
// %3D.
TEST(BoxAPIOperation, RequestURLsCarryEscapedQueryParameters) {
    const URL base = url("https://api.example/2.0/search");
    EXPECT_EQ(BoxAPIOperation::requestURLWithURL(base, Value()), base);
    EXPECT_EQ(BoxAPIOperation::requestURLWithURL(base, Value::dictionary()), base);
    EXPECT_EQ(BoxAPIOperation::requestURLWithURL(base, Value::dictionary({{"query", "a&b=c"}, {"limit", 100}}))
                  .absoluteString(),
              "https://api.example/2.0/search?limit=100&query=a%26b%3Dc");
    // A URL that already has a query is extended with & rather than replaced.
    EXPECT_EQ(BoxAPIOperation::requestURLWithURL(url("https://api.example/x?y=1"), Value::dictionary({{"z", "2"}}))
                  .absoluteString(),
              "https://api.example/x?y=1&z=2");
}

// The path is base, then the API version, then resource, id, subresource and sub id, in that
// order. Each part is written only while every part before it is set. A missing id drops "items"
// too, a missing subresource drops its id, and a missing resource leaves only base/2.0.
TEST(BoxAPIResourceManager, URLsFollowTheResourceRules) {
    // URL building needs neither of the two further constructor arguments, so both are null here.
    BoxFilesResourceManager manager("https://api.example", nullptr, nullptr);
    EXPECT_EQ(manager.URLWithResource("folders", "5", "items").absoluteString(), "https://api.example/2.0/folders/5/items");
    EXPECT_EQ(manager.URLWithResource("folders", std::nullopt, "items").absoluteString(),
              "https://api.example/2.0/folders");
    EXPECT_EQ(manager.URLWithResource("a", "1", "b", "2").absoluteString(), "https://api.example/2.0/a/1/b/2");
    EXPECT_EQ(manager.URLWithResource("a", "1", std::nullopt, "2").absoluteString(), "https://api.example/2.0/a/1");
    EXPECT_EQ(manager.URLWithResource(std::nullopt, "1").absoluteString(), "https://api.example/2.0");
    // A trailing slash on the base does not give a doubled slash.
    manager.setAPIBaseURL("https://api.example/");
    EXPECT_EQ(manager.URLWithResource("files").absoluteString(), "https://api.example/2.0/files");
    // An id stays one path segment whatever it holds.
    EXPECT_EQ(manager.URLWithResource("files", "../x", "content").absoluteString(),
              "https://api.example/2.0/files/..%2Fx/content");
    // The dots are escaped here although '.' passes unescaped in the first test, so the segment
    // cannot be read as a step up the path.
    EXPECT_EQ(manager.URLWithResource("files", "..").absoluteString(), "https://api.example/2.0/files/%2E%2E");
    // '?', '=' and '#' are escaped so an id can never start a query or a fragment.
    EXPECT_EQ(manager.URLWithResource("files", "1?a=b#c").absoluteString(),
              "https://api.example/2.0/files/1%3Fa%3Db%23c");
    // Uploads: their own base and version, no sub id.
    manager.setUploadBaseURL("https://upload.example/api");
    manager.setUploadAPIVersion("2.1");
    EXPECT_EQ(manager.uploadURLWithResource("files", "9", "content").absoluteString(),
              "https://upload.example/api/2.1/files/9/content");
    // A base that does not parse makes URL building throw platform::Exception instead of returning
    // a URL.
    manager.setAPIBaseURL("not a url");
    EXPECT_THROW(manager.URLWithResource("files"), platform::Exception);
}

// A key enters a body only after its setter ran. The plain request builder gives a null Value, not
// an empty dictionary.
TEST(BoxRequestBuilders, BodiesHoldOnlyWhatIsSet) {
    EXPECT_EQ(BoxModelBuilder().bodyParameters(), Value::dictionary());
    EXPECT_EQ(BoxAPIRequestBuilder().bodyParameters(), Value());
    EXPECT_EQ(BoxFoldersRequestBuilder().bodyParameters(), Value::dictionary());

    BoxFoldersRequestBuilder folder;
    folder.setName("Reports");
    // The parent id is nested as {"id": ...}, and the date is written in UTC with a trailing Z.
    folder.setParentID("0");
    folder.setDescription("quarterly");
    folder.setContentModifiedAt(kDate);
    EXPECT_EQ(folder.bodyParameters(), Value::dictionary({{"name", "Reports"},
                                                           {"parent", Value::dictionary({{"id", "0"}})},
                                                           {"description", "quarterly"},
                                                           {"content_modified_at", "2013-02-19T15:31:02Z"}}));

    // "open" and "collaborators" become {"access": ...}, while "disabled" writes an explicit null,
    // so the key is still present.
    struct Case {
        std::string access;
        Value written;
    } emails[] = {{"open", Value::dictionary({{"access", "open"}})},
                  {"collaborators", Value::dictionary({{"access", "collaborators"}})},
                  {"disabled", Value()}};
    for (const auto& c : emails) {
        BoxFoldersRequestBuilder b;
        b.setFolderUploadEmailAccess(c.access);
        // This is fatal so the next line never indexes a key that is absent.
        ASSERT_TRUE(b.bodyParameters().contains("folder_upload_email")) << c.access;
        EXPECT_EQ(b.bodyParameters()["folder_upload_email"], c.written) << c.access;
    }
    // An access value the builder does not know leaves the key out altogether.
    BoxFoldersRequestBuilder unknown;
    unknown.setFolderUploadEmailAccess("everyone");
    EXPECT_FALSE(unknown.bodyParameters().contains("folder_upload_email"));

    // The factory's flag goes into the query as the text "true" or "false", not as a boolean.
    EXPECT_EQ(BoxFoldersRequestBuilder::withRecursiveKey(true)->queryStringParameters(),
              Value::dictionary({{"recursive", "true"}}));
    EXPECT_EQ(BoxFoldersRequestBuilder::withRecursiveKey(false)->queryStringParameters(),
              Value::dictionary({{"recursive", "false"}}));
}

// The first check shows that no "permissions" key exists until a permission is set. kNotSet then
// omits can_preview, while kOn and kOff write true and false.
TEST(BoxRequestBuilders, SharedLinkPermissionsAreWrittenOnlyWhenSet) {
    auto link = std::make_shared<BoxSharedObjectBuilder>();
    link->setAccess("open");
    EXPECT_EQ(link->bodyParameters(), Value::dictionary({{"access", "open"}}));
    link->setCanDownload(BoxSharedObjectBuilder::kOn);
    link->setCanPreview(BoxSharedObjectBuilder::kNotSet);
    EXPECT_EQ(link->bodyParameters()["permissions"], Value::dictionary({{"can_download", true}}));
    link->setCanPreview(BoxSharedObjectBuilder::kOff);
    link->setUnsharedAt(kDate);
    EXPECT_EQ(link->bodyParameters(),
              Value::dictionary({{"access", "open"},
                                 {"unshared_at", "2013-02-19T15:31:02Z"},
                                 {"permissions", Value::dictionary({{"can_download", true}, {"can_preview", false}})}}));

    // The file builder nests the link builder's own body under shared_link.
    BoxFilesRequestBuilder file;
    file.setSharedLink(link);
    EXPECT_EQ(file.bodyParameters()["shared_link"], link->bodyParameters());
}

TEST(BoxRequestBuilders, UploadFormFieldsAndNames) {
    BoxFilesRequestBuilder file;
    EXPECT_EQ(file.multipartBodyParameters(), Value::dictionary());
    file.setParentID("42");
    file.setName("a.txt");
    file.setContentCreatedAt(kDate);
    EXPECT_EQ(file.multipartBodyParameters(),
              Value::dictionary({{"parent_id", "42"}, {"content_created_at", "2013-02-19T15:31:02Z"}}));

    // A non-empty name passes through. An empty or absent name becomes "upload " plus the current
    // time in short form. With the clock pinned to kDate and the zone to UTC, 15:31 gives
    // "2-19-13, 3:31 PM".
    EXPECT_EQ(BoxFilesResourceManager::nonEmptyFilename("a.txt"), "a.txt");
    platform::ManualTimeScope time(kDate.secondsSince1970);
    platform::TimeZone::setCurrentForTesting(platform::TimeZone::utc());
    EXPECT_EQ(BoxFilesResourceManager::nonEmptyFilename(std::string()), "upload 2-19-13, 3:31 PM");
    EXPECT_EQ(BoxFilesResourceManager::nonEmptyFilename(std::nullopt), "upload 2-19-13, 3:31 PM");
    // Clears the zone override so later tests see the real zone.
    platform::TimeZone::setCurrentForTesting(std::nullopt);
}

// The query is kept apart from the other parameters and merged into the query string each time it
// is read. Setting nullopt removes only that key.
TEST(BoxRequestBuilders, SearchQueryFollowsTheQueryParameter) {
    BoxSearchRequestBuilder search("tigers", Value::dictionary({{"limit", "5"}}));
    EXPECT_EQ(search.queryStringParameters(), Value::dictionary({{"limit", "5"}, {"query", "tigers"}}));
    search.setQuery(std::nullopt);
    EXPECT_EQ(search.queryStringParameters(), Value::dictionary({{"limit", "5"}}));
    search.setQuery("lions");
    EXPECT_EQ(search.query(), "lions");
    EXPECT_EQ(search.queryStringParameters()["query"], Value("lions"));
    // The builder copies what it was given.
    Value given = Value::dictionary({{"a", "1"}});
    BoxSearchRequestBuilder copy(std::nullopt, given);
    // The edit goes through the reference that queryStringParameters returns.
    copy.queryStringParameters().set("b", "2");
    EXPECT_EQ(given, Value::dictionary({{"a", "1"}}));
}

// The comment's item is written as only its type and its model id under "id".
TEST(BoxRequestBuilders, CommentsAndUsers) {
    auto item = std::make_shared<BoxModelBuilder>();
    item->setType("file");
    item->setModelID("7");
    BoxCommentsRequestBuilder comment;
    comment.setItem(item);
    comment.setMessage("nice");
    EXPECT_EQ(comment.bodyParameters(),
              Value::dictionary({{"item", Value::dictionary({{"type", "file"}, {"id", "7"}})}, {"message", "nice"}}));

    BoxUsersRequestBuilder user;
    user.setLogin("a@b.c");
    user.setJobTitle("Editor");
    // Setters taking a Value keep its JSON kind, so true and the number are written unquoted.
    user.setIsSyncEnabled(Value(true));
    user.setSpaceAmount(Value(1073741824));
    user.setTrackingCodes(Value::dictionary({{"team", "x"}}));
    EXPECT_EQ(user.bodyParameters(), Value::dictionary({{"login", "a@b.c"},
                                                         {"job_title", "Editor"},
                                                         {"is_sync_enabled", true},
                                                         {"space_amount", 1073741824},
                                                         {"tracking_codes", Value::dictionary({{"team", "x"}})}}));
}
