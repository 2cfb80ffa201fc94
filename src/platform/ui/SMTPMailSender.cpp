#include "SMTPMailSender.h"

#include <algorithm>
#include <cstring>
#include <curl/curl.h>
#include <fmt/format.h>
#include <memory>
#include <optional>

#include "platform/URL.h"
#include "platform/net/CurlTrust.h"

namespace platform {
namespace {

// What a transfer reads and what it heard.
struct SMTPExchange {
    const SMTPMailSender::MessageReader* read = nullptr;
    std::optional<Error> readError;  // why the message could not be read
    std::string lastReply;  // the server's last reply line
};

std::size_t readMessage(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* x = static_cast<SMTPExchange*>(user);
    auto n = (*x->read)(std::span<char>(buffer, size * count));
    if (n) return *n;
    x->readError = n.error();
    return CURL_READFUNC_ABORT;
}

// Keeps the server's replies only: what goes out (the AUTH line with the
// password among it) is never looked at.
int heardFromServer(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
    if (type != CURLINFO_HEADER_IN) return 0;
    std::string line(data, size);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) static_cast<SMTPExchange*>(user)->lastReply = line;
    return 0;
}

struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlEasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

}  // namespace

Expected<void> SMTPMailSender::send(const MailAccount& account, const std::string& password,
                                    const std::vector<std::string>& recipients, std::uint64_t size, const MessageReader& read) {
    if (auto problem = account.problem())
        return Unexpected(Error::withDescription(std::string(kSMTPErrorDomain), 0, *problem));
    if (recipients.empty()) return Unexpected(Error::withDescription(std::string(kSMTPErrorDomain), 0, "The message has no recipient."));
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)initialised;
    std::unique_ptr<CURL, CurlEasyDeleter> curl(curl_easy_init());
    if (!curl) return Unexpected(Error::withDescription(std::string(kSMTPErrorDomain), 0, "libcurl cannot start a transfer."));
    CURL* c = curl.get();

    SMTPExchange exchange;
    exchange.read = &read;
    char errorText[CURL_ERROR_SIZE] = "";
    std::unique_ptr<curl_slist, CurlListDeleter> to;
    for (const auto& r : recipients) to.reset(curl_slist_append(to.release(), ("<" + r + ">").c_str()));
    std::string from = "<" + account.senderAddress() + ">";
    auto url = URL::parse(account.url);
    bool loopback = MailAccount::isLoopbackHost(account.host());

    curl_easy_setopt(c, CURLOPT_URL, account.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // Mail submission's port unless the address names one.
    if (!account.implicitTLS() && url && !url->port()) curl_easy_setopt(c, CURLOPT_PORT, 587L);
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(account.implicitTLS() || !loopback ? CURLUSESSL_ALL : CURLUSESSL_NONE));
    detail::applyServerTrust(c, ServerTrust::systemRoots());
    curl_easy_setopt(c, CURLOPT_USERNAME, account.userName.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, password.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, to.get());
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(c, CURLOPT_READFUNCTION, readMessage);
    curl_easy_setopt(c, CURLOPT_READDATA, &exchange);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, heardFromServer);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &exchange);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    // A server that stops answering for a minute has failed.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);

    CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK) return {};
    if (exchange.readError) return Unexpected(*exchange.readError);
    std::string what = *errorText ? errorText : curl_easy_strerror(rc);
    std::string description = exchange.lastReply.empty() || exchange.lastReply.starts_with("2") || exchange.lastReply.starts_with("3")
                                  ? fmt::format("Sending through {} failed: {}", account.host(), what)
                                  : fmt::format("{} refused the message: {} ({})", account.host(), exchange.lastReply, what);
    return Unexpected(Error::withDescription(std::string(kSMTPErrorDomain), static_cast<std::int64_t>(rc), description));
}

}  // namespace platform
