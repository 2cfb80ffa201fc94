// The Drive service end to end against the Google stand-in over TLS: a
// person signs in on the accounts host, then folders and files are listed,
// inserted, uploaded (resumable, with progress), downloaded and deleted
// through GTLServiceDrive; an access token that the service drops between
// two calls is refreshed without the caller noticing; an upload paused
// through its ticket waits and goes on where the server stands.

#include <gtest/gtest.h>

#include <fstream>

#include "OAuthTestSupport.h"
#include "google/GTLDriveChildList.h"
#include "google/GTLDriveConstants.h"
#include "google/GTLDriveFile.h"
#include "google/GTLDriveParentReference.h"
#include "google/GTLQueryDrive.h"
#include "google/GTLServiceDrive.h"
#include "google/GTLServiceTicket.h"
#include "google/GTLUploadParameters.h"
#include "google/GTMOAuth2SignIn.h"
#include "platform/Digest.h"
#include "platform/FileHandle.h"
#include "platform/Files.h"

using fetchtest::runUntil;
using oauthtest::GoogleStandInTest;
using platform::Data;
using platform::Error;
using platform::Value;

namespace {

// Collects what the completion handler reports. calls lets the caller wait until it has run;
// object and error hold its last report.
struct Outcome {
    int calls = 0;
    GTLValue object;
    std::optional<Error> error;
};

}  // namespace

// The server_, home_, setting, accountsURL, issueTokens, clientAuth and tokenRequests members used
// below come from GoogleStandInTest.
class GTLDriveEndToEndTest : public GoogleStandInTest {
protected:
    // Signs in as a person would: the consent page's "Allow", its title
    // handed to the flow, the code exchanged.
    std::shared_ptr<GTMOAuth2Authentication> signIn() {
        // Filled by the page callback, which keeps only non-empty requests.
        std::optional<platform::URLRequest> page;
        bool finished = false;
        std::optional<Error> error;
        auto auth = GTMOAuth2SignIn::standardGoogleAuthenticationForScope(GTLAuthScopeDriveFile(), setting("ClientID"),
                                                                          setting("ClientSecret"));
        auto flow = GTMOAuth2SignIn::create(
            auth, GTMOAuth2SignIn::googleAuthorizationURL(), std::make_shared<int>(0),
            [&](GTMOAuth2SignIn&, const std::optional<platform::URLRequest>& r) {
                if (r) page = r;
            },
            [&](GTMOAuth2SignIn&, const auto&, const std::optional<Error>& e) {
                finished = true;
                error = e;
            });
        flow->startSigningIn();
        // Checked straight after startSigningIn with no run of the loop, so the consent page must
        // be handed over synchronously.
        EXPECT_TRUE(page);
        std::string consent = get(page->url().absoluteString());
        // The first href on the consent page is the "Allow" link. The +6 skips the six characters
        // of href=" and the substring runs to the next quote.
        std::size_t at = consent.find("href=\"");
        std::string approval = get(accountsURL(consent.substr(at + 6, consent.find('"', at + 6) - at - 6)));
        // The approval page's title sits between "<title>" (seven characters) and "</title>".
        std::size_t t = approval.find("<title>");
        std::string title = approval.substr(t + 7, approval.find("</title>") - t - 7);
        // The title arrives HTML-escaped. Each "&amp;" (five characters) becomes "&" until none is
        // left, so the flow sees the raw text.
        for (std::size_t amp; (amp = title.find("&amp;")) != std::string::npos;) title.replace(amp, 5, "&");
        EXPECT_TRUE(flow->titleChanged(title, GTMOAuth2SignIn::googleAuthorizationURL()));
        // The completion arrives only once the code exchange has run on the event loop.
        EXPECT_TRUE(runUntil([&] { return finished; }));
        EXPECT_FALSE(error);
        return auth;
    }
    std::string get(const std::string& url) {
        fetchtest::Reports reports;
        // A plain unauthorised fetch, waited for on the event loop; it returns the body as text.
        auto fetcher = GTMHTTPFetcher::fetcherWithURLString(url);
        fetcher->beginFetchWithCompletionHandler(reports.block());
        EXPECT_TRUE(runUntil([&] { return reports.done(); }));
        return fetchtest::text(reports.data);
    }
    Outcome run(const std::shared_ptr<GTLQueryProtocol>& query,
                const std::function<void(GTLServiceTicket&)>& prepare = nullptr) {
        Outcome outcome;
        auto ticket = drive_->executeQuery(query, [&](const auto&, const GTLValue& o, const std::optional<Error>& e) {
            ++outcome.calls;
            outcome.object = o;
            outcome.error = e;
        });
        EXPECT_TRUE(ticket);
        if (!ticket) return outcome;
        // Runs before the loop turns, so a progress block set here sees every chunk from the first
        // one.
        if (prepare) prepare(*ticket);
        EXPECT_TRUE(runUntil([&] { return outcome.calls > 0; }));
        return outcome;
    }
    std::shared_ptr<GTLDriveFile> inFolder(const std::string& title, const std::string& parentID,
                                           const std::string& mimeType) {
        auto file = GTLDriveFile::object();
        file->setTitle(title);
        file->setMimeType(mimeType);
        auto parent = GTLDriveParentReference::object();
        parent->setIdentifier(parentID);
        file->setParents(std::vector{parent});
        return file;
    }
    std::vector<std::string> titlesIn(const std::string& folderID) {
        auto query = GTLQueryDrive::queryForChildrenListWithFolderId(folderID);
        // One item per page forces several pages. With next-page fetching enabled, the service
        // must follow them and merge the results into one list.
        query->setMaxResults(1);  // the pages are followed and merged
        Outcome listed = run(query);
        EXPECT_FALSE(listed.error);
        std::vector<std::string> titles;
        auto list = listed.object.as<GTLDriveChildList>();
        auto items = list ? list->items() : std::nullopt;
        if (!items) return titles;
        for (const auto& child : *items) {
            // A child entry is read here only for its identifier, so each file is fetched on its
            // own for its title. "?" marks a failed fetch or a missing title.
            auto file = run(GTLQueryDrive::queryForFilesGetWithFileId(*child->identifier())).object.as<GTLDriveFile>();
            titles.push_back(file ? file->title().value_or("?") : "?");
        }
        return titles;
    }

    // Each test gets a fresh service with no authorizer until one is set.
    std::shared_ptr<GTLServiceDrive> drive_ = GTLServiceDrive::create();
};

TEST_F(GTLDriveEndToEndTest, SignInThenListInsertUploadDownloadAndDelete) {
    auto auth = signIn();
    ASSERT_TRUE(auth->canAuthorize());
    drive_->setAuthorizer(auth);
    // Needed by titlesIn, whose one-item pages must be followed and merged.
    drive_->setShouldFetchNextPages(true);
    drive_->setRetryEnabled(true);

    // A folder, and a small file inserted as data.
    Outcome made = run(GTLQueryDrive::queryForFilesInsertWithObject(
        inFolder("Reports", "root", "application/vnd.google-apps.folder"), nullptr));
    ASSERT_FALSE(made.error) << made.error->description();
    // The folder's ID comes from the insert reply and is used as the parent below.
    std::string folder = *made.object.as<GTLDriveFile>()->identifier();
    Outcome small = run(GTLQueryDrive::queryForFilesInsertWithObject(
        inFolder("note.txt", folder, "text/plain"),
        GTLUploadParameters::uploadParametersWithData(fetchtest::bytes("a note\n"), "text/plain")));
    ASSERT_FALSE(small.error) << small.error->description();

    // A bigger file from a file handle in several chunks, with progress.
    std::filesystem::path source = home_.path() / "big.bin";
    {
        std::ofstream out(source, std::ios::binary);
        for (int i = 0; i < 700'000; ++i) out.put(static_cast<char>((i * 7) % 251));
    }
    // 262144 bytes per chunk. 700000 = 262144 + 262144 + 175712, so three chunks.
    drive_->setServiceUploadChunkSize(262'144);
    std::vector<std::uint64_t> progress;
    std::uint64_t expected = 0;
    Outcome big = run(GTLQueryDrive::queryForFilesInsertWithObject(
                          inFolder("big.bin", folder, "application/octet-stream"),
                          GTLUploadParameters::uploadParametersWithFileHandle(
                              platform::FileHandle::fileHandleForReadingAtPath(source), "application/octet-stream")),
                      [&](GTLServiceTicket& ticket) {
                          // The block stores each sent count and the last total announced.
                          ticket.setUploadProgressBlock([&](const auto&, std::uint64_t sent, std::uint64_t total) {
                              progress.push_back(sent);
                              expected = total;
                          });
                      });
    ASSERT_FALSE(big.error) << big.error->description();
    auto uploaded = big.object.as<GTLDriveFile>();
    ASSERT_TRUE(uploaded);
    EXPECT_EQ(uploaded->title(), "big.bin");
    ASSERT_FALSE(progress.empty());
    // Progress must never go backwards across chunks.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // It rises to the total the upload announced (the call's own bytes count too).
    EXPECT_EQ(progress.back(), expected);
    // The total covers at least the file's 700000 bytes, since the call's own bytes are counted
    // too.
    EXPECT_GE(expected, 700'000u);
    auto stored = server_.command({{"cmd", "drive_file"}, {"id", *uploaded->identifier()}});
    EXPECT_EQ(stored["size"], 700'000);
    Data sourceBytes = *platform::files::readFile(source);
    EXPECT_EQ(stored["sha256"].get<std::string>(), platform::hexString(platform::Digest::sha256(sourceBytes)));

    // The listing pages are merged in insertion order: the text file first, then the upload.
    EXPECT_EQ(titlesIn(folder), (std::vector<std::string>{"note.txt", "big.bin"}));

    // Downloaded through a fetcher signed by the same authorizer.
    ASSERT_TRUE(uploaded->downloadUrl());
    auto download = GTMHTTPFetcher::fetcherWithURLString(*uploaded->downloadUrl());
    download->setAuthorizer(auth);
    std::filesystem::path back = home_.path() / "Documents" / "back.bin";
    download->setDownloadPath(back);
    fetchtest::Reports fetched;
    download->beginFetchWithCompletionHandler(fetched.block());
    ASSERT_TRUE(runUntil([&] { return fetched.done(); }));
    ASSERT_FALSE(fetched.error) << fetched.error->description();
    EXPECT_EQ(*platform::files::readFile(back), sourceBytes);

    // The service drops the access token: the next call refreshes by itself.
    std::size_t before = tokenRequests().size();
    server_.command({{"cmd", "google_expire_access"}});
    Outcome removed = run(GTLQueryDrive::queryForFilesDeleteWithFileId(*small.object.as<GTLDriveFile>()->identifier()));
    EXPECT_FALSE(removed.error) << removed.error->description();
    // Exactly one new token request, and it is a refresh: the delete succeeded without the caller
    // seeing an error.
    EXPECT_EQ(tokenRequests().size(), before + 1);
    EXPECT_EQ(tokenRequests().back()["grant_type"], "refresh_token");
    EXPECT_EQ(titlesIn(folder), (std::vector<std::string>{"big.bin"}));

    Outcome gone = run(GTLQueryDrive::queryForFilesDeleteWithFileId(folder));
    EXPECT_FALSE(gone.error);
    // The upload lived in the deleted folder, so fetching it afterwards gives 404.
    Outcome missing = run(GTLQueryDrive::queryForFilesGetWithFileId(*uploaded->identifier()));
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->code, 404);
}

TEST_F(GTLDriveEndToEndTest, AReadOnlySignInCannotUpload) {
    auto tokens = issueTokens(GTLAuthScopeDriveReadonly());
    auto auth = clientAuth();
    // Only a refresh token is set, so the first call must refresh into the read-only scope first.
    auth->setRefreshToken(tokens["refresh_token"].get<std::string>());
    drive_->setAuthorizer(auth);
    Outcome refused = run(GTLQueryDrive::queryForFilesInsertWithObject(
        inFolder("x.txt", "root", "text/plain"),
        GTLUploadParameters::uploadParametersWithData(fetchtest::bytes("x"), "text/plain")));
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, 403);
}

TEST_F(GTLDriveEndToEndTest, AnUploadPausedThroughItsTicketWaitsThenAsksTheServerAndGoesOn) {
    drive_->setAuthorizer(signIn());
    std::filesystem::path source = home_.path() / "paused.bin";
    {
        std::ofstream out(source, std::ios::binary);
        // The pattern here is (i*13) % 253, so this file's digest differs from the other test's.
        for (int i = 0; i < 700'000; ++i) out.put(static_cast<char>((i * 13) % 253));
    }
    drive_->setServiceUploadChunkSize(262'144);  // three chunks
    auto query = GTLQueryDrive::queryForFilesInsertWithObject(
        inFolder("paused.bin", "root", "application/octet-stream"),
        GTLUploadParameters::uploadParametersWithFileHandle(platform::FileHandle::fileHandleForReadingAtPath(source),
                                                            "application/octet-stream"));
    Outcome outcome;
    auto ticket = drive_->executeQuery(query, [&](const auto&, const GTLValue& o, const std::optional<Error>& e) {
        ++outcome.calls;
        outcome.object = o;
        outcome.error = e;
    });
    ASSERT_TRUE(ticket);
    bool paused = false;
    std::uint64_t lastSent = 0;
    // Set right after executeQuery returns and before the loop runs. It pauses once, when at least
    // one 262144-byte chunk has been reported; the flag stops a second pause.
    ticket->setUploadProgressBlock([&](const auto&, std::uint64_t sent, std::uint64_t) {
        lastSent = sent;
        if (!paused && sent >= 262'144) {
            paused = true;
            ticket->pauseUpload();
        }
    });
    ASSERT_TRUE(runUntil([&] { return paused; }));
    EXPECT_TRUE(ticket->isUploadPaused());

    // While paused nothing more goes out and nothing is reported.
    auto uploadNow = [&] { return server_.command({{"cmd", "google_uploads"}})["uploads"].back(); };
    // The first wait lets any chunk already in flight finish. After that, a further 0.5 s must add
    // no chunks, no progress and no completion.
    fetchtest::runRealFor(0.5);
    auto before = uploadNow();
    std::uint64_t sentBefore = lastSent;
    fetchtest::runRealFor(0.5);
    auto still = uploadNow();
    EXPECT_EQ(still["chunks"], before["chunks"]);
    EXPECT_FALSE(still["complete"].get<bool>());
    EXPECT_EQ(lastSent, sentBefore);
    EXPECT_EQ(outcome.calls, 0);

    // Resumed: the server is asked where it stands first, then the rest goes.
    ticket->resumeUpload();
    // Resuming clears the paused state at once, before any reply.
    EXPECT_FALSE(ticket->isUploadPaused());
    ASSERT_TRUE(runUntil([&] { return outcome.calls > 0; }));
    ASSERT_FALSE(outcome.error) << outcome.error->description();
    auto done = uploadNow();
    EXPECT_TRUE(done["complete"].get<bool>());
    EXPECT_GE(done["queries"].get<int>(), 1);
    auto uploaded = outcome.object.as<GTLDriveFile>();
    ASSERT_TRUE(uploaded);
    auto stored = server_.command({{"cmd", "drive_file"}, {"id", *uploaded->identifier()}});
    // Size and digest prove the resumed upload stored the whole file, with no bytes lost or
    // repeated at the pause.
    EXPECT_EQ(stored["size"], 700'000);
    EXPECT_EQ(stored["sha256"].get<std::string>(),
              platform::hexString(platform::Digest::sha256(*platform::files::readFile(source))));
}
