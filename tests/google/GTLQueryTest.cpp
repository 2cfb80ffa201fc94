// Queries, batches and batch results; upload parameters; the ticket's own
// share of a call (settings taken from the service, cancel, pause, progress
// routing).

#include <gtest/gtest.h>

#include <regex>

#include "GTLTestModels.h"
#include "google/GTLBatchQuery.h"
#include "google/GTLBatchResult.h"
#include "google/GTLServiceTicket.h"
#include "google/GTLUploadParameters.h"
#include "platform/BlockOperation.h"

using platform::Value;

TEST(GTLQuery, RequestIDsComeFromOneSequence) {
    // Resets the counter that every query draws its ID from, so the exact IDs below hold whichever
    // tests ran before, since other tests create queries too.
    GTLQuery::setNextRequestNumberForTesting(1);
    auto first = GTLQuery::queryWithMethodName("drive.files.get");
    auto second = GTLQuery::queryWithMethodName("drive.files.list");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->requestID(), "gtl_1");
    EXPECT_EQ(second->requestID(), "gtl_2");
    // A copy answers to its source's ID, but uses up a number.
    auto copy = first->copy();
    EXPECT_EQ(copy->requestID(), "gtl_1");
    // Numbers 1 and 2 went to the two queries and 3 to the copy, even though the copy reports
    // gtl_1, so the next ID is gtl_4.
    EXPECT_EQ(GTLQuery::nextRequestID(), "gtl_4");

    // An empty method name gives no query, from the base factory and from the subclass alike.
    EXPECT_EQ(GTLQuery::queryWithMethodName(""), nullptr);
    EXPECT_EQ(GTLTestQuery::queryWithMethodName(""), nullptr);
}

// Typed setters and the by-name custom setter all write into one JSON dictionary, which is null
// until the first parameter is set.
TEST(GTLQuery, ParametersAreDynamicProperties) {
    auto query = GTLTestQuery::queryWithMethodName("drive.files.get");
    ASSERT_TRUE(query);
    EXPECT_EQ(&query->gtlClass(), &GTLTestQuery::staticClass());
    EXPECT_TRUE(query->JSON().isNull());
    query->setFileId("f1");
    query->setMaxResults(100);
    query->setConvert(true);
    query->setFields(std::vector<std::string>{"id", "title"});
    query->setCustomParameter(Value("v"), "custom");
    // Sent under the parameter name the class maps to, else its own.
    EXPECT_EQ(query->JSON(), Value::dictionary({{"file_id", "f1"},
                                                {"maxResults", 100},
                                                {"convert", true},
                                                {"fields", Value::array({"id", "title"})},
                                                {"custom", "v"}}));
    // Typed getters read back through the same renamed key, so fileId finds the value stored under
    // file_id.
    EXPECT_EQ(query->fileId(), "f1");
    EXPECT_EQ(query->maxResults(), 100);
    // The class map renames only fileId; maxResults, convert and fields go out under their own
    // names.
    EXPECT_EQ(*GTLQuery::propertyToJSONKeyMapForClass(GTLTestQuery::staticClass()), (GTLKeyMap{{"fileId", "file_id"}}));
    EXPECT_EQ(query->surrogates(), nullptr);
    // Setting nullopt removes the key rather than storing a JSON null, as the next check shows.
    query->setFileId(std::nullopt);
    EXPECT_FALSE(query->JSONValueForKey("file_id"));
    // A plain query has no parameters of its own.
    auto plain = GTLQuery::queryWithMethodName("m");
    // fileId is declared on GTLTestQuery alone, so the by-name runtime does not resolve it for a
    // plain GTLQuery.
    EXPECT_FALSE(GTLRuntimeCommon::respondsToSelector(*plain, "fileId"));
}

TEST(GTLQuery, CopyKeepsEverythingAndDeepCopiesParameters) {
    auto query = GTLTestQuery::queryWithMethodName("drive.files.insert");
    query->setFileId("f");
    query->setJSONValue("nested", Value::dictionary({{"a", 1}}));
    auto body = GTLTestFile::object();
    query->setBodyObject(body);
    auto upload = GTLUploadParameters::uploadParametersWithData(platform::toData("hello"), "text/plain");
    query->setUploadParameters(upload);
    query->setURLQueryParameters({{"alt", "json"}});
    query->setAdditionalHTTPHeaders({{"X-Test", "1"}});
    query->setExpectedObjectClass(&GTLTestFile::staticClass());
    query->setShouldSkipAuthorization(true);
    int calls = 0;
    query->setCompletionBlock([&](auto&, auto&, auto&) { ++calls; });

    // The query keeps a copy of the upload parameters.
    upload->setMIMEType("image/png");
    EXPECT_EQ(query->uploadParameters()->MIMEType(), "text/plain");

    // The copy keeps its dynamic type, so the cast to GTLTestQuery succeeds.
    auto copy = std::dynamic_pointer_cast<GTLTestQuery>(query->copy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->requestID(), query->requestID());
    EXPECT_EQ(copy->methodName(), "drive.files.insert");
    EXPECT_EQ(copy->fileId(), "f");
    // The body object is shared by pointer, not duplicated.
    EXPECT_EQ(copy->bodyObject(), body);
    EXPECT_EQ(copy->uploadParameters()->MIMEType(), "text/plain");
    EXPECT_EQ(copy->urlQueryParameters(), (GTLStringMap{{"alt", "json"}}));
    EXPECT_EQ(copy->additionalHTTPHeaders(), (GTLStringMap{{"X-Test", "1"}}));
    EXPECT_EQ(copy->expectedObjectClass(), &GTLTestFile::staticClass());
    EXPECT_TRUE(copy->shouldSkipAuthorization());
    ASSERT_TRUE(copy->completionBlock());
    // Changing a nested dictionary in the copy leaves the source at 1, so parameter JSON is copied
    // in depth, not just at the top level.
    copy->JSON()["nested"].set("a", 2);
    EXPECT_EQ(query->JSON()["nested"]["a"], Value(1));

    // The end of a call drops the completion block.
    copy->executionDidStop();
    EXPECT_FALSE(copy->completionBlock());
    // Only the copy loses its block; the source it was made from keeps its own.
    EXPECT_TRUE(query->completionBlock());
    EXPECT_FALSE(query->isBatchQuery());
}

TEST(GTLQuery, Description) {
    auto query = GTLTestQuery::queryWithMethodName("drive.files.get");
    // With nothing set, the description holds only the class name, the address and the method.
    EXPECT_TRUE(std::regex_match(query->description(),
                                 std::regex(R"(GTLTestQuery 0x[0-9a-f]+: \{method:drive\.files\.get\})")));
    query->setFileId("f");
    query->setMaxResults(3);
    // Given in the order b, a, they are listed as a,b, because the description sorts URL query
    // parameter names.
    query->setURLQueryParameters({{"b", "1"}, {"a", "2"}});
    query->setBodyObject(GTLTestFile::object());
    query->setUploadParameters(GTLUploadParameters::uploadParametersWithData(platform::toData("abc"), "text/plain"));
    // Parameters are listed by their JSON key (file_id, not fileId), the body object by its class
    // name, and the upload parameters by their own description.
    EXPECT_TRUE(std::regex_match(
        query->description(),
        std::regex(R"(GTLTestQuery 0x[0-9a-f]+: \{method:drive\.files\.get params:\(file_id,maxResults\) )"
                   R"(urlQParams:\(a,b\) bodyObject:GTLTestFile GTLUploadParameters 0x[0-9a-f]+: )"
                   R"(\{MIMEType:text/plain, data:3 bytes\}\})")))
        << query->description();
}

TEST(GTLBatchQuery, LooksUpQueriesByRequestID) {
    auto a = GTLQuery::queryWithMethodName("drive.files.get");
    auto b = GTLQuery::queryWithMethodName("drive.files.list");
    // A batch answers isBatchQuery with true and carries no upload parameters of its own.
    auto batch = GTLBatchQuery::batchQueryWithQueries({a});
    EXPECT_TRUE(batch->isBatchQuery());
    EXPECT_EQ(batch->uploadParameters(), nullptr);
    EXPECT_EQ(batch->queryForRequestID(a->requestID()), a);
    // b is not in the batch yet, so this look-up misses.
    EXPECT_EQ(batch->queryForRequestID(b->requestID()), nullptr);
    // Added after a look-up: found, the map is made again on the miss.
    batch->addQuery(b);
    EXPECT_EQ(batch->queryForRequestID(b->requestID()), b);
    // A later query of the same ID replaces the earlier one.
    auto again = a->copy();
    batch->addQuery(again);
    // Setting the list again and then missing on an unknown ID leaves the latest query for a's ID,
    // again, as the answer.
    batch->setQueries(batch->queries());
    EXPECT_EQ(batch->queryForRequestID("nothing"), nullptr);
    EXPECT_EQ(batch->queryForRequestID(a->requestID()), again);

    int stopped = 0;
    for (auto& query : batch->queries()) query->setCompletionBlock([&](auto&, auto&, auto&) { ++stopped; });
    batch->setShouldSkipAuthorization(true);
    batch->setAdditionalHTTPHeaders({{"X", "y"}});
    auto copy = batch->copy();
    // The list holds a, b and again, three queries, although two share one ID; only the look-up
    // prefers the later one.
    ASSERT_EQ(copy->queries().size(), 3u);
    // A batch copy copies each member: new objects that answer to the same request IDs.
    EXPECT_NE(copy->queries()[0], a);
    EXPECT_EQ(copy->queries()[0]->requestID(), a->requestID());
    EXPECT_TRUE(copy->shouldSkipAuthorization());
    EXPECT_EQ(copy->additionalHTTPHeaders(), (GTLStringMap{{"X", "y"}}));
    // Each method name appears once, although two queries share drive.files.get.
    EXPECT_TRUE(std::regex_match(
        batch->description(),
        std::regex(R"(GTLBatchQuery 0x[0-9a-f]+ \(queries:3 methods:drive\.files\.get,drive\.files\.list\))")))
        << batch->description();

    // Stopping the batch drops every member's completion block, while the members of the earlier
    // copy keep theirs.
    batch->executionDidStop();
    for (auto& query : batch->queries()) EXPECT_FALSE(query->completionBlock());
    EXPECT_TRUE(copy->queries()[0]->completionBlock());
}

TEST(GTLBatchResult, SortsRepliesByRequestID) {
    // Registering the kind lets gtl_5, which has no class in the map, decode as
    // GTLTestChildReference.
    GTLObject::registerObjectClassForKind("test#child", GTLTestChildReference::staticClass());
    Value reply = Value::array({
        Value::dictionary({{"id", "gtl_1"}, {"result", Value::dictionary({{"title", "F"}})}}),
        // Both an error and a result: a failure only.
        Value::dictionary({{"id", "gtl_2"},
                           {"error", Value::dictionary({{"code", 404}, {"message", "Not Found"}})},
                           {"result", Value::dictionary({{"title", "ignored"}})}}),
        // An empty result: a success without an object.
        Value::dictionary({{"id", "gtl_3"}, {"result", Value::dictionary()}}),
        Value::dictionary({{"id", "gtl_4"}}),
        // No class in the map: the kind, else a plain object.
        Value::dictionary({{"id", "gtl_5"}, {"result", Value::dictionary({{"kind", "test#child"}})}}),
        Value::dictionary({{"id", "gtl_6"}, {"result", Value::dictionary({{"a", 1}})}}),
        // A repeated id keeps the later element.
        Value::dictionary({{"id", "gtl_7"}, {"error", Value::dictionary({{"code", 500}})}}),
        Value::dictionary({{"id", "gtl_7"}, {"result", Value::dictionary({{"title", "late"}})}}),
        // Not a reply element.
        Value("junk"),
        Value::dictionary({{"result", Value::dictionary({{"a", 1}})}}),
    });
    // Classes are keyed by request ID; gtl_4, gtl_5 and gtl_6 have none, so their results fall
    // back to kind or GTLObject.
    GTLClassMap classes{{"gtl_1", &GTLTestFile::staticClass()},
                        {"gtl_2", &GTLTestFile::staticClass()},
                        {"gtl_3", &GTLTestFile::staticClass()},
                        {"gtl_7", &GTLTestFile::staticClass()}};
    // Decoding the reply array as a GTLBatchResult, with this class map, splits its elements into
    // successes and failures keyed by id.
    auto object = GTLObject::objectForJSON(reply, &GTLBatchResult::staticClass(), nullptr, &classes);
    auto result = std::dynamic_pointer_cast<GTLBatchResult>(object);
    ASSERT_TRUE(result);

    const auto& successes = result->successes();
    const auto& failures = result->failures();
    // Six successes are gtl_1, 3, 4, 5, 6 and 7, and one failure is gtl_2. gtl_7's earlier error
    // gives way to its later result, and the string and the id-less element are dropped.
    EXPECT_EQ(successes.size(), 6u);
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_EQ(successes.at("gtl_1").as<GTLTestFile>()->title(), "F");
    ASSERT_TRUE(failures.count("gtl_2"));
    EXPECT_EQ(failures.at("gtl_2")->message(), "Not Found");
    EXPECT_FALSE(successes.count("gtl_2"));
    EXPECT_TRUE(successes.at("gtl_3").isNull());
    // A reply with no result at all still counts as a success, with a null value.
    EXPECT_TRUE(successes.at("gtl_4").isNull());
    EXPECT_TRUE(successes.at("gtl_5").as<GTLTestChildReference>());
    // No class and no kind: the result decodes as a plain GTLObject.
    EXPECT_EQ(&successes.at("gtl_6").object()->gtlClass(), &GTLObject::staticClass());
    EXPECT_EQ(successes.at("gtl_7").as<GTLTestFile>()->title(), "late");

    // A copy holds its own lists.
    auto copy = std::dynamic_pointer_cast<GTLBatchResult>(result->copy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->successes().size(), 6u);
    // Clearing the copy's failures leaves the source's one failure in place.
    copy->setFailures({});
    EXPECT_EQ(result->failures().size(), 1u);
    EXPECT_TRUE(std::regex_match(result->description(),
                                 std::regex(R"(GTLBatchResult 0x[0-9a-f]+ \(successes:6 failures:1\))")));
}

TEST(GTLUploadParameters, CopyAndDescription) {
    auto parameters = GTLUploadParameters::uploadParametersWithData(platform::toData("12345"), "text/plain");
    parameters->setSlug("name.txt");
    parameters->setUploadLocationURL(platform::URL::parse("https://upload.example.test/u?id=1"));
    parameters->setShouldSendUploadOnly(true);
    auto copy = parameters->copy();
    EXPECT_EQ(copy->data(), parameters->data());  // the bytes are shared
    EXPECT_EQ(copy->slug(), "name.txt");
    EXPECT_TRUE(copy->shouldSendUploadOnly());
    // Clearing the copy's slug leaves the source's slug, so the two hold their own fields while
    // sharing data.
    copy->setSlug(std::nullopt);
    EXPECT_EQ(parameters->slug(), "name.txt");
    // Data appears as its byte count, 5 for "12345", followed by each field that is set; the
    // upload-only flag appears by name alone.
    EXPECT_TRUE(std::regex_match(
        parameters->description(),
        std::regex(R"(GTLUploadParameters 0x[0-9a-f]+: \{MIMEType:text/plain, data:5 bytes, )"
                   R"(uploadLocation:https://upload\.example\.test/u\?id=1, slug:name\.txt, shouldSendUploadOnly\})")))
        << parameters->description();
    // Made from a null file handle, the parameters hold no data, and the description shows only
    // the MIME type because the other fields are unset.
    auto fromFile = GTLUploadParameters::uploadParametersWithFileHandle(nullptr, "application/pdf");
    EXPECT_EQ(fromFile->data(), nullptr);
    EXPECT_TRUE(std::regex_match(fromFile->description(),
                                 std::regex(R"(GTLUploadParameters 0x[0-9a-f]+: \{MIMEType:application/pdf\})")));
}

namespace {

// A fetcher as the ticket sees it, recording what it is asked.
class RecordingFetcher : public GTLServiceTicketFetcher {
public:
    explicit RecordingFetcher(bool pausable) : pausable_(pausable) {}
    // Appends to calls, so a test can check both which of stop and clear ran and their order.
    void stopFetching() override { calls += "stop "; }
    void clearProperties() override { calls += "clear "; }
    bool canPause() const override { return pausable_; }
    void pauseFetching() override { paused = true; }
    void resumeFetching() override { paused = false; }
    bool isPaused() const override { return paused; }
    // A fixed 308 lets a test see that the ticket reports the fetcher's status code.
    int statusCode() const override { return 308; }
    // Counts how many times the ticket asks for sent-data progress to be routed to the service.
    void routeSentDataToService() override { ++routed; }
    std::string description() const override { return "RecordingFetcher"; }
    std::optional<std::string> authorizerDescription() const override { return "Authorizer"; }

    std::string calls;
    bool paused = false;
    int routed = 0;

private:
    bool pausable_;
};

// Fills every setting the ticket tests read. The progress block counts its calls through the given
// pointer, which must outlive the settings.
GTLServiceTicket::ServiceSettings settingsWithEverything(int* progressCalls) {
    GTLServiceTicket::ServiceSettings settings;
    settings.properties = {{"_userData", std::string("user")}, {"other", 1}};
    settings.retryEnabled = true;
    settings.maxRetryInterval = 60;
    settings.shouldFetchNextPages = true;
    settings.APIKey = "secret-key";
    settings.uploadProgressBlock = [progressCalls](auto&, std::uint64_t, std::uint64_t) { ++*progressCalls; };
    // Returns the opposite of the suggested answer, so a call with false gives true.
    settings.retryBlock = [](auto&, bool suggested, auto&) { return !suggested; };
    return settings;
}

}  // namespace

TEST(GTLServiceTicket, TakesTheServiceSettings) {
    int progress = 0;
    auto ticket = GTLServiceTicket::ticketForService(nullptr, settingsWithEverything(&progress));
    // The "_userData" entry of the service properties becomes the ticket's user data.
    EXPECT_EQ(std::any_cast<std::string>(ticket->userData()), "user");
    EXPECT_TRUE(ticket->isRetryEnabled());
    EXPECT_EQ(ticket->maxRetryInterval(), 60);
    EXPECT_TRUE(ticket->shouldFetchNextPages());
    EXPECT_EQ(ticket->APIKey(), "secret-key");
    ASSERT_TRUE(ticket->retryBlock());
    EXPECT_TRUE(ticket->retryBlock()(ticket, false, platform::Error("d", 1)));
    ticket->uploadProgressBlock()(ticket, 1, 2);
    EXPECT_EQ(progress, 1);
    // Setting an empty value removes the property instead of storing it.
    ticket->setProperty(std::any(), "other");
    EXPECT_FALSE(ticket->propertyForKey("other").has_value());
    // Without a fetcher the status code reads 0, and without an executing query no request ID is
    // found.
    EXPECT_EQ(ticket->statusCode(), 0);
    EXPECT_EQ(ticket->queryForRequestID("gtl_1"), nullptr);
}

TEST(GTLServiceTicket, CancelStopsEverythingAndCallsNobody) {
    int progress = 0;
    auto ticket = GTLServiceTicket::ticketForService(nullptr, settingsWithEverything(&progress));
    auto fetcher = std::make_shared<RecordingFetcher>(true);
    ticket->setObjectFetcher(fetcher);
    auto original = GTLQuery::queryWithMethodName("drive.files.insert");
    auto executing = original->copy();
    bool called = false;
    executing->setCompletionBlock([&](auto&, auto&, auto&) { called = true; });
    ticket->setOriginalQuery(original);
    ticket->setExecutingQuery(executing);
    auto parse = platform::BlockOperation::create([&] { called = true; });
    ticket->setParseOperation(parse);

    // Cancelling must tear everything down without calling either the completion block or the
    // parse operation's block.
    ticket->cancelTicket();
    // The fetcher is stopped first and its properties cleared after.
    EXPECT_EQ(fetcher->calls, "stop clear ");
    EXPECT_TRUE(parse->isCancelled());
    EXPECT_EQ(ticket->parseOperation(), nullptr);
    EXPECT_EQ(ticket->objectFetcher(), nullptr);
    EXPECT_TRUE(ticket->properties().empty());
    EXPECT_FALSE(ticket->uploadProgressBlock());
    EXPECT_FALSE(ticket->retryBlock());
    // The executing copy is replaced by the original query.
    EXPECT_EQ(ticket->executingQuery(), original);
    EXPECT_FALSE(executing->completionBlock());  // told that execution stopped
    EXPECT_EQ(ticket->service(), nullptr);
    // Neither the completion block nor the parse operation's block ran during the cancel.
    EXPECT_FALSE(called);
    parse->start();  // a cancelled operation does not run
    EXPECT_FALSE(called);
}

TEST(GTLServiceTicket, PauseProgressAndBatchLookups) {
    GTLServiceTicket::ServiceSettings settings;
    settings.APIKey = "secret-key";
    auto ticket = GTLServiceTicket::ticketForService(nullptr, settings);

    // A plain fetcher cannot pause: nothing happens.
    auto plain = std::make_shared<RecordingFetcher>(false);
    ticket->setObjectFetcher(plain);
    // This fetcher's canPause is false, so the pause request reaches nothing.
    ticket->pauseUpload();
    EXPECT_FALSE(plain->paused);
    EXPECT_FALSE(ticket->isUploadPaused());
    // An upload fetcher pauses and resumes.
    auto upload = std::make_shared<RecordingFetcher>(true);
    ticket->setObjectFetcher(upload);
    ticket->pauseUpload();
    EXPECT_TRUE(ticket->isUploadPaused());
    ticket->resumeUpload();
    EXPECT_FALSE(ticket->isUploadPaused());
    // The ticket reports the current fetcher's status code, 308 here.
    EXPECT_EQ(ticket->statusCode(), 308);

    // A progress callback routes the fetcher's progress; nil leaves it.
    ticket->setUploadProgressBlock(nullptr);
    EXPECT_EQ(upload->routed, 0);
    // Each non-null callback set, by either setter, routes the fetcher's progress once, so the
    // count goes 0, 1, 2.
    ticket->setUploadProgressBlock([](auto&, std::uint64_t, std::uint64_t) {});
    EXPECT_EQ(upload->routed, 1);
    ticket->setUploadProgressSelector([](auto&, std::uint64_t, std::uint64_t) {});
    EXPECT_EQ(upload->routed, 2);

    auto a = GTLQuery::queryWithMethodName("drive.files.get");
    // With a batch executing, the ticket's look-up by request ID goes through the batch.
    ticket->setExecutingQuery(GTLBatchQuery::batchQueryWithQueries({a}));
    EXPECT_EQ(ticket->queryForRequestID(a->requestID()), a);

    // The API key is a credential: the description does not show it.
    std::string description = ticket->description();
    EXPECT_EQ(description.find("secret-key"), std::string::npos);
    // The service prints as (null) and the key as <redacted>; the authorizer and fetcher parts
    // come from the fetcher's own descriptions.
    EXPECT_TRUE(std::regex_match(description,
                                 std::regex(R"(GTLServiceTicket 0x[0-9a-f]+: \{service:\(null\) devKey:<redacted> )"
                                            R"(authorizer:Authorizer fetcher:RecordingFetcher \})")))
        << description;
}
