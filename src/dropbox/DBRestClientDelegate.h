/*
 * Declares the callbacks a DBRestClient reports to: each operation has a success method and a
 * ...FailedWithError method, and downloads and uploads also have progress methods. All methods are
 * virtual with bool answers, so a delegate overrides only the events it handles. The token-flow
 * callbacks at the end are called from DBRestClientOSX.cpp once the credential store or the
 * session has been updated.
 */
#pragma once

// What a REST client tells its delegate. Every method is optional: the
// default answers false ("not implemented"), and an implementation answers
// true. Where the client chooses among callbacks (a download's four
// success forms, an upload's two), it sends the first one implemented.
// Each method is named by the part of the callback's name after the client
// argument (loadedMetadata for restClient:loadedMetadata:).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DBAccountInfo.h"
#include "DBDeltaEntry.h"
#include "DBMetadata.h"
#include "platform/Error.h"
#include "platform/URL.h"
#include "platform/Value.h"

class DBRestClient;

class DBRestClientDelegate {
public:
    using Client = DBRestClient;
    using Error = platform::Error;
    using Metadata = std::shared_ptr<DBMetadata>;
    // A virtual destructor lets a derived delegate be deleted through a DBRestClientDelegate
    // pointer.
    virtual ~DBRestClientDelegate() = default;

    // Each default body ignores its arguments and answers false. An override that handles the
    // event must return true; if it returns false, the client treats it like the default.
    virtual bool loadedMetadata(Client&, const Metadata&) { return false; }
    // This result carries only the path and no metadata record, so the path tells the delegate
    // which listing it answers.
    virtual bool metadataUnchangedAtPath(Client&, const std::string& path) { return false; }
    virtual bool loadMetadataFailedWithError(Client&, const Error&) { return false; }
    // The cursor is the value a following loadDelta call takes to read the next page. hasMore
    // tells whether such a page is waiting.
    virtual bool loadedDeltaEntries(Client&, const std::vector<DBDeltaEntry>& entries, bool reset,
                                    const std::string& cursor, bool hasMore) { return false; }
    virtual bool loadDeltaFailedWithError(Client&, const Error&) { return false; }
    virtual bool loadedAccountInfo(Client&, const DBAccountInfo&) { return false; }
    virtual bool loadAccountInfoFailedWithError(Client&, const Error&) { return false; }

    // These three loadedFile overloads differ only in their trailing arguments, so an override
    // must match one parameter list exactly. Overriding one of them hides the others for calls
    // made through the derived type, but calls through DBRestClientDelegate& still dispatch to
    // each override.
    virtual bool loadedFile(Client&, const std::string& destPath) { return false; }
    virtual bool loadedFile(Client&, const std::string& destPath, const std::optional<std::string>& contentType,
                            const Metadata& metadata) { return false; }
    virtual bool loadedFile(Client&, const std::string& destPath, const std::optional<std::string>& contentType) {
        return false;
    }
    // destPath tells apart several downloads running at once, since the client keys its loads by
    // path.
    virtual bool loadProgress(Client&, double progress, const std::string& destPath) { return false; }
    virtual bool loadFileFailedWithError(Client&, const Error&) { return false; }

    // Like loadedFile, the two forms differ only by the metadata argument.
    virtual bool loadedThumbnail(Client&, const std::string& destPath, const Metadata& metadata) { return false; }
    virtual bool loadedThumbnail(Client&, const std::string& destPath) { return false; }
    virtual bool loadThumbnailFailedWithError(Client&, const Error&) { return false; }

    // destPath is the remote path and srcPath is the local file that was sent.
    virtual bool uploadedFile(Client&, const std::string& destPath, const std::string& srcPath,
                              const Metadata& metadata) { return false; }
    virtual bool uploadedFile(Client&, const std::string& destPath, const std::string& srcPath) { return false; }
    virtual bool uploadProgress(Client&, double progress, const std::string& destPath, const std::string& srcPath) {
        return false;
    }
    virtual bool uploadFileFailedWithError(Client&, const Error&) { return false; }

    // uploadId and newOffset are the arguments the next uploadFileChunk call for the same file
    // takes. The same uploadId is later passed to uploadFileFromUploadId.
    virtual bool uploadedFileChunk(Client&, const std::string& uploadId, std::uint64_t newOffset,
                                   const std::string& fromFile, const std::optional<platform::Date>& expires) {
        return false;
    }
    virtual bool uploadFileChunkFailedWithError(Client&, const Error&) { return false; }
    virtual bool uploadFileChunkProgress(Client&, double progress, const std::string& uploadId, std::uint64_t offset,
                                         const std::string& fromPath) { return false; }
    virtual bool uploadedFileFromUploadId(Client&, const std::string& destPath, const std::string& uploadId,
                                          const Metadata& metadata) { return false; }
    virtual bool uploadFromUploadIdFailedWithError(Client&, const Error&) { return false; }

    virtual bool loadedRevisions(Client&, const std::vector<Metadata>& revisions, const std::string& path) {
        return false;
    }
    virtual bool loadRevisionsFailedWithError(Client&, const Error&) { return false; }
    virtual bool restoredFile(Client&, const Metadata&) { return false; }
    virtual bool restoreFileFailedWithError(Client&, const Error&) { return false; }
    virtual bool createdFolder(Client&, const Metadata&) { return false; }
    virtual bool createFolderFailedWithError(Client&, const Error&) { return false; }
    // Only the path comes back here; no metadata is delivered for a deletion.
    virtual bool deletedPath(Client&, const std::string& path) { return false; }
    virtual bool deletePathFailedWithError(Client&, const Error&) { return false; }
    // fromPath is the source as it was asked for, and the metadata describes the new copy.
    virtual bool copiedPath(Client&, const std::string& fromPath, const Metadata& to) { return false; }
    virtual bool copyPathFailedWithError(Client&, const Error&) { return false; }
    // The createdCopyRef form without a path is the fallback for delegates that do not need it.
    virtual bool createdCopyRef(Client&, const std::string& copyRef, const std::string& path) { return false; }
    virtual bool createdCopyRef(Client&, const std::string& copyRef) { return false; }
    virtual bool createCopyRefFailedWithError(Client&, const Error&) { return false; }
    virtual bool copiedRef(Client&, const std::string& copyRef, const Metadata& to) { return false; }
    virtual bool copyFromRefFailedWithError(Client&, const Error&) { return false; }
    virtual bool movedPath(Client&, const std::string& fromPath, const Metadata& to) { return false; }
    virtual bool movePathFailedWithError(Client&, const Error&) { return false; }
    // results: none when the body was not a JSON array.
    virtual bool loadedSearchResults(Client&, const std::optional<std::vector<Metadata>>& results,
                                     const std::string& path, const std::string& keyword) { return false; }
    virtual bool searchFailedWithError(Client&, const Error&) { return false; }
    virtual bool loadedSharableLink(Client&, const std::string& link, const std::string& path) { return false; }
    virtual bool loadSharableLinkFailedWithError(Client&, const Error&) { return false; }
    virtual bool loadedStreamableURL(Client&, const std::optional<platform::URL>& url, const std::string& path) {
        return false;
    }
    virtual bool loadStreamableURLFailedWithError(Client&, const Error&) { return false; }

    // The desktop token flow (DBRestClient+OSX).
    virtual bool restClientLoadedRequestToken(Client&) { return false; }
    virtual bool loadRequestTokenFailedWithError(Client&, const Error&) { return false; }
    virtual bool restClientLoadedAccessToken(Client&) { return false; }
    // When this reports DBSDKErrorDomain 401 or 403, the request token has already been cleared,
    // so the flow must start again with loadRequestToken.
    virtual bool loadAccessTokenFailedWithError(Client&, const Error&) { return false; }
};
