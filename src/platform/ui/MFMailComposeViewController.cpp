#include "MFMailComposeViewController.h"

#include <ctime>
#include <thread>
#include <fmt/format.h>

#include "MainThreadCheck.h"
#include "platform/Base64.h"
#include "TargetAction.h"
#include "UIActionSheet.h"
#include "UIBarButtonItem.h"
#include "UIDevice.h"
#include "UILabel.h"
#include "UINavigationItem.h"
#include "UIScreen.h"
#include "UITextField.h"
#include "UIView.h"
#include "SMTPMailSender.h"
#include "platform/ApplicationHome.h"
#include "platform/BackgroundActivity.h"
#include "platform/Clock.h"
#include "platform/DateFormatter.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/PercentEncoding.h"
#include "platform/RunLoop.h"
#include "platform/Text.h"
#include "platform/UUID.h"

namespace platform {
namespace {

struct MailSettings {
    std::optional<std::filesystem::path> sent;
    std::optional<std::filesystem::path> drafts;
};

MailSettings& settings() {
    static MailSettings s;
    return s;
}

// For the screen: line ends shown as spaces.
std::string mailScreenLine(std::string_view text) {
    std::string out;
    for (char c : text) out += (c == '\r' || c == '\n') ? ' ' : c;
    return out;
}

bool hasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

Error mailSendError(std::string description) {
    return Error::withDescription(MFMailComposeErrorDomain, MFMailComposeErrorCodeSendFailed, std::move(description));
}

bool isPlainASCII(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80 || (c < 0x20 && c != '\t')) return false;
    }
    return true;
}

// A header text (one line): as it is when plain ASCII, else an RFC 2047
// encoded word.
std::string headerText(std::string_view line) {
    if (isPlainASCII(line)) return std::string(line);
    return "=?UTF-8?B?" + base64Encode(line) + "?=";
}

// A MIME type the header can carry: type "/" subtype of token characters.
std::string safeMimeType(std::string_view type) {
    auto token = [](std::string_view t) {
        if (t.empty()) return false;
        for (unsigned char c : t) {
            if (c <= 0x20 || c >= 0x7f || std::string_view("()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) != std::string_view::npos)
                return false;
        }
        return true;
    };
    auto slash = type.find('/');
    if (slash == std::string_view::npos || !token(type.substr(0, slash)) || !token(type.substr(slash + 1)))
        return "application/octet-stream";
    return std::string(type);
}

// The file-name parameters: a quoted name when it is plain, else the
// RFC 2231 form with an encoded-word name for older readers.
std::string fileNameParameters(std::string_view line, const char* parameter) {
    bool plain = isPlainASCII(line) && line.find('"') == std::string::npos && line.find('\\') == std::string::npos;
    if (plain) return fmt::format("{}=\"{}\"", parameter, line);
    return fmt::format("{}*=UTF-8''{}", parameter, percentEncode(line, kUnreservedSet));
}

std::string crlfLines(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::vector<std::string> splitAddresses(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    auto flush = [&] {
        auto b = current.find_first_not_of(" \t");
        auto e = current.find_last_not_of(" \t");
        if (b != std::string::npos) out.push_back(current.substr(b, e - b + 1));
        current.clear();
    };
    for (char c : text) {
        if (c == ',' || c == ';') flush();
        else current += c;
    }
    flush();
    return out;
}

std::string joinAddresses(const std::vector<std::string>& list) {
    std::string out;
    for (auto& a : list) {
        if (!out.empty()) out += ", ";
        out += mailScreenLine(a);
    }
    return out;
}

// Answers the Delete Draft / Save Draft sheet for its composer.
class DraftSheetDelegate : public UIActionSheetDelegate {
public:
    explicit DraftSheetDelegate(std::weak_ptr<MFMailComposeViewController> composer) : composer_(std::move(composer)) {}
    void clickedButtonAtIndex(UIActionSheet& sheet, std::int64_t index) override {
        auto composer = composer_.lock();
        if (!composer) return;
        std::string title = sheet.buttonTitleAtIndex(index);
        if (title == "Delete Draft") composer->deleteDraft();
        else if (title == "Save Draft") composer->saveDraft();
    }

private:
    std::weak_ptr<MFMailComposeViewController> composer_;
};

// The screen inside the composer: the fields of the message.
class MailComposeScreen : public UIViewController {
public:
    std::shared_ptr<UITextField> to = std::make_shared<UITextField>(CGRectMake(10, 10, 300, 30));
    std::shared_ptr<UILabel> cc = std::make_shared<UILabel>(CGRectMake(10, 45, 300, 22));
    std::shared_ptr<UILabel> subject = std::make_shared<UILabel>(CGRectMake(10, 70, 300, 22));
    std::vector<std::shared_ptr<UILabel>> attachments;
    std::shared_ptr<UILabel> body = std::make_shared<UILabel>(CGRectMake(10, 100, 300, 200));
    std::shared_ptr<DraftSheetDelegate> sheetDelegate;

    void viewDidLoad() override {
        UIViewController::viewDidLoad();
        to->setPlaceholder("To");
        body->setNumberOfLines(0);
        for (auto& v : std::initializer_list<std::shared_ptr<UIView>>{to, cc, subject, body}) view()->addSubview(v);
        for (auto& a : attachments) view()->addSubview(a);
    }
};

}  // namespace

bool MFMailComposeViewController::canSendMail() { return MailAccount::configured().has_value(); }
void MFMailComposeViewController::setSentFolder(std::optional<std::filesystem::path> folder) {
    settings().sent = std::move(folder);
}
std::optional<std::filesystem::path> MFMailComposeViewController::sentFolder() {
    if (settings().sent) return settings().sent;
    if (ApplicationHome::isOpen()) return ApplicationHome::library() / "Mail" / "Sent";
    return std::nullopt;
}
void MFMailComposeViewController::setDraftsFolder(std::optional<std::filesystem::path> folder) {
    settings().drafts = std::move(folder);
}
std::optional<std::filesystem::path> MFMailComposeViewController::draftsFolder() {
    if (settings().drafts) return settings().drafts;
    if (ApplicationHome::isOpen()) return ApplicationHome::library() / "Mail" / "Drafts";
    return std::nullopt;
}
void MFMailComposeViewController::resetForTesting() { settings() = MailSettings(); }

MFMailComposeViewController::MFMailComposeViewController(MailAccount account) : account_(std::move(account)) {}

std::shared_ptr<MFMailComposeViewController> MFMailComposeViewController::create() {
    uiAssertMainThread("MFMailComposeViewController::create");
    auto account = MailAccount::current();
    if (!account) {
        // The caller tells the person there is no account; the log says why
        // and how to set one up.
        log("No mail account can be used: {}. Set one up with: {} (the password on standard input)",
            escapedForTerminal(account.error().localizedDescription()), MailAccount::setUpCommand());
        return nullptr;
    }
    auto composer = std::make_shared<MFMailComposeViewController>(std::move(*account));
    auto screen = std::make_shared<MailComposeScreen>();
    screen->sheetDelegate = std::make_shared<DraftSheetDelegate>(composer);
    composer->screen_ = screen;
    composer->toField_ = screen->to;
    std::weak_ptr<MFMailComposeViewController> weak = composer;
    screen->to->addTarget(
        [weak](UIControl& field) {
            if (auto c = weak.lock()) {
                c->to_ = splitAddresses(static_cast<UITextField&>(field).text());
                c->refreshScreen();
            }
        },
        UIControlEventEditingChanged);
    auto item = screen->navigationItem();
    item->setLeftBarButtonItem(UIBarButtonItem::itemWithSystemItem(UIBarButtonSystemItem::Cancel,
                                                                   targetAction(composer, &MFMailComposeViewController::cancel)));
    item->setRightBarButtonItem(UIBarButtonItem::itemWithTitle("Send", UIBarButtonItemStyle::Done,
                                                                targetAction(composer, &MFMailComposeViewController::send)));
    composer->setViewControllers({screen});
    composer->refreshScreen();
    return composer;
}

void MFMailComposeViewController::refreshScreen() {
    auto screen = std::static_pointer_cast<MailComposeScreen>(screen_);
    if (!screen) return;
    bool cancelling = cancelSending_ && cancelSending_->load();
    screen->setTitle(cancelling ? "Cancelling..." : sending_ ? "Sending..." : subject_.empty() ? "New Message" : mailScreenLine(subject_));
    if (toField_->text() != joinAddresses(to_) && splitAddresses(toField_->text()) != to_) toField_->setText(joinAddresses(to_));
    screen->cc->setText(cc_.empty() ? "" : "Cc: " + joinAddresses(cc_));
    screen->cc->setHidden(cc_.empty());
    screen->subject->setText("Subject: " + mailScreenLine(subject_));
    screen->body->setText(body_);
    if (screen->isViewLoaded()) {
        for (auto& l : screen->attachments) l->removeFromSuperview();
    }
    screen->attachments.clear();
    double y = 300;
    for (auto& a : attachments_) {
        auto label = std::make_shared<UILabel>(CGRectMake(10, y, 300, 22));
        label->setText(fmt::format("Attachment: {} ({}, {} bytes)", mailScreenLine(a.fileName), a.mimeType, a.data.size()));
        screen->attachments.push_back(label);
        if (screen->isViewLoaded()) screen->view()->addSubview(label);
        y += 24;
    }
    if (auto send = screen->navigationItem()->rightBarButtonItem())
        send->setEnabled(!sending_ && (!to_.empty() || !cc_.empty() || !bcc_.empty()));
    if (auto cancel = screen->navigationItem()->leftBarButtonItem()) cancel->setEnabled(!cancelling);
}

void MFMailComposeViewController::setSubject(std::string subject) {
    subject_ = std::move(subject);
    refreshScreen();
}

void MFMailComposeViewController::setToRecipients(std::vector<std::string> to) {
    to_ = std::move(to);
    refreshScreen();
}

void MFMailComposeViewController::setCcRecipients(std::vector<std::string> cc) {
    cc_ = std::move(cc);
    refreshScreen();
}

void MFMailComposeViewController::setMessageBody(std::string body, bool isHTML) {
    body_ = std::move(body);
    isHTML_ = isHTML;
    refreshScreen();
}

void MFMailComposeViewController::addAttachmentData(Data data, std::string mimeType, std::string fileName) {
    attachments_.push_back({std::move(data), std::move(mimeType), std::move(fileName)});
    refreshScreen();
}

Expected<std::string> MFMailComposeViewController::mimeMessage() const {
    // A line break in a header value would start a header (or the body) of
    // the sender's choosing.
    auto refuse = [](std::string_view what) {
        return Unexpected(mailSendError(fmt::format("The {} holds a line break; the message is not sent.", what)));
    };
    if (hasLineBreak(subject_)) return refuse("subject");
    for (auto* list : {&to_, &cc_, &bcc_}) {
        for (auto& a : *list) {
            if (hasLineBreak(a)) return refuse("address \"" + mailScreenLine(a) + "\"");
        }
    }
    for (const auto& a : attachments_) {
        if (hasLineBreak(a.fileName)) return refuse("attachment name \"" + mailScreenLine(a.fileName) + "\"");
    }
    const std::string boundary = "=_lantrel_" + UUID::random().string();
    std::string m;
    auto header = [&](std::string_view name, std::string_view value) { m += fmt::format("{}: {}\r\n", name, value); };
    header("From", account_.sender);
    if (!to_.empty()) header("To", joinAddresses(to_));
    if (!cc_.empty()) header("Cc", joinAddresses(cc_));
    header("Subject", headerText(subject_));
    header("Date", DateFormatter::httpDate(Date{Clock::now()}));
    header("Message-ID", "<" + UUID::random().string() + "@lantrel.localhost>");
    header("MIME-Version", "1.0");
    header("X-Mailer", "Lantrel");
    header("Content-Type", fmt::format("multipart/mixed; boundary=\"{}\"", boundary));
    m += "\r\nThis is a multi-part message in MIME format.\r\n";

    m += "\r\n--" + boundary + "\r\n";
    std::string bodyLines = crlfLines(body_);
    bool longLine = false;
    for (std::size_t start = 0; start < bodyLines.size();) {
        auto end = bodyLines.find("\r\n", start);
        if (end == std::string::npos) end = bodyLines.size();
        if (end - start > 998) longLine = true;
        start = end + 2;
    }
    header("Content-Type", std::string(isHTML_ ? "text/html" : "text/plain") + "; charset=UTF-8");
    if (isPlainASCII(std::string_view(body_).substr(0)) && !longLine && body_.find('\r') == std::string::npos) {
        header("Content-Transfer-Encoding", "7bit");
        m += "\r\n" + bodyLines + "\r\n";
    } else {
        header("Content-Transfer-Encoding", "base64");
        m += "\r\n" + base64Encode(body_, 76) + "\r\n";
    }
    for (const auto& a : attachments_) {
        m += "\r\n--" + boundary + "\r\n";
        header("Content-Type", safeMimeType(a.mimeType) + "; " + fileNameParameters(a.fileName, "name"));
        header("Content-Disposition", "attachment; " + fileNameParameters(a.fileName, "filename"));
        header("Content-Transfer-Encoding", "base64");
        m += "\r\n" + base64Encode(a.data, 76) + "\r\n";
    }
    m += "\r\n--" + boundary + "--\r\n";
    return m;
}

Expected<std::filesystem::path> MFMailComposeViewController::writeTo(const std::optional<std::filesystem::path>& folder,
                                                                     const std::string& message) const {
    if (!folder) return Unexpected(Error::withDescription(MFMailComposeErrorDomain, MFMailComposeErrorCodeSaveFailed,
                                                          "No folder is set up for mail."));
    if (auto made = files::createDirectory(*folder, true, 0700); !made) return Unexpected(made.error());
    std::time_t now = static_cast<std::time_t>(Clock::now());
    std::tm tm{};
    gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    auto path = *folder / fmt::format("{}-{}.eml", stamp, UUID::random().string().substr(0, 8));
    if (auto written = files::writeAtomically(path, message, 0600); !written) return Unexpected(written.error());
    return path;
}

void MFMailComposeViewController::report(MFMailComposeResult result, const std::optional<Error>& error) {
    auto keep = sharedAs<MFMailComposeViewController>();
    if (auto d = delegate_.lock()) d->didFinishWithResult(*this, result, error);
}

void MFMailComposeViewController::failSending(const Error& error) {
    log("Mail not sent: {}", error.localizedDescription());
    report(MFMailComposeResult::Failed,
           Error(MFMailComposeErrorDomain, MFMailComposeErrorCodeSendFailed,
                 Value::dictionary({{std::string(kLocalizedDescriptionKey), error.localizedDescription()},
                                    {std::string(kUnderlyingErrorKey), error.description()}})));
}

void MFMailComposeViewController::finishSending(const std::optional<Error>& error, const std::string& message) {
    bool cancelAsked = cancelSending_ && cancelSending_->load();
    sending_ = false;
    cancelSending_.reset();
    refreshScreen();
    if (error && error->domain == kSMTPErrorDomain && error->code == kSMTPErrorCancelled) {
        // Nothing was sent and nothing is reported: the composer is as it
        // was before Send, for the person to send again or to cancel.
        log("Mail not sent: {}", error->localizedDescription());
        return;
    }
    if (cancelAsked) log("The cancel came too late: the whole message had gone to {}", account_.host());
    if (error) {
        failSending(*error);
        return;
    }
    log("Mail sent through {} to {} recipient(s)", account_.host(), to_.size() + cc_.size() + bcc_.size());
    // The message went out: a copy that cannot be kept does not change that.
    if (auto copy = writeTo(sentFolder(), message)) lastWritten_ = *copy;
    else log("The copy of the sent mail cannot be kept: {}", copy.error().localizedDescription());
    report(MFMailComposeResult::Sent, std::nullopt);
}

bool MFMailComposeViewController::send() {
    uiAssertMainThread("MFMailComposeViewController::send");
    if (!presentingViewController() || sending_ || (to_.empty() && cc_.empty() && bcc_.empty())) return false;
    std::vector<std::string> recipients;
    for (auto* list : {&to_, &cc_, &bcc_}) {
        for (auto& a : *list) {
            auto address = hasLineBreak(a) ? std::nullopt : mailAddress(a);
            if (!address) {
                failSending(mailSendError(fmt::format("\"{}\" is not a mail address; the message is not sent.", mailScreenLine(a))));
                return true;
            }
            recipients.push_back(*address);
        }
    }
    auto message = mimeMessage();
    if (!message) {
        failSending(message.error());
        return true;
    }
    auto password = account_.password();
    if (!password) {
        failSending(password.error());
        return true;
    }
    sending_ = true;
    cancelSending_ = std::make_shared<std::atomic<bool>>(false);
    refreshScreen();
    struct Sending {
        std::shared_ptr<MFMailComposeViewController> composer;
        std::shared_ptr<std::atomic<bool>> cancelled;
        std::vector<std::string> recipients;
        std::string message;
        std::string password;
        std::optional<Error> error;
        BackgroundActivity activity{"mail"};
    };
    auto task = std::make_shared<Sending>();
    task->composer = sharedAs<MFMailComposeViewController>();
    task->cancelled = cancelSending_;
    task->recipients = std::move(recipients);
    task->message = std::move(*message);
    task->password = std::move(*password);
    std::thread([task]() mutable {
        auto sent = SMTPMailSender::send(task->composer->account_, task->password, task->recipients, task->message,
                                         task->cancelled.get());
        if (!sent) task->error = sent.error();
        task->password.assign(task->password.size(), '\0');
        RunLoop::main().post([task = std::move(task)] { task->composer->finishSending(task->error, task->message); });
    }).detach();
    return true;
}

bool MFMailComposeViewController::cancel() {
    uiAssertMainThread("MFMailComposeViewController::cancel");
    if (!presentingViewController()) return false;
    if (sending_) {
        // Stops the send; the composer is editable again once it has
        // stopped (finishSending).
        if (!cancelSending_ || cancelSending_->exchange(true)) return false;
        log("Cancelling the send through {}", account_.host());
        refreshScreen();
        return true;
    }
    auto screen = std::static_pointer_cast<MailComposeScreen>(screen_);
    auto sheet = UIActionSheet::create("", screen->sheetDelegate, "Cancel", "Delete Draft", {"Save Draft"});
    if (UIDevice::currentDevice().isPad()) sheet->showFromBarButtonItem(screen->navigationItem()->leftBarButtonItem(), true);
    else sheet->showInView(screen->view());
    return true;
}

bool MFMailComposeViewController::deleteDraft() {
    if (!presentingViewController()) return false;
    report(MFMailComposeResult::Cancelled, std::nullopt);
    return true;
}

bool MFMailComposeViewController::saveDraft() {
    if (!presentingViewController()) return false;
    auto message = mimeMessage();
    auto written = message ? writeTo(draftsFolder(), *message) : Expected<std::filesystem::path>(Unexpected(message.error()));
    if (!written) {
        report(MFMailComposeResult::Failed,
               Error(MFMailComposeErrorDomain, MFMailComposeErrorCodeSaveFailed,
                     Value::dictionary({{std::string(kLocalizedDescriptionKey), written.error().localizedDescription()}})));
        return true;
    }
    lastWritten_ = *written;
    report(MFMailComposeResult::Saved, std::nullopt);
    return true;
}

}  // namespace platform
