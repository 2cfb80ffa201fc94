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
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/PercentEncoding.h"
#include "platform/Random.h"
#include "platform/Text.h"

using platform::Data;
namespace fs = std::filesystem;

namespace {

// The part header of an upload may take at most this much before its empty
// line; a longer one stores nothing.
constexpr std::size_t kMaxPartHeader = 16 * 1024;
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
    HTTPHeaderDictionary httpHeaders() override { return {{"Content-Security-Policy", "sandbox"}}; }
};

// A page of the server itself, with its status.
class PageResponse : public HTTPDataResponse {
public:
    PageResponse(const std::string& page, int status) : HTTPDataResponse(platform::toData(page)), status_(status) {}
    HTTPHeaderDictionary httpHeaders() override { return {{"X-Frame-Options", "DENY"}}; }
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
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = std::string(DocumentFolder::kUploadPrefix);
        for (int i = 0; i < 12; ++i) name += kLetters[platform::Random::uniform(sizeof kLetters - 1)];
        const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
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
    if (!o.starts_with("http://")) return false;
    o.erase(0, 7);
    return !o.empty() && o == normalise(std::string(platform::trimASCIIWhitespace(*host)));
}

}  // namespace

// The state of one request body: the part header's lines (the first the
// boundary line, the second the Content-Disposition line), then the file
// that takes the part's data.
struct MyHTTPConnection::Upload {
    std::vector<Data> multipartData;  // the part header's lines, without CR LF
    Data headerBytes;                 // header bytes not yet split into lines
    bool postHeaderOK = false;
    std::size_t dataStartIndex = 0;

    bool refusedOrigin = false;
    bool headerTooLong = false;
    std::optional<DocumentFolder::Item> folder;  // when the path names a folder
    int openError = 0;                           // why it does not
    bool inRoot = false;
    std::optional<std::string> fileName;
    bool refusedName = false;
    int fd = -1;
    std::string tempName;  // in the folder
    std::optional<DelimiterSearch> search;  // where the file's data ends
    std::uint64_t written = 0;
    std::uint64_t handedToDisk = 0;  // bytes whose write-out was started
    bool writeFailed = false;
    int writeErrno = 0;

    ~Upload() { discard(); }
    void discard() {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
            ::unlinkat(folder->fd.get(), tempName.c_str(), 0);
        }
    }
};

// ---------------------------------------------------------------------------
// Life

MyHTTPConnection::MyHTTPConnection(std::shared_ptr<AsyncSocket> socket, HTTPServer* server,
                                   std::shared_ptr<const Access> access)
    : HTTPConnection(std::move(socket), server), access_(std::move(access)) {}

MyHTTPConnection::~MyHTTPConnection() = default;

void MyHTTPConnection::onSocketDidDisconnect(AsyncSocket& sock) {
    // A body cut short stores nothing: the temporary file goes.
    discardUpload();
    HTTPConnection::onSocketDidDisconnect(sock);
}

void MyHTTPConnection::discardUpload() { upload_.reset(); }

fs::path MyHTTPConnection::rootPath() const {
    if (!server() || !server()->documentRoot()) return {};
    return server()->documentRoot()->filePath().value_or(fs::path());
}

// ---------------------------------------------------------------------------
// Hooks

bool MyHTTPConnection::supportsMethod(std::string_view method, std::string_view path) {
    return method == "POST" || HTTPConnection::supportsMethod(method, path);
}

bool MyHTTPConnection::isPasswordProtected(std::string_view) { return access_ && !access_->password.empty(); }

std::string MyHTTPConnection::realm() { return access_ ? access_->realm : HTTPConnection::realm(); }

std::optional<std::string> MyHTTPConnection::passwordForUser(std::string_view username) {
    if (!access_ || access_->password.empty() || username != access_->user) return std::nullopt;
    return access_->password;
}

bool MyHTTPConnection::supportsPOST(std::string_view, std::uint64_t) {
    upload_ = std::make_unique<Upload>();
    return true;
}

bool MyHTTPConnection::isBrowseable(const fs::path&) const { return true; }

fs::path MyHTTPConnection::currentPath() const {
    const fs::path path = requestedPath();
    platform::log("currentPath={}", path.string());
    return path;
}

fs::path MyHTTPConnection::requestedPath() const {
    fs::path path = rootPath();
    if (current_)
        for (const auto& segment : current_->segments) path /= segment;
    return path;
}

void MyHTTPConnection::prepareForBodyWithSize(std::uint64_t contentLength) {
    const std::string& target = request().requestURL();
    currentRelativePath_ = platform::percentDecode(target).value_or(target);
    supportsPOST(target, contentLength);

    if (const auto origin = request().headerField("Origin"); origin && !isSameHost(*origin, request().headerField("Host"))) {
        platform::log("HTTP Server: upload refused: Origin {} is not this server", *origin);
        upload_->refusedOrigin = true;
        return;
    }
    current_ = resolve(target);
    if (!current_) return;
    auto documents = DocumentFolder::open(rootPath());
    auto item = documents ? documents->openItem(current_->segments) : std::unexpected(documents.error());
    if (!item) {
        upload_->openError = item.error();
        return;
    }
    if (!item->isFolder()) return;
    upload_->inRoot = documents->isRoot(*item);
    upload_->folder = std::move(*item);
    currentPath();
}

void MyHTTPConnection::processDataChunk(const Data& chunk) {
    if (!upload_ || upload_->refusedOrigin || !upload_->folder) return;
    Upload& u = *upload_;
    if (!u.postHeaderOK) {
        parsePartHeader(chunk);
        return;
    }
    if (u.fd < 0 || u.writeFailed) return;
    // Only the data before the delimiter goes to the file; what follows it
    // (the closing delimiter, the form's other parts) is dropped as it comes.
    const std::size_t keep = u.search->feed(chunk.data(), chunk.size());
    std::size_t done = 0;
    while (done < keep) {
        const ssize_t n = ::write(u.fd, chunk.data() + done, keep - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            u.writeFailed = true;
            u.writeErrno = n < 0 ? errno : EIO;
            platform::log("HTTP Server: writing the upload failed: {}", std::strerror(u.writeErrno));
            return;
        }
        done += static_cast<std::size_t>(n);
        u.written += static_cast<std::uint64_t>(n);
    }
    if (u.written - u.handedToDisk >= kWritebackStep) {
        // Starts the write-out without waiting for it.
        ::sync_file_range(u.fd, static_cast<off_t>(u.handedToDisk), static_cast<off_t>(u.written - u.handedToDisk),
                          SYNC_FILE_RANGE_WRITE);
        u.handedToDisk = u.written;
    }
}

// Splits the start of the body into the part header's lines. Empty lines
// before the first (a preamble's line ends) are skipped; the empty line
// after them ends the header, and what follows is the file's first data. A
// header split across chunks is gathered until its end.
void MyHTTPConnection::parsePartHeader(const Data& chunk) {
    Upload& u = *upload_;
    if (u.headerTooLong) return;
    u.headerBytes.insert(u.headerBytes.end(), chunk.begin(), chunk.end());
    const Data& buffer = u.headerBytes;
    std::size_t start = u.dataStartIndex;
    for (std::size_t i = start; i + 1 < buffer.size(); ++i) {
        if (buffer[i] != '\r' || buffer[i + 1] != '\n') continue;
        const std::size_t lineStart = start;
        start = i + 2;
        if (i > lineStart) {
            u.multipartData.emplace_back(buffer.begin() + static_cast<std::ptrdiff_t>(lineStart),
                                         buffer.begin() + static_cast<std::ptrdiff_t>(i));
        } else if (!u.multipartData.empty()) {
            u.postHeaderOK = true;
            u.dataStartIndex = start;
            openUploadFile(start, buffer);
            Data().swap(u.headerBytes);
            return;
        }
        ++i;
    }
    u.dataStartIndex = start;
    if (u.headerBytes.size() > kMaxPartHeader) {
        platform::log("HTTP Server: upload refused: the part header is longer than {} bytes", kMaxPartHeader);
        u.headerTooLong = true;
        u.multipartData.clear();
        Data().swap(u.headerBytes);
    }
}

void MyHTTPConnection::openUploadFile(std::size_t dataStart, const Data& buffer) {
    Upload& u = *upload_;
    if (u.multipartData.size() < 2) return;
    const std::string postInfo = platform::toString(u.multipartData[1]);
    platform::log("postInfo={}", postInfo);
    u.fileName = fileNameOfDisposition(postInfo);
    if (!u.fileName) return;
    if (isRefusedUploadName(*u.fileName, u.inRoot)) {
        platform::log("HTTP Server: upload refused: the name {} cannot be used", *u.fileName);
        u.refusedName = true;
        return;
    }
    platform::log("filename={}", (requestedPath() / *u.fileName).string());

    const int fd = createUploadFile(u.folder->fd.get(), u.tempName);
    if (fd < 0) {
        u.writeFailed = true;
        u.writeErrno = errno;
        platform::log("HTTP Server: cannot create the upload file in {}: {}", requestedPath().string(), std::strerror(errno));
        return;
    }
    ::fchmod(fd, 0644);
    u.fd = fd;
    Data delimiter = platform::toData("\r\n");
    delimiter.insert(delimiter.end(), u.multipartData[0].begin(), u.multipartData[0].end());
    u.search.emplace(std::move(delimiter));
    const Data rest(buffer.begin() + static_cast<std::ptrdiff_t>(dataStart), buffer.end());
    processDataChunk(rest);
}

std::shared_ptr<HTTPResponse> MyHTTPConnection::httpResponseForMethod(std::string_view method, std::string_view path) {
    platform::log("httpResponseForURI: method:{} path:{}", method, path);
    currentRelativePath_ = platform::percentDecode(path).value_or(std::string(path));
    platform::log("\n=== Request ====================\n{}\n================================", loggableRequest());

    if (requestContentLength() != 0) {
        platform::log("processing post data: {}", requestContentLength());
        auto response = finishUpload();
        upload_.reset();
        setRequestContentLength(0);
        return response;
    }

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
        if (auto index = documents->openItem(indexSegments); index && index->isRegularFile())
            return std::make_shared<DocumentFileResponse>(requestedPath() / "index.html", index->fd.release());
        else if (!index && DocumentFolder::isResourceShortage(index.error()))
            return failureResponse(index.error());
    }
    if (!isBrowseable(currentPath())) return nullptr;
    return listingResponse(item->fd.get(), 200, {});
}

std::shared_ptr<HTTPResponse> MyHTTPConnection::finishUpload() {
    if (!upload_) return nullptr;
    Upload& u = *upload_;
    if (u.refusedOrigin) {
        return std::make_shared<PageResponse>(
            "<html><body><p>Uploads are taken only from this server's own page.</p></body></html>", 403);
    }
    if (!u.folder) return failureResponse(u.openError);
    if (u.multipartData.size() < 2) {
        u.discard();
        return nullptr;
    }
    std::string message;
    int status = 200;
    if (!u.fileName) {
        // The form sent without a file: nothing to store.
    } else if (u.refusedName) {
        status = 403;
        message = fmt::format("The name \"{}\" cannot be used for an upload here.", *u.fileName);
    } else if (u.fd < 0 || u.writeFailed) {
        status = 500;
        message = fmt::format("\"{}\" could not be stored: {}.", *u.fileName, std::strerror(u.writeErrno ? u.writeErrno : EIO));
    } else {
        const fs::path target = requestedPath() / *u.fileName;
        platform::log("data: {}", (requestedPath() / u.tempName).string());
        const int folder = u.folder->fd.get();
        int err = 0;
        // A delimiter that began in an earlier chunk: its first bytes went
        // to the file before it could be recognised.
        if (const std::uint64_t overhang = u.search->overhang();
            overhang > 0 && ::ftruncate(u.fd, static_cast<off_t>(u.written - overhang)) != 0)
            err = errno;
        else if (::renameat(folder, u.tempName.c_str(), folder, u.fileName->c_str()) != 0) err = errno;
        if (err != 0) {
            status = err == EISDIR || err == ENOTEMPTY || err == EEXIST ? 409 : 500;
            message = fmt::format("\"{}\" could not be stored: {}.", *u.fileName, std::strerror(err));
            platform::log("HTTP Server: storing the upload {} failed: {}", target.string(), std::strerror(err));
        } else {
            ::close(u.fd);
            u.fd = -1;
            platform::log("NewFileUploaded");
            platform::NotificationCenter::defaultCenter().post(std::string(NewFileUploadedNotification));
        }
    }
    u.discard();
    for (std::size_t i = 1; i < u.multipartData.size(); ++i) platform::log("{}", platform::toString(u.multipartData[i]));
    return listingResponse(u.folder->fd.get(), status, message);
}

// ---------------------------------------------------------------------------
// Paths

std::optional<MyHTTPConnection::Resolved> MyHTTPConnection::resolve(std::string_view target) {
    if (target.empty() || target.front() != '/') return std::nullopt;
    target = target.substr(0, target.find_first_of("?#"));

    Resolved out;
    out.trailingSlash = target.back() == '/';
    std::size_t pos = 1;
    while (pos <= target.size()) {
        const std::size_t slash = std::min(target.find('/', pos), target.size());
        const std::string_view raw = target.substr(pos, slash - pos);
        pos = slash + 1;
        auto decoded = platform::percentDecode(raw, {.requireUTF8 = true});
        if (!decoded) return std::nullopt;
        const std::string& segment = *decoded;
        if (segment.find('\0') != std::string::npos || segment.find('/') != std::string::npos) return std::nullopt;
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") {
            if (out.segments.empty()) return std::nullopt;
            out.segments.pop_back();
            continue;
        }
        out.segments.push_back(segment);
    }
    return out;
}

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

bool MyHTTPConnection::isRefusedUploadName(std::string_view name, bool inRoot) {
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos ||
        name.find('/') != std::string_view::npos || DocumentFolder::isUploadName(name))
        return true;
    if (!inRoot) return false;
    for (std::string_view store : {"Download.sqlite", "Download.sqlite-wal", "Download.sqlite-shm", "Download.sqlite-journal"})
        if (name == store) return true;
    return false;
}

std::size_t MyHTTPConnection::DelimiterSearch::feed(const std::uint8_t* bytes, std::size_t count) {
    const std::uint64_t before = fed_;
    fed_ += count;
    if (end_ || delimiter_.empty()) {
        const std::size_t give = end_ ? 0 : count;
        given_ += give;
        return give;
    }
    const std::size_t length = delimiter_.size();
    // A delimiter that starts in the bytes kept from before this chunk and
    // ends in it.
    if (!tail_.empty()) {
        Data junction = tail_;
        junction.insert(junction.end(), bytes, bytes + std::min(count, length - 1));
        if (const void* hit = ::memmem(junction.data(), junction.size(), delimiter_.data(), length)) {
            const auto at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - junction.data());
            if (at < tail_.size()) end_ = before - tail_.size() + at;
        }
    }
    if (!end_) {
        if (const void* hit = ::memmem(bytes, count, delimiter_.data(), length))
            end_ = before + static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - bytes);
    }
    if (end_) {
        const std::size_t give = *end_ > before ? static_cast<std::size_t>(*end_ - before) : 0;
        given_ += give;
        Data().swap(tail_);
        return give;
    }
    // Keep the last length - 1 bytes seen for the next chunk.
    if (count >= length - 1) {
        tail_.assign(bytes + (count - (length - 1)), bytes + count);
    } else {
        tail_.insert(tail_.end(), bytes, bytes + count);
        if (tail_.size() > length - 1) tail_.erase(tail_.begin(), tail_.end() - static_cast<std::ptrdiff_t>(length - 1));
    }
    given_ += count;
    return count;
}

// ---------------------------------------------------------------------------
// The listing page

std::shared_ptr<HTTPResponse> MyHTTPConnection::listingResponse(int folder, int status, std::string_view message) {
    const std::vector<std::string> segments = current_ ? current_->segments : std::vector<std::string>{};
    return std::make_shared<PageResponse>(listingPage(folder, segments, message), status);
}

std::string MyHTTPConnection::createBrowseableIndex(const fs::path& folder) {
    // Links are made from the folder's place below the root.
    std::vector<std::string> segments;
    const fs::path relative = folder.lexically_normal().lexically_relative(rootPath().lexically_normal());
    for (const auto& part : relative)
        if (!part.empty() && part != ".") segments.push_back(part.string());
    auto documents = DocumentFolder::open(rootPath());
    auto item = documents ? documents->openItem(segments) : std::unexpected(documents.error());
    if (!item || !item->isFolder() || relative.empty() || *relative.begin() == "..") return listingPage(-1, {}, {});
    return listingPage(item->fd.get(), segments, {});
}

std::string MyHTTPConnection::listingPage(int folder, const std::vector<std::string>& segments, std::string_view message) {
    const std::string name = platform::escapedForHTML(server() ? server()->name() : std::string());
    // Absolute links, so that they work whether the page's own URL ends in
    // "/" or not.
    std::string base = "/";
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
            if (entryName == "." || entryName == ".." || DocumentFolder::isUploadName(entryName)) continue;
            struct stat st {};
            if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            const bool isFolder = S_ISDIR(st.st_mode);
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
