#pragma once

// The Google Drive browser: one Drive folder per screen (the root, or
// currentFolder), its files and folders mixed in one section, on the cloud
// frame (CloudBrowserViewController).
//
// Sign-in: "Sign in" offers a choice of scope ("Choose Auth Scope": read-only
// or per-file access) and shows the Google sign-in screen; the sign-in is
// kept in the keychain item "Zentak Quarlo", so that every new screen (a
// later start, a pushed folder) lists its folder at once. With the read-only
// scope the add and edit buttons stay off and the file menu offers only
// "Download". "Sign out" removes the keychain item (nothing is sent).
//
// Listing: the folder's child references (the root in pages of 150; the
// service fetches further pages), then one file request per child, all at
// once; rows are appended as the files arrive and sorted newest first when
// the screen appears. Folders are made, files uploaded (with the progress
// bar), downloaded into Documents/GoogleDrive (Google's own documents as
// their PDF export) and deleted through the one Drive service of the process.
//
// Safety:
// - A listing belongs to its generation: replies of a listing that a newer
//   one (a refresh, a sign-out) replaced are dropped, so rows never double.
// - A download's address comes from the service's reply, and the request is
//   signed with the user's token: only https addresses on the Drive hosts of
//   the service settings (the APIs host and Google/DownloadHosts) are
//   fetched; any other ends in "Error downloading NAME" and is never
//   requested.
// - The local name is one plain component of the service folder (frame).
//
// Client id, secret and hosts come from the service settings (Google).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CloudBrowserViewController.h"
#include "google/GTLDriveFile.h"

class GTLServiceDrive;
class GTLServiceTicket;
class GTMHTTPFetcher;
class GTMOAuth2Authentication;
class GTMOAuth2ViewControllerTouch;

class GoogleDriveViewController : public CloudBrowserViewController {
public:
    using File = std::shared_ptr<GTLDriveFile>;

    // The keychain item of the sign-in.
    static constexpr const char* kKeychainItemName = "Zentak Quarlo";

    GoogleDriveViewController();

    // The Drive service of the process, made on first use (next pages
    // fetched, retries on); every browser screen uses it.
    static std::shared_ptr<GTLServiceDrive> driveService();
    // Forgets the service (tests that point the settings elsewhere).
    static void resetDriveService();
    // Whether the service settings let a download go to the address.
    static bool isDriveDownloadURL(const std::string& url);

    const std::vector<File>& driveFiles() const { return driveFiles_; }
    const File& currentFolder() const { return currentFolder_; }
    void setCurrentFolder(File folder) { currentFolder_ = std::move(folder); }
    const std::optional<std::string>& authScope() const { return authScope_; }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

    void isAuthorizedWithAuthentication(const std::shared_ptr<GTMOAuth2Authentication>& auth);
    void toggleActionButtons(bool enabled);
    void authButtonClicked() override;
    void signInWithScope(const std::string& scope);
    void viewControllerFinishedWithAuth(GTMOAuth2ViewControllerTouch& screen,
                                        const std::shared_ptr<GTMOAuth2Authentication>& auth,
                                        const std::optional<platform::Error>& error);
    void refreshButtonClicked() override { loadDriveFiles(); }

    void loadDriveFiles();
    void createFolder(const std::string& name, const std::optional<std::string>& parentId);
    void uploadFileAtPath(const Path& path) override;
    void downloadFile(const File& file);
    void deleteFile(const File& file);

    std::int64_t numberOfSectionsInTableView(platform::UITableView&) override { return 1; }
    void didSelectRowAtIndexPath(platform::UITableView& table, const platform::NSIndexPath& indexPath) override;

protected:
    std::vector<CloudItem> itemsInSection(std::int64_t section) const override;
    std::shared_ptr<CloudBrowserViewController> makeLevel(const CloudItem& folder) override;
    void createFolderNamed(const std::string& name) override;
    void downloadItem(const CloudItem& item) override;
    void deleteItem(const CloudItem& item) override;
    std::string downloadFailureMessage(const std::string& remoteName) const override;
    std::string authButtonTitle() const override { return isAuthorized() ? "Sign out" : "Sign in"; }
    std::vector<std::string> fileActionTitles() const override;
    bool otherSheetClicked(platform::UIActionSheet& sheet, const std::string& buttonTitle) override;
    void cancelOperations() override;

private:
    void signOut();
    bool isReadOnly() const;
    File fileWithKey(const std::string& key) const;

    std::vector<File> driveFiles_;
    File currentFolder_;
    std::optional<std::string> authScope_;
    std::shared_ptr<GTLServiceTicket> editFileListTicket_;
    std::shared_ptr<GTLServiceTicket> uploadFileTicket_;
    // The calls of the listing under way, and the download under way.
    std::vector<std::shared_ptr<GTLServiceTicket>> listingTickets_;
    std::shared_ptr<GTMHTTPFetcher> downloadFetcher_;
    // The listing whose replies count; a newer listing or a sign-out moves it on.
    std::uint64_t listingGeneration_ = 0;
};
