// The fetcher's opt-in request/response log (see GTMHTTPFetcher.h).
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>

#include "GTMHTTPFetcher.h"
#include "GTMReadMonitorInputStream.h"
#include "platform/ApplicationHome.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/PercentEncoding.h"
#include "platform/Text.h"
#include "platform/json/JSONSerialization.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Replaces each snipped secret; the text "_snip_" itself holds no "=", so snipSecretFields never
// matches it again.
constexpr std::string_view kSnip = "_snip_";
constexpr std::string_view kPageName = "aperçu_http_log.html";
constexpr std::string_view kRecordSeparator = "-----------------------------------------------------------\n";
// The run folder's name gets suffixes "_2" up to "_19" while the name is taken; if all are taken,
// "_19" is used anyway, and makeDirectoryUpToPath accepts it when it is already a directory.
constexpr int kMaxRunDirectorySuffix = 19;
// An end marker that no header value holds: snips run to the end.
constexpr std::string_view kToTheEnd = "\x01";

// The process-wide settings and the run's state, shared by the fetchers of
// every thread.
struct LogState {
    // Guards directory, processName, dateStamp, runDirectory, announced and serial; the two
    // atomics are read and set without it.
    std::mutex mutex;
    std::atomic<bool> enabled{false};
    std::atomic<bool> toFile{true};
    std::optional<fs::path> directory;
    std::optional<std::string> processName;
    std::optional<std::string> dateStamp;
    std::optional<fs::path> runDirectory;
    // Set by the first record written to a file in a run, so the "logging to" line is printed once
    // per run.
    bool announced = false;
    // The last record number handed out; records are numbered from 1, counting records made with
    // or without file output.
    int serial = 0;
};

// A function-local static, so it is built on first use and its construction is thread-safe.
LogState& state() {
    static LogState s;
    return s;
}

std::string esc(std::string_view text) { return escapedForHTML(text); }

std::string textOf(const Data& data) { return std::string(data.begin(), data.end()); }

// The characters that may come just before a field name; the value itself ends only at "&" or a
// line break, not at a blank or ";".
bool isFieldBoundary(char c) { return c == '&' || c == '?' || c == '\n' || c == '\r' || c == ' ' || c == ';'; }

// Every "name=value" in the text whose name is a secret field (tokens,
// secrets, passwords, codes, assertions, the SID/LSID/Auth keys of a
// client-login reply), the name standing at the start of the text or after
// "&", "?", a blank, ";" or a line break, gets its value, up to the next
// "&" or line break, replaced.
std::string snipSecretFields(std::string text) {
    // Worked example, if isSecretField accepts "token": in "x?token=abc&y=1" the first "=" walks
    // back to just after "?", the name "token" matches, the value runs to "&", and the text
    // becomes "x?token=_snip_&y=1"; "y" does not match, so it stays.
    std::size_t eq = 0;
    while ((eq = text.find('=', eq)) != std::string::npos) {
        std::size_t nameStart = eq;
        while (nameStart > 0 && !isFieldBoundary(text[nameStart - 1])) --nameStart;
        std::size_t valueStart = eq + 1;
        // An empty name ("=" at the start or right after a boundary) is skipped.
        if (nameStart < eq && isSecretField(std::string_view(text).substr(nameStart, eq - nameStart))) {
            std::size_t valueEnd = text.find_first_of("&\r\n", valueStart);
            if (valueEnd == std::string::npos) valueEnd = text.size();
            text.replace(valueStart, valueEnd - valueStart, kSnip);
            valueStart += kSnip.size();
        }
        // Searching again from past the value (or past the snip) keeps the loop moving forward and
        // keeps the snip from being scanned again.
        eq = valueStart;
    }
    return text;
}

// For example "Bearer abc" becomes "Bearer _snip_"; "Basic xyz" matches no form, is left unchanged
// by the chain and becomes "Basic _snip_"; a value with no blank becomes just "_snip_".
std::string snipAuthorization(const std::string& value) {
    // The documented forms first, then any other scheme: its word stays.
    std::optional<std::string> out = GTMHTTPFetcher::snipSubstringOfString(value, "oauth_token=\"", "\"");
    // Each snipSubstringOfString snips only the first place its start appears; kToTheEnd is never
    // found, so the snip runs to the end of the value.
    for (std::string_view start : {"Bearer ", "OAuth ", "GoogleLogin auth="})
        out = GTMHTTPFetcher::snipSubstringOfString(out, start, kToTheEnd);
    // The optional is always set here, because value is passed in as a string, not as nullopt.
    if (*out == value) {
        std::size_t space = value.find(' ');
        out = space == std::string::npos ? std::string(kSnip) : value.substr(0, space + 1) + std::string(kSnip);
    }
    return *out;
}

std::string snipHeaderValue(const std::string& name, const std::string& value) {
    // The two authorization headers are matched ignoring ASCII case; isSecretHeader decides the
    // others.
    if (equalsIgnoringASCIICase(name, "Authorization") || equalsIgnoringASCIICase(name, "Proxy-Authorization"))
        return snipAuthorization(value);
    // Cookies carry sessions: the values go whole.
    if (isSecretHeader(name)) return std::string(kSnip);
    // A redirect target can carry tokens in its query, so its secret fields are snipped the same
    // way as a URL.
    if (equalsIgnoringASCIICase(name, "Location")) return snipSecretFields(value);
    return value;
}

bool isValidUTF8Data(const Data& data) {
    return isValidUTF8(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

// The time is in UTC with a fixed "+0000" suffix, as printed at the head of each record.
std::string now() {
    std::time_t t = static_cast<std::time_t>(Clock::now());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return buffer;
}

// "M-dd_hh-mm-ssa" of the local time.
std::string dateStampNow() {
    std::time_t t = static_cast<std::time_t>(Clock::now());
    std::tm tm{};
    localtime_r(&t, &tm);
    // Hours 0 and 12 both print as 12; for example 14:05:09 on 7 March gives "3-07_02-05-09PM"
    // (the month has no padding).
    int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
    return fmt::format("{}-{:02}_{:02}-{:02}-{:02}{}", tm.tm_mon + 1, tm.tm_mday, hour12, tm.tm_min, tm.tm_sec,
                       tm.tm_hour < 12 ? "AM" : "PM");
}

void reportWriteError(const Error& error, const fs::path& file) {
    // Only the file's name is logged, not its full path.
    platform::log("GTMHTTPFetcher logging write error:{} ({})", error.description(), file.filename().string());
}

// The run's folder: chosen and made by the first record of the process.
std::optional<fs::path> runDirectory() {
    // Returns a copy taken under the lock; it stays empty until a record is written to a file.
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.runDirectory) return s.runDirectory;
    return std::nullopt;
}

}  // namespace

// ---- settings

void GTMHTTPFetcher::setLoggingEnabled(bool on) { state().enabled = on; }
// Read by every logging entry point; logFetchWithError returns at once when it is off.
bool GTMHTTPFetcher::isLoggingEnabled() { return state().enabled; }
void GTMHTTPFetcher::setLoggingToFileEnabled(bool on) { state().toFile = on; }
bool GTMHTTPFetcher::isLoggingToFileEnabled() { return state().toFile; }

void GTMHTTPFetcher::setLoggingDirectory(std::optional<fs::path> folder) {
    std::lock_guard lock(state().mutex);
    state().directory = std::move(folder);
}

// The default is computed once and cached; if the application home is not open yet, an empty path
// is returned and nothing is cached, so a later call can still fill it in.
fs::path GTMHTTPFetcher::loggingDirectory() {
    std::lock_guard lock(state().mutex);
    LogState& s = state();
    if (!s.directory) {
        // Private caches: never Documents, which the Wi-Fi server shares.
        if (!ApplicationHome::isOpen()) return {};
        s.directory = ApplicationHome::caches() / "GTMHTTPDebugLogs";
    }
    return *s.directory;
}

void GTMHTTPFetcher::setLoggingProcessName(std::optional<std::string> name) {
    std::lock_guard lock(state().mutex);
    state().processName = std::move(name);
}

std::string GTMHTTPFetcher::loggingProcessName() {
    std::lock_guard lock(state().mutex);
    LogState& s = state();
    if (!s.processName) {
        // The GNU short program name; blanks become "_" so the value fits in folder and file
        // names.
        std::string name = program_invocation_short_name;
        for (char& c : name)
            if (c == ' ') c = '_';
        s.processName = name;
    }
    return *s.processName;
}

void GTMHTTPFetcher::setLoggingDateStamp(std::optional<std::string> stamp) {
    std::lock_guard lock(state().mutex);
    state().dateStamp = std::move(stamp);
}

// Stamped on first use and then kept, so every record of the process shares one folder name even
// after resetLoggingRun.
std::string GTMHTTPFetcher::loggingDateStamp() {
    std::lock_guard lock(state().mutex);
    LogState& s = state();
    if (!s.dateStamp) s.dateStamp = dateStampNow();
    return *s.dateStamp;
}

std::optional<fs::path> GTMHTTPFetcher::loggingRunDirectory() { return runDirectory(); }

// The next record to a file makes a new folder (the unchanged date stamp makes it take a
// "_2"-style suffix), announces again and restarts numbering at 1.
void GTMHTTPFetcher::resetLoggingRun() {
    std::lock_guard lock(state().mutex);
    LogState& s = state();
    s.runDirectory.reset();
    s.announced = false;
    s.serial = 0;
}

// ---- utilities

std::optional<std::string> GTMHTTPFetcher::snipSubstringOfString(const std::optional<std::string>& text,
                                                                 std::string_view start, std::string_view end) {
    // Null in gives null out; when start is missing, the text comes back unchanged.
    if (!text) return std::nullopt;
    std::size_t at = text->find(start);
    if (at == std::string::npos) return text;
    // Example: in `x oauth_token="abc", y` with start `oauth_token="` and end `"`, the text
    // between them becomes "_snip_", giving `x oauth_token="_snip_", y`. With no end after start,
    // the snip runs to the end.
    std::size_t valueStart = at + start.size();
    std::size_t valueEnd = text->find(end, valueStart);
    if (valueEnd == std::string::npos) valueEnd = text->size();
    std::string out = *text;
    out.replace(valueStart, valueEnd - valueStart, kSnip);
    return out;
}

std::string GTMHTTPFetcher::headersStringForDictionary(const HTTPHeaderFields& headers) {
    std::vector<HTTPHeaderFields::Field> fields = headers.fields();
    // Byte-wise ordering of names, so "Zeta" comes before "alpha"; a stable sort keeps repeated
    // names in their original order.
    std::stable_sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    for (const auto& [name, value] : fields) out += fmt::format("  {}: {}\n", name, snipHeaderValue(name, value));
    return out;
}

std::optional<std::string> GTMHTTPFetcher::formattedStringFromData(const MaybeData& data, std::string_view contentType,
                                                                   Value* json) {
    if (!data) return std::nullopt;
    // JSON is tried only for a type that starts with "application/json" (in any case) and for
    // bodies of at least 6 bytes.
    if (hasPrefixIgnoringASCIICase(contentType, "application/json") && data->size() >= 6) {
        Expected<Value> parsed = JSONSerialization::JSONObjectWithData(*data, JSONSerialization::MutableContainers);
        if (parsed) {
            // The caller gets the unsnipped parse; logFetchWithError uses it to find an "error"
            // object and to tell JSON from other text.
            if (json) *json = parsed->deepCopy();
            // Tokens, secrets and the like of a dictionary go.
            Value shown = parsed->deepCopy();
            // Only top-level scalar values under secret keys are snipped; nested dictionaries and
            // arrays are shown as they are.
            if (shown.isDictionary()) {
                for (const auto& [key, value] : parsed->asDictionary())
                    if (isSecretField(key) && !value.isDictionary() && !value.isArray())
                        shown.set(key, Value(std::string(kSnip)));
            }
            Expected<Data> pretty = JSONSerialization::dataWithJSONObject(shown, JSONSerialization::PrettyPrinted);
            if (pretty) return textOf(*pretty);
        }
    }
    // When the parse or the pretty print fails, the raw text is used if it is valid UTF-8; nullopt
    // means the bytes are binary.
    if (!isValidUTF8Data(*data)) return std::nullopt;
    return textOf(*data);
}

std::optional<std::string> GTMHTTPFetcher::stringFromStreamData(const MaybeData& data, std::string_view contentType) {
    if (!data) return std::nullopt;
    // Past this point the bytes are not valid UTF-8, since formattedStringFromData returns text
    // for any valid UTF-8 data.
    if (auto formatted = formattedStringFromData(data, contentType)) return formatted;

    std::string text = textOf(*data);
    for (char& c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        // Each byte is replaced by exactly one character, so offsets in text equal offsets in data
        // and pieces can be cut from the original bytes below.
        if (u == 0 || u >= 128) c = '_';
    }
    // A multipart body: its first line (after any empty ones) is a boundary.
    std::size_t lineStart = 0;
    while (text.compare(lineStart, 2, "\r\n") == 0) lineStart += 2;
    std::size_t lineEnd = text.find("\r\n", lineStart);
    // The first non-empty line must start with "--" and end in CRLF; the whole line is then taken
    // as the boundary.
    if (lineEnd != std::string::npos && text.compare(lineStart, 2, "--") == 0) {
        std::string boundary = text.substr(lineStart, lineEnd - lineStart);
        std::string out;
        std::size_t from = 0;
        while (true) {
            // The first search finds the boundary at lineStart, so the first piece is just the
            // leading blank lines, often empty.
            std::size_t next = text.find(boundary, from);
            std::size_t end = next == std::string::npos ? text.size() : next;
            Data piece(data->begin() + static_cast<std::ptrdiff_t>(from), data->begin() + static_cast<std::ptrdiff_t>(end));
            // A valid UTF-8 part (its headers and text body) goes in as it is; a binary part keeps
            // only its secret-snipped headers, followed by its body's size.
            if (isValidUTF8Data(piece)) {
                out += textOf(piece);
            } else {
                std::string pieceText = textOf(piece);
                std::size_t headerEnd = pieceText.find("\r\n\r\n");
                std::string header = headerEnd == std::string::npos ? "" : pieceText.substr(0, headerEnd);
                // A part with no blank line is counted as all body, with empty headers.
                std::size_t bodyStart = headerEnd == std::string::npos ? 0 : headerEnd + 4;
                out += fmt::format("\r{}\r<<{} bytes>>\r", snipSecretFields(header), piece.size() - bodyStart);
            }
            if (next == std::string::npos) break;
            out += boundary;
            from = next + boundary.size();
        }
        return out;
    }
    // Neither JSON, text nor multipart: only the size is shown, such as "<<512 bytes>>".
    return fmt::format("<<{} bytes>>", data->size());
}

bool GTMHTTPFetcher::makeDirectoryUpToPath(const fs::path& path) {
    fs::path built;
    // Each prefix of the path is checked in turn and any missing one is made with mode 0700.
    for (const fs::path& part : path) {
        built /= part;
        struct stat st{};
        if (::stat(built.c_str(), &st) == 0) continue;
        // EEXIST is accepted because another thread or process may make the same folder between
        // the stat and the mkdir.
        if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st{};
    // The final stat catches a path whose last part exists but is not a folder.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- stream capture

void GTMHTTPFetcher::setupStreamLogging() {
    // Runs once per fetcher: an engaged loggedStreamData_ means capture was already set up.
    if (!isLoggingEnabled() || !postStream_ || loggedStreamData_) return;
    // Engaged before wrapping, since the read callback appends only when it holds a value.
    loggedStreamData_ = Data();
    if (!logCapturePostStream()) {
        std::string_view placeholder = "<<Uploaded stream log unavailable without GTMReadMonitorInputStream>>";
        loggedStreamData_ = Data(placeholder.begin(), placeholder.end());
    }
}

bool GTMHTTPFetcher::logCapturePostStream() {
    // The fetcher's later reads of postStream_ go through this monitor, so the log gets the bytes
    // as the upload reads them, and only those already read.
    auto monitor = GTMReadMonitorInputStream::inputStreamWithStream(postStream_);
    std::weak_ptr<GTMHTTPFetcher> weak = weak_from_this();
    monitor->setReadDelegate(weak);
    monitor->setRunLoopModes(runLoopModes_);
    // A weak pointer, so the stream kept by the upload does not keep the fetcher alive; a
    // destroyed fetcher just drops the bytes.
    monitor->setReadSelector([weak](GTMReadMonitorInputStream&, std::span<const std::uint8_t> bytes) {
        auto self = weak.lock();
        if (!self || !self->loggedStreamData_) return;
        self->loggedStreamData_->insert(self->loggedStreamData_->end(), bytes.begin(), bytes.end());
    });
    postStream_ = monitor;
    return true;
}

// ---- the record

void GTMHTTPFetcher::logFetchWithError(const MaybeError& error) {
    // The settings are read before the lock below is taken: each getter locks the same
    // non-recursive mutex, and calling one while holding it would deadlock.
    if (!isLoggingEnabled()) return;
    const bool toFile = isLoggingToFileEnabled();
    const std::string processName = loggingProcessName();
    const std::string dateStamp = loggingDateStamp();
    const fs::path loggingFolder = toFile ? loggingDirectory() : fs::path();

    // The run's folder, and this record's number.
    std::optional<fs::path> runFolder;
    int serial = 0;
    bool announce = false;
    {
        LogState& s = state();
        std::lock_guard lock(s.mutex);
        // The folder is chosen and made under the lock, so concurrent fetchers make only one
        // folder per run.
        if (toFile) {
            if (!s.runDirectory) {
                // With no usable folder, or when making it fails, no record is written and no
                // serial is used up.
                if (loggingFolder.empty()) return;
                fs::path base = loggingFolder / fmt::format("{}_log_{}", processName, dateStamp);
                fs::path candidate = base;
                for (int n = 2; fs::exists(candidate) && n <= kMaxRunDirectorySuffix; ++n)
                    candidate = fmt::format("{}_{}", base.string(), n);
                if (!makeDirectoryUpToPath(candidate)) return;
                s.runDirectory = candidate;
            }
            runFolder = s.runDirectory;
            announce = !s.announced;
            s.announced = true;
        }
        // Serials are handed out under the lock, so records from different threads never share a
        // file name.
        serial = ++s.serial;
    }

    const std::uint64_t responseLength = downloadedLength_;
    const std::string mimeType = response_ ? response_->mimeType().value_or("") : "";
    const std::string responseContentType =
        response_ ? response_->valueForHTTPHeaderField("Content-Type").value_or("") : "";
    const std::string textFileName = fmt::format("fetch_{}.txt", serial);

    // The response body, formatted, and kept as a file when it is XML or an image.
    std::optional<std::string> formattedResponse;
    Value json;
    std::string responseFileExtension;
    bool responseIsImage = false;
    if (responseLength > 0) {
        // json is left as the default Value unless the body was parsed as JSON.
        formattedResponse = formattedStringFromData(downloadedData_, responseContentType, &json);
        // JSON already had its secret keys snipped; other text gets the query-style snip.
        if (formattedResponse && !json.isDictionary() && !json.isArray())
            formattedResponse = snipSecretFields(*formattedResponse);
        std::optional<Data> fileBytes;
        // XML is saved as its text; an image is saved as raw bytes only when its body is not valid
        // UTF-8 (formattedResponse is empty then).
        if (formattedResponse && (mimeType == "application/atom+xml" || mimeType.ends_with("/xml"))) {
            responseFileExtension = "xml";
            fileBytes = Data(formattedResponse->begin(), formattedResponse->end());
        } else if (!formattedResponse && downloadedData_) {
            if (mimeType == "image/jpeg") responseFileExtension = "jpg";
            if (mimeType == "image/gif") responseFileExtension = "gif";
            if (mimeType == "image/png") responseFileExtension = "png";
            responseIsImage = !responseFileExtension.empty();
            if (responseIsImage) fileBytes = downloadedData_;
        }
        if (fileBytes && toFile) {
            fs::path file = *runFolder / fmt::format("fetch_{}_response.{}", serial, responseFileExtension);
            if (auto written = files::writeAtomically(file, *fileBytes, 0600); !written) {
                reportWriteError(written.error(), file);
            }
        }
        // Without a saved file there is no extension, so no link is put in the page.
        if (!fileBytes || !toFile) responseFileExtension.clear();
    }
    const std::string responseFileName =
        responseFileExtension.empty() ? "" : fmt::format("fetch_{}_response.{}", serial, responseFileExtension);

    const std::string date = now();
    // A request with no method is shown as GET.
    const std::string method = request_ && !request_->httpMethod().empty() ? request_->httpMethod() : "GET";
    const std::string url = request_ ? snipSecretFields(request_->url().absoluteString()) : "";

    // HTML entry.
    std::string html = fmt::format("<b>{} &nbsp;&nbsp;&nbsp;&nbsp; ", esc(date));
    if (comment_) html += fmt::format("{} &nbsp;&nbsp;&nbsp;&nbsp; ", esc(*comment_));
    html += fmt::format("</b><a href='{}'><i>request/response log</i></a><br>", esc(textFileName));
    html += fmt::format("<b>request:</b> {} <code>{}</code><br>\n", esc(method), esc(url));

    const HTTPHeaderFields requestHeaders = request_ ? request_->allHTTPHeaderFields() : HTTPHeaderFields();
    if (requestHeaders.empty()) {
        html += "&nbsp;&nbsp; headers: none<br>";
    } else {
        std::string notes;
        if (requestHeaders.contains("Authorization")) {
            // A plain-http request with an Authorization header is marked with a warning sign.
            bool plain = request_ && equalsIgnoringASCIICase(request_->url().scheme(), "http");
            notes += plain ? "&nbsp;&nbsp;&nbsp;<i>authorized, non-SSL</i><FONT COLOR='#FF00FF'> &#x26A0;</FONT> "
                           : "&nbsp;&nbsp;&nbsp;<i>authorized</i>";
        }
        if (requestHeaders.contains("Cookie")) notes += "&nbsp;&nbsp;&nbsp;<i>cookies</i>";
        if (requestHeaders.contains("If-Match")) notes += "&nbsp;&nbsp;&nbsp;<i>if-match</i>";
        if (requestHeaders.contains("If-None-Match")) notes += "&nbsp;&nbsp;&nbsp;<i>if-none-match</i>";
        html += fmt::format("&nbsp;&nbsp; headers: {}  {}<br>", requestHeaders.size(), notes);
    }

    // The request body.
    MaybeData requestBody = loggedStreamData_ ? loggedStreamData_ : postData_ ? MaybeData(*postData_) : std::nullopt;
    if (!requestBody && request_ && request_->httpBody().kind() == HTTPBody::Kind::Bytes)
        requestBody = request_->httpBody().data();
    std::optional<std::string> requestBodyText;
    const std::string requestContentType = requestHeaders.value("Content-Type").value_or("");
    if (requestBody && !requestBody->empty()) {
        html += fmt::format("&nbsp;&nbsp; data: {} bytes, <code>{}</code><br>\n", requestBody->size(),
                            esc(requestContentType.empty() ? "<no type>" : requestContentType));
        requestBodyText = stringFromStreamData(requestBody, requestContentType);
        if (requestBodyText) requestBodyText = snipSecretFields(*requestBodyText);
    }

    // The response.
    if (response_) {
        int status = response_->statusCode();
        std::string statusText;
        // A 200 or 201 carrying a JSON "error" object with a code or message shows that error next
        // to the status.
        if (status == 200 || status == 201) {
            statusText = std::to_string(status);
            if (const Value* err = json.get("error"); err && err->isDictionary() &&
                                                       (err->contains("code") || err->contains("message"))) {
                statusText += fmt::format(
                    "&nbsp;&nbsp;&nbsp;<i>JSON error:</i> <FONT COLOR='#FF00FF'>{} {} &nbsp;&#x2691;</FONT>",
                    esc((*err)["code"].toString()), esc((*err)["message"].toString()));
            }
        } else if (status != 0) {
            // Other non-zero statuses are coloured, and 400 and up get a flag; a status of 0 shows
            // nothing.
            statusText = fmt::format("<FONT COLOR='#FF00FF'>{} {}</FONT>", status, status > 399 ? "&nbsp;&#x2691;" : "");
        }
        std::string responseURLLine;
        // A differing response URL, as after a redirect, is shown with its secret fields snipped.
        if (!request_ || response_->url().absoluteString() != request_->url().absoluteString())
            responseURLLine = fmt::format("<FONT COLOR='#FF00FF'>response URL:</FONT> <code>{}</code><br>\n",
                                          esc(snipSecretFields(response_->url().absoluteString())));
        html += fmt::format("<b>response:</b>&nbsp;&nbsp;status {}<br>\n{}", statusText, responseURLLine);
        const HTTPHeaderFields& responseHeaders = response_->allHeaderFields();
        if (!responseHeaders.empty()) {
            std::string cookies =
                responseHeaders.contains("Set-Cookie") ? "&nbsp;&nbsp;<FONT COLOR='#990066'><i>sets cookies</i></FONT>" : "";
            std::string redirects = status >= 300 && status <= 399 && responseHeaders.contains("Location")
                                        ? "&nbsp;&nbsp;<FONT COLOR='#990066'><i>redirects</i></FONT>"
                                        : "";
            html += fmt::format("&nbsp;&nbsp; headers: {}  {} {}<br>\n", responseHeaders.size(), cookies, redirects);
        } else {
            html += "&nbsp;&nbsp; headers: none<br>\n";
        }
    }
    if (error) html += fmt::format("<b>Error:</b> {} <br>\n", esc(error->description()));

    if (!responseFileName.empty()) {
        // Percent-encoded so the link works in the page whatever the file name holds.
        std::string link = percentEncode(responseFileName, kUnreservedSet);
        if (responseIsImage) {
            html += fmt::format("&nbsp;&nbsp; data: {} bytes, <code>{}</code><br>", responseLength, esc(mimeType));
            html += fmt::format("<a href=\"{0}\"><img src=\"{0}\" alt=\"image\" style=\"border:solid thin;max-height:32\"></a><br>",
                                link);
        } else {
            html += fmt::format("&nbsp;&nbsp; data: {} bytes, <code>{}</code>", responseLength, esc(mimeType));
            html += fmt::format("&nbsp;&nbsp;&nbsp;<i><a href=\"{}\">{}</a></i><br>", link, esc(responseFileExtension));
        }
    } else {
        html += fmt::format("&nbsp;&nbsp; data: {} bytes, <code>{}</code>\n", responseLength, esc(mimeType));
    }

    // The text record.
    std::string text;
    if (comment_) text += *comment_ + "\n\n";
    text += date + "\n";
    text += fmt::format("Request: {} {}\n", method, url);
    if (!requestHeaders.empty()) text += "Request headers:\n" + headersStringForDictionary(requestHeaders) + "\n";
    if (requestBody && !requestBody->empty()) {
        text += fmt::format("Request body: ({} bytes)\n", requestBody->size());
        if (requestBodyText) text += *requestBodyText + "\n";
    }
    text += "\n";
    if (response_) {
        text += fmt::format("Response: status {}\n", response_->statusCode());
        text += "Response headers:\n" + headersStringForDictionary(response_->allHeaderFields()) + "\n";
        text += fmt::format("Response body: ({} bytes)\n", responseLength);
        if (responseLength > 0) {
            if (formattedResponse) {
                text += *formattedResponse + "\n";
            } else if (response_->statusCode() >= 400 && temporaryDownloadPath_) {
                Expected<Data> onDisk = files::readFile(*temporaryDownloadPath_);
                if (onDisk && isValidUTF8Data(*onDisk))
                    text += snipSecretFields(textOf(*onDisk)) + "\n";
                else
                    text += fmt::format("<<{} bytes to file>>\n", responseLength);
            } else {
                text += fmt::format("<<{} bytes>>\n", responseLength);
            }
        }
    }
    if (error) text += fmt::format("Error: {}\n", error->description());

    // The in-memory copy is kept without the separator, also when nothing is written to a file.
    log_ = text;
    text += kRecordSeparator;

    if (!toFile) return;
    fs::path textFile = *runFolder / textFileName;
    if (auto written = files::writeAtomically(textFile, text, 0600); !written) reportWriteError(written.error(), textFile);

    html += "<br><hr><p>";
    fs::path page = *runFolder / std::string(kPageName);
    {
        // One page for the run, appended to by fetchers of every thread.
        std::lock_guard lock(state().mutex);
        // The page's head is written only by the record that creates the page; later records just
        // append.
        bool isNew = !fs::exists(page);
        std::string entry;
        if (isNew)
            entry = fmt::format(
                "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">"
                "<title>{} HTTP fetch log {}</title></head><body>\n",
                esc(processName), esc(dateStamp));
        entry += html;
        // Append mode, so each record adds its entry after those already in the page.
        if (FILE* f = std::fopen(page.c_str(), "ab")) {
            ::fchmod(::fileno(f), 0600);
            std::fwrite(entry.data(), 1, entry.size(), f);
            std::fclose(f);
        } else {
            reportWriteError(Error::posix(errno, page.string()), page);
        }
        // The "newest" link in the logging folder is removed and remade on each record so it
        // points to the current run's page; a failed unlink (such as no link yet) is ignored.
        fs::path newest = loggingFolder / fmt::format("{}_log_newest.html", processName);
        ::unlink(newest.c_str());
        if (::symlink(page.c_str(), newest.c_str()) != 0) reportWriteError(Error::posix(errno, newest.string()), newest);
    }
    // Printed outside the lock, once per run, by the record that first set announced.
    if (announce) platform::log("GTMHTTPFetcher logging to \"{}\"", loggingFolder.string());
}
