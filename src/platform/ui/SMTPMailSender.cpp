#include "SMTPMailSender.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <utility>

#include "platform/Text.h"
#include "platform/URL.h"
#include "platform/net/CurlTrust.h"

namespace platform {
namespace {

// What a transfer reads.
struct SMTPExchange {
    const SMTPMailSender::MessageReader* read = nullptr;
    std::optional<Error> readError;  // why the message could not be read
};

std::size_t readMessage(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* x = static_cast<SMTPExchange*>(user);
    auto n = (*x->read)(std::span<char>(buffer, size * count));
    if (n) return *n;
    x->readError = n.error();
    return CURL_READFUNC_ABORT;
}

using SteadyClock = std::chrono::steady_clock;

std::atomic<std::int64_t> gSilenceBoundMilliseconds{SMTPMailSender::kSilenceBound.count()};

// A reply of the server that refuses: what it refused ("the recipient
// <a@example.org>"; empty when it answered neither MAIL, RCPT nor the
// message) and the reply, its lines joined.
struct Refusal {
    std::string what;
    std::string reply;
};

// What a transfer heard and how far it got, for its errors, its silence
// bound, its cancel and its abandon.
struct SMTPWatch {
    std::string lineStart;    // a reply line not yet ended
    std::string reply;        // the lines of a reply not yet ended, joined
    std::string lastCommand;  // our last line when it was MAIL or RCPT, else empty
    bool heardServer = false;
    bool messageAccepted = false;  // the server answered DATA with 354: the message goes out
    std::optional<Refusal> refusal;

    const std::atomic<bool>* cancelled = nullptr;
    const std::atomic<bool>* abandoned = nullptr;
    std::chrono::milliseconds bound{0};
    SteadyClock::time_point lastActivity = SteadyClock::now();
    curl_off_t uploaded = 0;
    curl_off_t uploadSize = 0;
    bool stoppedByCancel = false;
    bool stoppedByAbandon = false;
    std::optional<std::string> silence;  // what was waited for when the bound ran out
};

// The address of a MAIL FROM:<a> or RCPT TO:<a> line ("<a>").
std::string commandAddress(std::string_view command) {
    auto colon = command.find(':');
    std::string_view address = command.substr(colon + 1);
    return std::string(address.substr(0, address.find(' ')));
}

// A complete reply: a refusal (4xx, 5xx) is kept with what it answered; a
// later positive reply (EHLO refused, HELO taken) makes it void, except the
// 221 that answers the QUIT sent after a failure.
void takeReply(SMTPWatch& x, std::string reply) {
    char kind = reply.empty() ? '\0' : reply.front();
    if (kind == '4' || kind == '5') {
        std::string what;
        if (x.messageAccepted) what = "the message";
        else if (x.lastCommand.starts_with("RCPT TO:")) what = "the recipient " + commandAddress(x.lastCommand);
        else if (x.lastCommand.starts_with("MAIL FROM:")) what = "the sender " + commandAddress(x.lastCommand);
        x.refusal = Refusal{std::move(what), std::move(reply)};
    } else if (reply.starts_with("354")) {
        x.messageAccepted = true;
    } else if ((kind == '2' || kind == '3') && !reply.starts_with("221")) {
        x.refusal.reset();
    }
}

// A reply line: "250-text" goes on, "250 text" (or "250") ends the reply.
void takeReplyLine(SMTPWatch& x, std::string_view line) {
    if (line.empty()) return;
    bool more = line.size() > 3 && line[3] == '-';
    if (x.reply.empty()) x.reply = std::string(line.substr(0, 3));
    if (line.size() > 4) {
        x.reply += ' ';
        x.reply += line.substr(4);
    }
    if (!more) takeReply(x, std::exchange(x.reply, std::string()));
}

// Watches the exchange: the server's replies are read; of what goes out
// only our MAIL and RCPT lines are kept (every other line, the AUTH
// exchange with the password among them, is only seen not to be one); any
// traffic either way counts as the server not being silent.
int watchExchange(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
    auto* x = static_cast<SMTPWatch*>(user);
    if (type == CURLINFO_TEXT) return 0;
    x->lastActivity = SteadyClock::now();
    if (type == CURLINFO_HEADER_OUT) {
        std::string_view line(data, size);
        x->lastCommand.clear();
        if (line.starts_with("MAIL FROM:") || line.starts_with("RCPT TO:"))
            x->lastCommand = std::string(line.substr(0, line.find_first_of("\r\n")));
    } else if (type == CURLINFO_HEADER_IN) {
        x->heardServer = true;
        x->lineStart.append(data, size);
        for (std::size_t end; (end = x->lineStart.find('\n')) != std::string::npos;) {
            std::string_view line(x->lineStart.data(), end);
            if (line.ends_with('\r')) line.remove_suffix(1);
            takeReplyLine(*x, line);
            x->lineStart.erase(0, end + 1);
        }
    }
    return 0;
}

// True once every byte of the message is handed to the connection: the
// end of the message follows at once, and the server may deliver it.
bool messageIsOut(const SMTPWatch& x) {
    return x.messageAccepted && x.uploadSize > 0 && x.uploaded >= x.uploadSize;
}

// Whether a cancel still keeps the message from the server: not once every
// byte of it may have been handed over (with its size unknown, once it
// started going out).
bool cancelCanStop(const SMTPWatch& x) { return !x.messageAccepted || (x.uploadSize > 0 && x.uploaded < x.uploadSize); }

// What the send waited for (for the error of a silent server).
std::string awaited(const SMTPWatch& x) {
    if (!x.heardServer) return "waiting for the connection and the server's greeting";
    if (messageIsOut(x)) return "waiting for the answer to the end of the message";
    if (x.messageAccepted)
        return x.uploadSize > 0 ? fmt::format("sending the message ({} of {} bytes taken)", x.uploaded, x.uploadSize)
                                : "sending the message or waiting for the answer to its end";
    if (!x.lastCommand.empty()) return "waiting for the reply to " + x.lastCommand;
    return "waiting for the server's reply";
}

// Called by libcurl at least once a second, whatever the transfer waits
// for: ends it on a cancel, until the whole message is out, on an abandon
// at any point, and after a silence as long as the bound. Once ended it
// stays ended: libcurl may still send QUIT while closing, and its reply is
// not waited for.
int watchProgress(void* user, curl_off_t, curl_off_t, curl_off_t uploadSize, curl_off_t uploaded) {
    auto* x = static_cast<SMTPWatch*>(user);
    if (x->stoppedByCancel || x->stoppedByAbandon || x->silence) return 1;
    if (x->abandoned && x->abandoned->load()) {
        x->stoppedByAbandon = true;
        return 1;
    }
    auto now = SteadyClock::now();
    if (uploaded != x->uploaded) x->lastActivity = now;
    x->uploaded = uploaded;
    x->uploadSize = uploadSize;
    if (x->cancelled && x->cancelled->load()) {
        // Too late once the message is out: its answer is waited for.
        if (cancelCanStop(*x)) {
            x->stoppedByCancel = true;
            return 1;
        }
    }
    if (now - x->lastActivity >= x->bound) {
        x->silence = awaited(*x);
        return 1;
    }
    return 0;
}

std::string seconds(std::chrono::milliseconds bound) { return fmt::format("{:g} seconds", bound.count() / 1000.0); }

struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlEasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

}  // namespace

void SMTPMailSender::setSilenceBoundForTesting(std::optional<std::chrono::milliseconds> bound) {
    gSilenceBoundMilliseconds = bound.value_or(kSilenceBound).count();
}

Expected<void> SMTPMailSender::send(const MailAccount& account, const std::string& password,
                                    const std::vector<std::string>& recipients, std::uint64_t size, const MessageReader& read,
                                    const std::atomic<bool>* cancelled, const std::atomic<bool>* abandoned) {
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
    SMTPWatch watch;
    watch.cancelled = cancelled;
    watch.abandoned = abandoned;
    watch.bound = std::chrono::milliseconds(gSilenceBoundMilliseconds.load());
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
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, watchExchange);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &watch);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // The connection ends with the transfer, inside curl_easy_perform where
    // the progress callback bounds the wait for the reply to QUIT (a
    // connection kept for reuse would be closed by curl_easy_cleanup,
    // which waits for that reply unbounded by the callback).
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    // The silence bound and the cancel are kept by the progress callback.
    // libcurl's own bounds are not used: its wait for a command's reply
    // (CURLOPT_SERVER_RESPONSE_TIMEOUT, two minutes by default, which the
    // low-speed limit does not shorten) ends in a QUIT whose reply it waits
    // for as long again, and a low-speed failure is followed by that wait
    // too (a minute of silence took three). Ending the transfer from the
    // callback closes the connection at once; before the message is
    // complete no QUIT is sent either.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, watchProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &watch);

    CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK) return {};
    if (exchange.readError) return Unexpected(*exchange.readError);
    // A refusal is the outcome even when a cancel or the bound then ended
    // the wait for the reply to QUIT.
    if (watch.stoppedByAbandon && !watch.refusal)
        return Unexpected(Error::withDescription(
            std::string(kSMTPErrorDomain), kSMTPErrorAbandoned,
            fmt::format("The send through {} was abandoned {}", account.host(),
                        messageIsOut(watch) ? "while the server's answer to the whole message was awaited: whether it delivers "
                                              "the message is not known"
                                            : "before the message was complete; nothing more went to the server")));
    if (watch.stoppedByCancel && !watch.refusal)
        return Unexpected(Error::withDescription(std::string(kSMTPErrorDomain), kSMTPErrorCancelled,
                                                 fmt::format("The send through {} was cancelled before the message was complete; "
                                                             "nothing more went to the server",
                                                             account.host())));
    std::string description;
    if (watch.refusal) {
        const auto& [what, reply] = *watch.refusal;
        description = fmt::format("{} refused{}{}: {}", account.host(), what.empty() ? "" : " ", what, escapedForTerminal(reply));
    } else if (watch.silence) {
        description = fmt::format("{} stayed silent for {} while {}; the send is given up", account.host(),
                                  seconds(watch.bound), escapedForTerminal(*watch.silence));
    } else {
        description = fmt::format("Sending through {} failed: {}", account.host(), *errorText ? errorText : curl_easy_strerror(rc));
    }
    return Unexpected(Error::withDescription(std::string(kSMTPErrorDomain), static_cast<std::int64_t>(rc), description));
}

}  // namespace platform
