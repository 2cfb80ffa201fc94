/*
 * Serves a document folder over HTTP. A GET resolves its target to a checked list of path segments
 * and opens it through DocumentFolder, then answers with the file, a folder's index.html or a
 * generated listing page. A POST carries a multipart form whose one file part is streamed into a
 * temporary file in the target folder and renamed into place once the whole form was read.
 * prepareForBodyWithSize sets up the Upload before the body arrives, processDataChunk feeds each
 * chunk to the MultipartReader (whose delegate callbacks write the file), and
 * httpResponseForMethod then calls finishUpload to decide the outcome. Refusals are kept once on
 * the Upload, drop the temporary file, and come back as the folder's listing with a status and
 * message.
 */
#include "MyHTTPConnection.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DocumentFolder.h"
#include "HTTPDataResponse.h"
#include "HTTPFileResponse.h"
#include "HTTPServer.h"
#include "MultipartReader.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/PercentEncoding.h"
#include "platform/Random.h"
#include "platform/Text.h"

using platform::Data;
namespace fs = std::filesystem;

namespace {

// An upload's pages are handed to the disk each time this much more was
// written: the disk works while the network still delivers, and a large
// upload does not pile up unwritten pages (which slows every writer down).
constexpr std::uint64_t kWritebackStep = 8 << 20;

// A file of the folder: sent as it is, but shown in a browser it gets an
// origin of its own, so that an HTML document uploaded by anyone cannot run
// scripts with the server's pages (and credentials).
class DocumentFileResponse : public HTTPFileResponse {
public:
    using HTTPFileResponse::HTTPFileResponse;
    // Adds a bare sandbox policy to the base class's headers, so a browser gives the file a unique
    // origin and runs none of its scripts.
    HTTPHeaderDictionary httpHeaders() override {
        HTTPHeaderDictionary headers = HTTPFileResponse::httpHeaders();
        headers["Content-Security-Policy"] = "sandbox";
        return headers;
    }
};

// A page of the server itself, with its status.
class PageResponse : public HTTPDataResponse {
public:
    // The page is turned into bytes once, here; status_ is what statusCode reports.
    PageResponse(const std::string& page, int status) : HTTPDataResponse(platform::toData(page)), status_(status) {}
    HTTPHeaderDictionary httpHeaders() override {
        // Every server page is HTML in UTF-8 and may not be framed by another page.
        return {{"Content-Type", "text/html; charset=UTF-8"}, {"X-Frame-Options", "DENY"}};
    }
    int statusCode() override { return status_; }

private:
    int status_;
};

// One path segment of a link: everything but the unreserved characters
// escaped, so that the link needs no HTML escaping either.
std::string linkSegment(std::string_view name) { return platform::percentEncode(name, platform::kUnreservedSet); }

// "2013-04-05 10:11:12 +0000"
void appendDate(std::string& out, const timespec& when) {
    std::tm tm{};
    const time_t seconds = when.tv_sec;
    // gmtime_r breaks the time down in UTC, which is what makes the fixed "+0000" suffix true;
    // tm_year counts from 1900 and tm_mon from 0, hence the additions.
    gmtime_r(&seconds, &tm);
    fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02} {:02}:{:02}:{:02} +0000", tm.tm_year + 1900, tm.tm_mon + 1,
                   tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// What a failed open answers: 503 when the server ran short of descriptors
// or memory (the request may well be fine), else nothing (404).
std::shared_ptr<HTTPResponse> failureResponse(int error) {
    if (DocumentFolder::isResourceShortage(error)) {
        platform::log("HTTP Server: Error 503 - cannot open: {}", std::strerror(error));
        return HTTPStatusResponse::serviceUnavailable();
    }
    return nullptr;
}

// A new file for an upload in the folder, made exclusively under a random
// name that starts with the upload prefix; its name is returned through
// `name`. -1 (errno set) when none could be made.
int createUploadFile(int folder, std::string& name) {
    // sizeof counts the terminating NUL, so the draw below uses sizeof - 1 and only the 62 letters
    // and digits are ever picked.
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Only a name clash (EEXIST) is retried, at most 100 times; any other failure of openat
    // returns at once with its errno.
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = std::string(DocumentFolder::kUploadPrefix);
        for (int i = 0; i < 12; ++i) name += kLetters[platform::Random::uniform(sizeof kLetters - 1)];
        // O_EXCL fails rather than reuse an existing file, O_NOFOLLOW refuses a symbolic link at
        // that name, and mode 0600 keeps the file private while it is written.
        const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    // All 100 names clashed.
    errno = EEXIST;
    return -1;
}

// "http://host:port" of an Origin header against the request's Host, the
// default port written or not.
bool isSameHost(std::string_view origin, std::optional<std::string> host) {
    if (!host) return false;
    auto normalise = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (text.ends_with(":80")) text.resize(text.size() - 3);
        return text;
    };
    std::string o = normalise(std::string(platform::trimASCIIWhitespace(origin)));
    // Only a plain http origin can match; an https origin or "null" never counts as this host.
    if (!o.starts_with("http://")) return false;
    o.erase(0, 7);
    return !o.empty() && o == normalise(std::string(platform::trimASCIIWhitespace(*host)));
}

}  // namespace

// The state of one request body: the folder it is for, the form's reader,
// and the file that takes the data of its file part.
struct MyHTTPConnection::Upload : MultipartReader::Delegate {
    // Set by prepareForBodyWithSize; partBegins uses it only to log the target path.
    MyHTTPConnection* owner = nullptr;
    // Set when the Origin header names another host; processDataChunk then drops the body and
    // finishUpload answers 403.
    bool refusedOrigin = false;
    std::optional<DocumentFolder::Item> folder;  // when the path names a folder
    int openError = 0;                           // why it does not
    // The folder is the document root, where the database file names are refused as upload names
    // too.
    bool inRoot = false;
    std::optional<MultipartReader> reader;       // none: no multipart body
    // Parts that name a file; a second one is refused, and none by the end is refused too.
    int fileParts = 0;
    // A refusal decided while reading (status and the page's message).
    int refusal = 0;
    std::string refusalMessage;
    std::optional<std::string> fileName;
    // Set by partEnds when the file part's data ended with a delimiter while its file was still
    // open; finishUpload stores the file only then.
    bool fileComplete = false;
    // The temporary file, -1 when none is open; while it is open it must still be either renamed
    // into place or unlinked.
    int fd = -1;
    std::string tempName;  // in the folder
    // Bytes written to the temporary file so far.
    std::uint64_t written = 0;
    std::uint64_t handedToDisk = 0;  // bytes whose write-out was started
    // A failed write is only remembered here; finishUpload turns it into a 500 once the form is
    // over.
    bool writeFailed = false;
    int writeErrno = 0;

    // Destroying the upload, as a disconnect or a new request does, unlinks a file that was not
    // stored.
    ~Upload() override { discard(); }
    // Closes and unlinks the temporary file if one is open; folder is set whenever fd is, since a
    // file is only made by partBegins, which runs only after the folder was opened. Setting fd to
    // -1 makes a second call do nothing.
    void discard() {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
            ::unlinkat(folder->fd.get(), tempName.c_str(), 0);
        }
    }
    // Only the first refusal is kept and logged; every refusal drops the temporary file at once,
    // so later data of a refused upload writes nothing.
    void refuse(int status, std::string message) {
        if (refusal != 0) return;
        refusal = status;
        refusalMessage = std::move(message);
        platform::log("HTTP Server: upload refused ({}): {}", status, refusalMessage);
        discard();
    }

    bool partBegins(const MultipartReader::Part& part) override;
    bool partData(const std::uint8_t* bytes, std::size_t count) override;
    void partEnds() override;
};

// ---------------------------------------------------------------------------
// Life

MyHTTPConnection::MyHTTPConnection(std::shared_ptr<AsyncSocket> socket, HTTPServer* server,
                                   std::shared_ptr<const Access> access)
    : HTTPConnection(std::move(socket), server), access_(std::move(access)) {}

// Defined here, where Upload is a complete type, so the unique_ptr holding it can delete it.
MyHTTPConnection::~MyHTTPConnection() = default;

void MyHTTPConnection::onSocketDidDisconnect(AsyncSocket& sock) {
    // A body cut short stores nothing: the temporary file goes.
    discardUpload();
    HTTPConnection::onSocketDidDisconnect(sock);
}

void MyHTTPConnection::discardUpload() { upload_.reset(); }

// Empty when there is no server, no document root, or the root has no file path.
fs::path MyHTTPConnection::rootPath() const {
    if (!server() || !server()->documentRoot()) return {};
    return server()->documentRoot()->filePath().value_or(fs::path());
}

// ---------------------------------------------------------------------------
// Hooks

bool MyHTTPConnection::supportsMethod(std::string_view method, std::string_view path) {
    // POST is taken on every path; other methods are left to the base class.
    return method == "POST" || HTTPConnection::supportsMethod(method, path);
}

// A password is asked for only when an access with a non-empty password was given; the path plays
// no part.
bool MyHTTPConnection::isPasswordProtected(std::string_view) { return access_ && !access_->password.empty(); }

std::string MyHTTPConnection::realm() { return access_ ? access_->realm : HTTPConnection::realm(); }

// Only the configured user gets the password; any other name, or an access without a password,
// gets none.
std::optional<std::string> MyHTTPConnection::passwordForUser(std::string_view username) {
    if (!access_ || access_->password.empty() || username != access_->user) return std::nullopt;
    return access_->password;
}

// Each call replaces the upload state with a fresh one, and any path and length are accepted.
bool MyHTTPConnection::supportsPOST(std::string_view, std::uint64_t) {
    upload_ = std::make_unique<Upload>();
    return true;
}

// Every folder may be listed.
bool MyHTTPConnection::isBrowseable(const fs::path&) const { return true; }

// The same path as requestedPath, logged.
fs::path MyHTTPConnection::currentPath() const {
    const fs::path path = requestedPath();
    platform::log("currentPath={}", path.string());
    return path;
}

// The root joined with the resolved segments; just the root while no target has been resolved.
fs::path MyHTTPConnection::requestedPath() const {
    fs::path path = rootPath();
    if (current_)
        for (const auto& segment : current_->segments) path /= segment;
    return path;
}

// Runs before the body is read and decides whether it is read and where it goes. Each early return
// leaves reader unset, so processDataChunk drops the body, and finishUpload answers from the flags
// set here. The origin check comes first, so a form from another site is refused before any path
// is opened.
void MyHTTPConnection::prepareForBodyWithSize(std::uint64_t contentLength) {
    const std::string& target = requestTarget();
    // Falls back to the raw target when it does not percent-decode.
    currentRelativePath_ = platform::percentDecode(target).value_or(target);
    supportsPOST(target, contentLength);
    // supportsPOST makes the Upload without an owner, so it is set here.
    upload_->owner = this;

    if (const auto origin = request().headerField("Origin"); origin && !isSameHost(*origin, requestHost())) {
        platform::log("HTTP Server: upload refused: Origin {} is not this server", *origin);
        upload_->refusedOrigin = true;
        return;
    }
    current_ = resolve(target);
    // An unresolvable target leaves folder unset with openError 0.
    if (!current_) return;
    auto documents = DocumentFolder::open(rootPath());
    // A failure to open the root is passed on as the item's failure.
    auto item = documents ? documents->openItem(current_->segments) : std::unexpected(documents.error());
    if (!item) {
        upload_->openError = item.error();
        return;
    }
    // A target that exists but is no folder also leaves folder unset with openError 0.
    if (!item->isFolder()) return;
    upload_->inRoot = documents->isRoot(*item);
    upload_->folder = std::move(*item);
    currentPath();
    // Without a usable boundary the refusal is set before any data arrives; reader stays unset, so
    // the body is then ignored.
    if (const auto boundary = MultipartReader::boundaryOf(request().headerField("Content-Type").value_or("")))
        upload_->reader.emplace(*boundary, *upload_);
    else
        upload_->refuse(400, "The upload is no form (multipart/form-data with a boundary).");
}

// A chunk reaches the reader only while an upload into a folder is under way and the reader has
// not failed; after a failure later chunks are dropped.
void MyHTTPConnection::processDataChunk(const Data& chunk) {
    if (!upload_ || !upload_->reader || upload_->refusedOrigin || !upload_->folder) return;
    Upload& u = *upload_;
    if (u.reader->error() != MultipartReader::Error::None) return;
    // Stopped comes from partData failing a write, which finishUpload reports as 500, so it is not
    // taken for a malformed form.
    if (!u.reader->feed(chunk) && u.reader->error() != MultipartReader::Error::Stopped)
        u.refuse(400, "The upload is not a well-formed form.");
}

// A part of the form begins: a file part (one whose disposition names a
// file) gets a temporary file in the folder; other fields are skipped.
bool MyHTTPConnection::Upload::partBegins(const MultipartReader::Part& part) {
    const std::string disposition = part.field("Content-Disposition").value_or("");
    platform::log("postInfo={}", disposition);
    // A part without "; filename=" is a plain field whose data is skipped; once the upload is
    // refused, later file parts are skipped without being counted.
    if (disposition.find("; filename=") == std::string::npos || refusal != 0) return false;
    if (++fileParts > 1) {
        refuse(400, "Only one file can be uploaded at a time.");
        return false;
    }
    // An empty quoted name, as a form sends when no file was picked, gives none.
    fileName = fileNameOfDisposition(disposition);
    if (!fileName) {
        refuse(400, "No file was chosen.");
        return false;
    }
    if (!platform::isValidUTF8(*fileName)) {
        refuse(400, "The file's name is not UTF-8 text.");
        return false;
    }
    if (isRefusedUploadName(*fileName, inRoot)) {
        refuse(403, fmt::format("The name \"{}\" cannot be used for an upload here.", *fileName));
        return false;
    }
    platform::log("filename={}", (owner->requestedPath() / *fileName).string());
    // The temporary name starts with the upload prefix, so the listing hides it and no upload may
    // take that name.
    const int created = createUploadFile(folder->fd.get(), tempName);
    if (created < 0) {
        // errno is saved before refuse, whose logging and unlinking may change it.
        const int error = errno;
        refuse(DocumentFolder::isResourceShortage(error) ? 503 : 500,
               fmt::format("\"{}\" could not be stored: {}.", *fileName, std::strerror(error)));
        return false;
    }
    ::fchmod(created, 0644);
    fd = created;
    // True asks the reader to hand this part's data on.
    return true;
}

// Writes every byte, retrying short writes and EINTR; a write that answers 0 is reported as EIO.
// False makes the reader stop.
bool MyHTTPConnection::Upload::partData(const std::uint8_t* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            writeFailed = true;
            writeErrno = n < 0 ? errno : EIO;
            platform::log("HTTP Server: writing the upload failed: {}", std::strerror(writeErrno));
            return false;
        }
        done += static_cast<std::size_t>(n);
        written += static_cast<std::uint64_t>(n);
    }
    // With a step of 8 MiB, once 8388608 bytes were written since the last call, the write-out of
    // just those bytes is started.
    if (written - handedToDisk >= kWritebackStep) {
        // Starts the write-out without waiting for it.
        ::sync_file_range(fd, static_cast<off_t>(handedToDisk), static_cast<off_t>(written - handedToDisk),
                          SYNC_FILE_RANGE_WRITE);
        handedToDisk = written;
    }
    return true;
}

void MyHTTPConnection::Upload::partEnds() {
    // Called for each part that began, skipped fields included; fd is open only for the file part
    // that was not refused, so only it is marked complete.
    if (fd >= 0) fileComplete = true;
}

// A POST finishes the upload; any other method resolves and opens the target and serves a file, a
// folder's index.html or a listing. A nullptr answer means nothing is found, as from
// failureResponse.
std::shared_ptr<HTTPResponse> MyHTTPConnection::httpResponseForMethod(std::string_view method, std::string_view path) {
    platform::log("httpResponseForURI: method:{} path:{}", method, path);
    currentRelativePath_ = platform::percentDecode(path).value_or(std::string(path));
    // The request's header, one log line for each of its lines.
    platform::log("=== Request ====================");
    const std::string request = loggableRequest();
    // Splits at CR LF, end + 2 steps past it, and empty lines are not logged; without a CR LF, end
    // is the size and the loop stops after one line.
    for (std::size_t at = 0, end; at < request.size(); at = end + 2) {
        end = std::min(request.find("\r\n", at), request.size());
        if (end > at) platform::log("{}", std::string_view(request).substr(at, end - at));
    }
    platform::log("================================");

    if (method == "POST") {
        platform::log("processing post data: {}", requestContentLength());
        // An empty body is a form that never came.
        if (!upload_) prepareForBodyWithSize(0);
        auto response = finishUpload();
        upload_.reset();
        setRequestContentLength(0);
        return response;
    }

    // A target that leaves the root, or holds an encoded slash or NUL, does not resolve.
    current_ = resolve(path);
    if (!current_) return nullptr;
    auto documents = DocumentFolder::open(rootPath());
    if (!documents) return failureResponse(documents.error());
    auto item = documents->openItem(current_->segments);
    if (!item) return failureResponse(item.error());
    if (item->isRegularFile())
        return std::make_shared<DocumentFileResponse>(requestedPath(), item->fd.release());
    if (!item->isFolder()) return nullptr;
    // A folder below the root asked for with a trailing "/" shows its
    // index.html, when it has one.
    if (current_->trailingSlash && !current_->segments.empty()) {
        std::vector<std::string> indexSegments = current_->segments;
        indexSegments.emplace_back("index.html");
        // A missing index falls through to the listing; only a shortage of resources is answered
        // with 503.
        if (auto index = documents->openItem(indexSegments); index && index->isRegularFile())
            return std::make_shared<DocumentFileResponse>(requestedPath() / "index.html", index->fd.release());
        else if (!index && DocumentFolder::isResourceShortage(index.error()))
            return failureResponse(index.error());
    }
    // isBrowseable is true for every folder, so a folder is always listed here.
    if (!isBrowseable(currentPath())) return nullptr;
    return listingResponse(item->fd.get(), 200, {});
}

// The checks run in a fixed order (origin, folder, write failure, unfinished form, no file part)
// and the first refusal wins, answered as the folder's listing with its status. Otherwise the
// temporary file is renamed to the chosen name.
std::shared_ptr<HTTPResponse> MyHTTPConnection::finishUpload() {
    if (!upload_) return nullptr;
    Upload& u = *upload_;
    if (u.refusedOrigin) {
        return std::make_shared<PageResponse>(
            "<html><body><p>Uploads are taken only from this server's own page.</p></body></html>", 403);
    }
    // No folder: a shortage gives 503, anything else nullptr.
    if (!u.folder) return failureResponse(u.openError);
    // What the form held, once it is known to be whole.
    if (u.refusal == 0 && u.writeFailed)
        u.refuse(500, fmt::format("\"{}\" could not be stored: {}.", u.fileName.value_or(""), std::strerror(u.writeErrno)));
    if (u.refusal == 0 && u.reader && !u.reader->isComplete()) u.refuse(400, "The upload ended before the form did.");
    if (u.refusal == 0 && u.fileParts == 0) u.refuse(400, "The form held no file.");
    if (u.refusal != 0) {
        u.discard();
        return listingResponse(u.folder->fd.get(), u.refusal, u.refusalMessage);
    }

    std::string message;
    int status = 200;
    const fs::path target = requestedPath() / *u.fileName;
    platform::log("data: {}", (requestedPath() / u.tempName).string());
    const int folder = u.folder->fd.get();
    // renameat replaces a file of the same name in one step; a folder at that name makes it fail.
    // A file part whose data never ended counts as EIO.
    if (!u.fileComplete || ::renameat(folder, u.tempName.c_str(), folder, u.fileName->c_str()) != 0) {
        const int err = u.fileComplete ? errno : EIO;
        // A name taken by a folder is a conflict (409); any other failure is 500.
        status = err == EISDIR || err == ENOTEMPTY || err == EEXIST ? 409 : 500;
        message = fmt::format("\"{}\" could not be stored: {}.", *u.fileName, std::strerror(err));
        platform::log("HTTP Server: storing the upload {} failed: {}", target.string(), std::strerror(err));
        u.discard();
    } else {
        ::close(u.fd);
        u.fd = -1;
        platform::log("NewFileUploaded");
        platform::NotificationCenter::defaultCenter().post(std::string(NewFileUploadedNotification));
    }
    return listingResponse(folder, status, message);
}

// ---------------------------------------------------------------------------
// Paths

std::optional<MyHTTPConnection::Resolved> MyHTTPConnection::resolve(std::string_view target) {
    // The target must start with "/", query and fragment are cut off, and each segment is
    // percent-decoded as UTF-8. For example, "/a/./b/../c%20d/?x" gives ["a", "c d"] with a
    // trailing slash.
    if (target.empty() || target.front() != '/') return std::nullopt;
    target = target.substr(0, target.find_first_of("?#"));

    Resolved out;
    // The target is not empty here, since it starts with "/".
    out.trailingSlash = target.back() == '/';
    std::size_t pos = 1;
    // "<=" lets an empty last segment after a trailing "/" be read; the loop ends once pos passes
    // the end.
    while (pos <= target.size()) {
        const std::size_t slash = std::min(target.find('/', pos), target.size());
        const std::string_view raw = target.substr(pos, slash - pos);
        pos = slash + 1;
        auto decoded = platform::percentDecode(raw, {.requireUTF8 = true});
        if (!decoded) return std::nullopt;
        const std::string& segment = *decoded;
        // A decoded "%2F" or "%00" would join or cut names, so it refuses the whole target.
        if (segment.find('\0') != std::string::npos || segment.find('/') != std::string::npos) return std::nullopt;
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") {
            // A ".." above the root refuses the target rather than staying at the root.
            if (out.segments.empty()) return std::nullopt;
            out.segments.pop_back();
            continue;
        }
        out.segments.push_back(segment);
    }
    return out;
}

// Takes the last "; filename=", then its quoted text (the rest of the line when the quote never
// closes) and keeps what follows its last backslash or slash. For example,
// filename="C:\docs\a.txt" gives "a.txt"; an unquoted name gives none.
std::optional<std::string> MyHTTPConnection::fileNameOfDisposition(std::string_view line) {
    constexpr std::string_view kKey = "; filename=";
    const std::size_t at = line.rfind(kKey);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view rest = line.substr(at + kKey.size());
    // The second piece when split at double quotes: the quoted text.
    const std::size_t open = rest.find('"');
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t close = rest.find('"', open + 1);
    std::string_view name = rest.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1);
    if (const std::size_t backslash = name.rfind('\\'); backslash != std::string_view::npos) name.remove_prefix(backslash + 1);
    if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

// Refuses names that are no single entry and names with the upload prefix, so a temporary file
// cannot be replaced; in the root the database and its side files are refused too.
bool MyHTTPConnection::isRefusedUploadName(std::string_view name, bool inRoot) {
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos ||
        name.find('/') != std::string_view::npos || DocumentFolder::isUploadName(name))
        return true;
    if (!inRoot) return false;
    for (std::string_view store : {"Download.sqlite", "Download.sqlite-wal", "Download.sqlite-shm", "Download.sqlite-journal"})
        if (name == store) return true;
    return false;
}

// ---------------------------------------------------------------------------
// The listing page

std::shared_ptr<HTTPResponse> MyHTTPConnection::listingResponse(int folder, int status, std::string_view message) {
    // Without a resolved target, the root's links.
    const std::vector<std::string> segments = current_ ? current_->segments : std::vector<std::string>{};
    return std::make_shared<PageResponse>(listingPage(folder, segments, message), status);
}

std::string MyHTTPConnection::createBrowseableIndex(const fs::path& folder) {
    // Links are made from the folder's place below the root.
    std::vector<std::string> segments;
    // The folder's place below the root: the root itself gives ".", a folder outside it starts
    // with "..", and a path with no relation to the root gives an empty path.
    const fs::path relative = folder.lexically_normal().lexically_relative(rootPath().lexically_normal());
    for (const auto& part : relative)
        if (!part.empty() && part != ".") segments.push_back(part.string());
    auto documents = DocumentFolder::open(rootPath());
    auto item = documents ? documents->openItem(segments) : std::unexpected(documents.error());
    // An unopenable folder or one outside the root gets a page with no entries and the root's
    // links.
    if (!item || !item->isFolder() || relative.empty() || *relative.begin() == "..") return listingPage(-1, {}, {});
    return listingPage(item->fd.get(), segments, {});
}

std::string MyHTTPConnection::listingPage(int folder, const std::vector<std::string>& segments, std::string_view message) {
    // The server's name is escaped once for both the title and the heading.
    const std::string name = platform::escapedForHTML(server() ? server()->name() : std::string());
    // Absolute links, so that they work whether the page's own URL ends in
    // "/" or not.
    std::string base = "/";
    // For segments ["a b", "c"] base is "/a%20b/c/" and parent "/a%20b/"; at the root both are
    // "/".
    for (const auto& s : segments) base += linkSegment(s) + "/";
    std::string parent = "/";
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) parent += linkSegment(segments[i]) + "/";

    std::string page;
    page.reserve(4096);
    page += "<html><head>";
    page += "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">";
    fmt::format_to(std::back_inserter(page), "<title>Files from {}</title>", name);
    page += "<style>html {background-color:#eeeeee} body { background-color:#FFFFFF; "
            "font-family:Tahoma,Arial,Helvetica,sans-serif; font-size:18x; margin-left:15%; margin-right:15%; "
            "border:3px groove #006600; padding:15px; } </style>";
    page += "</head><body>";
    fmt::format_to(std::back_inserter(page), "<h1>Files from {}</h1>", name);
    page += "<bq>The following files are hosted live from Quarlo's Document folder.</bq>";
    if (!message.empty()) fmt::format_to(std::back_inserter(page), "<p><strong>{}</strong></p>", platform::escapedForHTML(message));
    page += "<p>";
    fmt::format_to(std::back_inserter(page), "<a href=\"{}\">..</a><br />\n", parent);

    // Read through a descriptor of its own: the folder's stays at its start.
    const int listed = folder >= 0 ? ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (DIR* dir = listed >= 0 ? ::fdopendir(listed) : nullptr) {
        const int dirFd = ::dirfd(dir);
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view entryName = entry->d_name;
            // Temporary upload files are never listed.
            if (entryName == "." || entryName == ".." || DocumentFolder::isUploadName(entryName)) continue;
            struct stat st {};
            // Links are described by themselves, not their targets; an entry that is gone by now
            // is skipped.
            if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            const bool isFolder = S_ISDIR(st.st_mode);
            // 0.0009765625 is 1/1024, so 1536 bytes show as 1.5 Kb.
            const float kilobytes = static_cast<float>(st.st_size) * 0.0009765625f;
            fmt::format_to(std::back_inserter(page), "<a href=\"{}{}{}\">{}{}</a>\t\t({:8.1f} Kb, ", base,
                           linkSegment(entryName), isFolder ? "/" : "", platform::escapedForHTML(entryName), isFolder ? "/" : "",
                           static_cast<double>(kilobytes));
            appendDate(page, st.st_mtim);
            page += ")<br />\n";
        }
        ::closedir(dir);
    }
    else if (listed >= 0) ::close(listed);
    page += "</p>";
    if (supportsPOST(requestedPath().string(), 0)) {
        // An empty action posts the form back to the page's own URL, the folder shown.
        page += "<form action=\"\" method=\"post\" enctype=\"multipart/form-data\" name=\"form1\" id=\"form1\">";
        page += "<label>upload file";
        page += "<input type=\"file\" name=\"file\" id=\"file\" />";
        page += "</label>";
        page += "<label>";
        page += "<input type=\"submit\" name=\"button\" id=\"button\" value=\"Submit\" />";
        page += "</label>";
        page += "</form>";
    }
    page += "</body></html>";
    return page;
}
