#pragma once

// The connection of the Wi-Fi server: the server's document root (the
// Documents folder) seen from a web browser.
//
// - GET or HEAD of a file sends the file (byte ranges too);
// - GET of a folder sends a listing page of the folder with an upload form
//   (a path that ends in "/" and names a folder below the root holding an
//   "index.html" sends that file instead);
// - a multipart POST (the page's form, or curl -F file=@x) stores its file
//   part's file in the folder the path names, posts "NewFileUploaded" and
//   answers the folder's refreshed listing. The form must hold exactly one
//   file part (other fields are skipped) with a usable name that is UTF-8
//   text, and must be whole (its closing delimiter came): anything else
//   stores nothing and answers 400 with the listing and why, never 200.
//
// Every request path goes through one resolver (resolve()): strict
// percent-decoding as UTF-8, no NUL and no "/" inside a segment, "." and ".."
// segments normalised without ever climbing above the root. The segments
// are then opened below the root's descriptor one at a time
// (DocumentFolder), so that nothing outside the root is read, written or
// made, whatever another process does to the tree meanwhile; links are
// followed only while they stay inside. Whatever fails is "not found"
// (404), except a shortage of descriptors or memory (503).
//
// Uploads go to a hidden temporary file (".upload-" and random characters)
// in the target folder and are renamed over the final name only when the
// whole body arrived: a dropped connection leaves the old file as it was
// and nothing half-written. All three steps go through the folder's
// descriptor. The form is read as it arrives (MultipartReader): no
// delimiter byte and nothing after the file part is written. The file is not synced
// before the rename (its write-out is started as it grows): a stored upload
// is as durable as a file copied with cp. The names ".", "..", those of
// uploads under way and, in the root folder however it is reached, those of
// the download store ("Download.sqlite" and its "-wal", "-shm" and
// "-journal" files) are refused (403). Uploads under way are neither listed
// nor served. A POST whose Origin header names another host than the
// request's Host is refused (403) before its body is looked at, so that a
// page elsewhere cannot upload.
//
// With an Access record (the Wi-Fi screen always gives one) every request
// must carry Digest credentials of that user and password.
//
// Files are sent with "Content-Security-Policy: sandbox", so a document of
// the folder shown in the browser cannot run scripts as the server's own
// pages; listings carry "X-Frame-Options: DENY".

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HTTPConnection.h"

// Posted (no object) on the server's thread after an upload was stored.
inline constexpr std::string_view NewFileUploadedNotification = "NewFileUploaded";

class MyHTTPConnection : public HTTPConnection {
public:
    // Who may use the server.
    struct Access {
        std::string user;
        std::string password;
        std::string realm = "Lantrel";
    };

    // Without access every request is served to anyone (tests and
    // benchmarks); the Wi-Fi screen always gives one.
    MyHTTPConnection(std::shared_ptr<AsyncSocket> socket, HTTPServer* server,
                     std::shared_ptr<const Access> access = nullptr);
    ~MyHTTPConnection() override;

    // ---- Hooks
    bool supportsMethod(std::string_view method, std::string_view path) override;
    bool isPasswordProtected(std::string_view path) override;
    bool useDigestAccessAuthentication() override { return true; }
    std::string realm() override;
    std::optional<std::string> passwordForUser(std::string_view username) override;
    void prepareForBodyWithSize(std::uint64_t contentLength) override;
    void processDataChunk(const platform::Data& chunk) override;
    std::shared_ptr<HTTPResponse> httpResponseForMethod(std::string_view method, std::string_view path) override;

    // Resets the upload state; every folder takes uploads.
    bool supportsPOST(std::string_view path, std::uint64_t size);
    bool isBrowseable(const std::filesystem::path& path) const;
    // The listing page of a folder below the root (escaped names, links that
    // work whether or not the page's URL ends in "/"). It resets the upload
    // state.
    std::string createBrowseableIndex(const std::filesystem::path& folder);
    // The folder the current request names (the root when there is none).
    std::filesystem::path currentPath() const;

    // ---- The parts, for tests

    // Where a request target leads below the root: the decoded, normalised
    // segments (query and fragment left out). None for a target that does
    // not start with "/", a malformed or non-UTF-8 escape, a NUL or "/"
    // inside a segment, or ".." above the root.
    struct Resolved {
        std::vector<std::string> segments;
        bool trailingSlash = false;
    };
    static std::optional<Resolved> resolve(std::string_view target);

    // The file name of a part's Content-Disposition line: the text after the
    // last "; filename=" between double quotes, cut after its last "\" and
    // "/" (a Windows path gives its last component). None when there is no
    // such parameter or the name is empty.
    static std::optional<std::string> fileNameOfDisposition(std::string_view line);
    // True for names an upload may not take in that folder of the root:
    // ".", "..", names with NUL or "/", those of uploads under way, and in
    // the root itself the download store's files.
    static bool isRefusedUploadName(std::string_view name, bool inRoot);

protected:
    void onSocketDidDisconnect(AsyncSocket& sock) override;

private:
    struct Upload;

    std::filesystem::path rootPath() const;
    // currentPath() without its log line.
    std::filesystem::path requestedPath() const;
    void discardUpload();
    std::shared_ptr<HTTPResponse> finishUpload();
    std::shared_ptr<HTTPResponse> listingResponse(int folder, int status, std::string_view message);
    std::string listingPage(int folder, const std::vector<std::string>& segments, std::string_view message);

    std::shared_ptr<const Access> access_;
    // The request path with its escapes decoded.
    std::string currentRelativePath_;
    std::optional<Resolved> current_;
    std::unique_ptr<Upload> upload_;
};
