#pragma once

// A download that streams its body into a temporary file of its own and
// mirrors its progress into a Download record of the download store.
//
// The temporary file is made when the worker is made, exclusively (mode
// 0600) in the application's private tmp/ folder, under a name of the
// form "ZTLM" + random characters; it is removed when the worker goes away,
// so whoever keeps the download takes it in the completion.
//
// The transfer itself (receiving the body and writing it to the file) runs
// on a transfer thread, so that several downloads use several processors;
// everything else happens on the thread that started the worker (the main
// thread): the response, the progress, the end, the record and the
// completion. After stop() nothing more reaches that thread.
//
// With a record attached, the worker sets the record's running flag and
// expected size at the response (and at each redirect), its received bytes
// as data arrives, and at the end running NO with done YES (the file was
// kept) or done NO (failure, or the completion did not keep the file). The
// record's context is saved at the response, at the end, and while data
// arrives at most every kProgressSaveInterval seconds (the record itself
// follows every step; a save per chunk would cost more than the transfer).
// Save failures are logged and the download goes on. A record deleted
// meanwhile is no longer touched.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Download.h"
#include "ZTDownloadWorker.h"

class ZTDownloadFileWorker : public ZTDownloadWorker {
public:
    // The path of the finished temporary file on success, nothing on
    // failure. The answer tells whether the file was kept (moved or copied
    // away); the record is marked done only then.
    using FileCompletionTask = std::function<bool(const std::optional<std::string>& temporaryFileName)>;

    static constexpr double kProgressSaveInterval = 0.5;
    // The start of every temporary file's name.
    static constexpr std::string_view kTemporaryFilePrefix = "ZTLM";

    ZTDownloadFileWorker();
    ~ZTDownloadFileWorker() override;

    // Absolute path of the temporary file (empty when none could be made).
    const std::string& temporaryFileName() const { return temporaryFileName_; }
    const std::shared_ptr<Download>& download() const { return download_; }
    void setDownload(std::shared_ptr<Download> download) { download_ = std::move(download); }
    void setFileCompletionTask(FileCompletionTask task) { fileCompletionTask_ = std::move(task); }

    void start() override;
    void stop() override;

    struct Transfer;

protected:
    void succeeded() override;
    void failed(const platform::Error& error) override;

private:
    friend struct Transfer;
    // Events of the transfer, on the starting thread.
    void transferRedirected(std::uint64_t expected);
    void transferResponded(std::uint64_t expected);
    void transferProgressed();
    void transferFinished();
    void transferFailed(const platform::Error& error);

    // Sets the record's state and saves its context; a failed save is
    // logged as "<label> error: <error> - <user info>".
    void mirrorResponse(std::string_view label);
    void saveRecord(std::string_view label);
    bool recordIsLive() const;

    std::string temporaryFileName_;
    int fd_ = -1;  // until the transfer takes it
    std::shared_ptr<Transfer> transfer_;
    std::shared_ptr<Download> download_;
    FileCompletionTask fileCompletionTask_;
    double lastProgressSave_ = 0;
};
