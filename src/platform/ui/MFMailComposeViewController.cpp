/*
 * Keeps a message's fields, shows them on a MailComposeScreen, and turns them into a MIMEMessage
 * through message() whenever it is sent, saved as a draft or asked for as text. send() copies the
 * account, message, password and sent folder into a shared task that runs on a background thread.
 * That thread streams the message to SMTPMailSender, writes each chunk into a staged copy in the
 * sent folder, and posts finishSending back to the main run loop. cancel() and the thread share
 * the cancelSending_ flag, and sending_ is cleared only in finishSending. Without a send, cancel()
 * opens a sheet whose delegate calls deleteDraft or saveDraft, and both end in report() to the
 * delegate.
 */
#include "MFMailComposeViewController.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <functional>
#include <fmt/format.h>

#include "MainThreadCheck.h"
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
#include "platform/BackgroundThreads.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/UUID.h"

namespace platform {
namespace {

// Folders set through setSentFolder and setDraftsFolder; an empty one falls back to the
// application home.
struct MailSettings {
    std::optional<std::filesystem::path> sent;
    std::optional<std::filesystem::path> drafts;
};

// A function-local static: one per process, made on first use, and replaced whole by
// resetForTesting.
MailSettings& settings() {
    static MailSettings s;
    return s;
}

Error saveError(std::string description) {
    return Error::withDescription(MFMailComposeErrorDomain, MFMailComposeErrorCodeSaveFailed, std::move(description));
}

// A new message file in a mail folder (made for the user alone when
// missing), written as the message is and in place only once committed.
Expected<files::StagedFile> stageMailFile(const std::optional<std::filesystem::path>& folder) {
    // A nullopt folder comes from sentFolder()/draftsFolder() when nothing is set and no home is
    // open; the error comes before anything touches the disk.
    if (!folder) return Unexpected(saveError("No folder is set up for mail."));
    if (auto made = files::createDirectory(*folder, true, 0700); !made) return Unexpected(made.error());
    // The name is the UTC time as YYYYMMDD-HHMMSS (15 characters, well inside the 32-byte buffer),
    // a dash, and the first 8 characters of a random UUID, so two messages staged in the same
    // second get different names.
    std::time_t now = static_cast<std::time_t>(Clock::now());
    std::tm tm{};
    gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    // Mode 0600, so only the user can read the file.
    return files::StagedFile::create(*folder / fmt::format("{}-{}.eml", stamp, UUID::random().string().substr(0, 8)), 0600);
}

// The name of a mail file not yet committed: a staged file's temporary name
// (".NAME.eml.tmp-XXXXXX", files::StagedFile).
bool isUnfinishedMailFileName(std::string_view name) {
    constexpr std::string_view marker = ".eml.tmp-";
    // The shortest match is 16 characters: the leading dot, the 9-character marker and 6 suffix
    // characters. For ".a.eml.tmp-Ab12Cd" (17 characters) the marker starts at 17 - 6 - 9 = 2.
    if (name.size() < 1 + marker.size() + 6 || name.front() != '.') return false;
    auto at = name.size() - 6 - marker.size();
    if (name.substr(at, marker.size()) != marker) return false;
    // The cast to unsigned char keeps isalnum defined for bytes above 127.
    return std::all_of(name.end() - 6, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// Hands the whole message to `take`, a piece at a time.
Expected<void> readWhole(MIMEMessage& message, const std::function<Expected<void>(std::string_view)>& take) {
    // One 64 KiB buffer is reused for every piece. A read of 0 marks the end, and an error from
    // either the read or `take` stops the loop at once.
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        auto n = message.read(buffer);
        if (!n) return Unexpected(n.error());
        if (*n == 0) return {};
        if (auto taken = take(std::string_view(buffer.data(), *n)); !taken) return taken;
    }
}

// Splits on commas and semicolons outside double quotes, trims spaces and tabs, and drops empty
// entries. For example `"B, C" <d>; e` gives `"B, C" <d>` and `e`, and "a,,b" gives just a and b.
std::vector<std::string> splitAddresses(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    auto flush = [&] {
        // Whenever b is found, e is found too; an entry that is all blanks adds nothing.
        auto b = current.find_first_not_of(" \t");
        auto e = current.find_last_not_of(" \t");
        if (b != std::string::npos) out.push_back(current.substr(b, e - b + 1));
        current.clear();
    };
    // A quoted name may hold the separators.
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (!quoted && (c == ',' || c == ';')) {
            flush();
            continue;
        }
        // Inside quotes, a backslash is kept and the next character is copied by the line below
        // without toggling `quoted`, so \" does not close the quote. An unclosed quote runs to the
        // end of the text as one entry.
        if (quoted && c == '\\' && i + 1 < text.size()) current += text[i++];
        else if (c == '"') quoted = !quoted;
        current += text[i];
    }
    flush();
    return out;
}

// Joins with ", ". refreshScreen compares this string with the To field to decide whether to
// rewrite it.
std::string joinAddresses(const std::vector<std::string>& list) {
    std::string out;
    for (auto& a : list) {
        if (!out.empty()) out += ", ";
        out += oneLine(a);
    }
    return out;
}

// Answers the Delete Draft / Save Draft sheet for its composer.
class DraftSheetDelegate : public UIActionSheetDelegate {
public:
    // Weak because the composer owns the screen and the screen owns this delegate; a strong
    // pointer here would form a cycle that is never freed.
    explicit DraftSheetDelegate(std::weak_ptr<MFMailComposeViewController> composer) : composer_(std::move(composer)) {}
    void clickedButtonAtIndex(UIActionSheet& sheet, std::int64_t index) override {
        auto composer = composer_.lock();
        if (!composer) return;
        // Buttons are matched by title, so the "Cancel" button matches neither branch and does
        // nothing.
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
    // Rebuilt on every refreshScreen, one label per attachment, stacked below the body.
    std::vector<std::shared_ptr<UILabel>> attachments;
    std::shared_ptr<UILabel> body = std::make_shared<UILabel>(CGRectMake(10, 100, 300, 200));
    // Held here so that it lives as long as the screen that shows the sheet.
    std::shared_ptr<DraftSheetDelegate> sheetDelegate;

    void viewDidLoad() override {
        UIViewController::viewDidLoad();
        to->setPlaceholder("To");
        body->setNumberOfLines(0);
        for (auto& v : std::initializer_list<std::shared_ptr<UIView>>{to, cc, subject, body}) view()->addSubview(v);
        // refreshScreen can build these labels before the view loads, when it cannot add them, so
        // they are added here.
        for (auto& a : attachments) view()->addSubview(a);
    }
};

}  // namespace

// Checks only that an account is configured; create() asks MailAccount::current() separately.
bool MFMailComposeViewController::canSendMail() { return MailAccount::configured().has_value(); }
void MFMailComposeViewController::setSentFolder(std::optional<std::filesystem::path> folder) {
    settings().sent = std::move(folder);
}
// An explicit folder comes first, then Library/Mail/Sent of an open home; otherwise nullopt, which
// stageMailFile turns into an error.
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
void MFMailComposeViewController::removeUnfinishedCopies() {
    for (const auto& folder : {sentFolder(), draftsFolder()}) {
        if (!folder) continue;
        std::error_code ec;
        // A folder that is missing or cannot be read sets ec, and that folder is skipped without a
        // log.
        for (std::filesystem::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (!isUnfinishedMailFileName(it->path().filename().string())) continue;
            std::error_code typeError;
            // is_regular_file follows links, so the is_symlink test leaves in place a link whose
            // name looks like a temporary file. An error in either test also skips the entry.
            if (!it->is_regular_file(typeError) || it->is_symlink(typeError)) continue;
            std::error_code removeError;
            // remove returns false with no error when the file is already gone; nothing is logged
            // then.
            if (std::filesystem::remove(it->path(), removeError))
                log("Removed {}, an unfinished copy of a mail left by an earlier run", it->path().string());
            else if (removeError)
                log("The unfinished copy of a mail {} cannot be removed: {}", it->path().string(), removeError.message());
        }
    }
}

// Clears both overrides, so the folders fall back to the home again.
void MFMailComposeViewController::resetForTesting() { settings() = MailSettings(); }

MFMailComposeViewController::MFMailComposeViewController(MailAccount account) : account_(std::move(account)) {}

std::shared_ptr<MFMailComposeViewController> MFMailComposeViewController::create() {
    // Runs only on the main thread, like send and cancel, which touch the same fields.
    uiAssertMainThread("MFMailComposeViewController::create");
    auto account = MailAccount::current();
    if (!account) {
        // The caller tells the person there is no account; the log says why
        // and how to set one up.
        log("No mail account can be used: {}. Set one up with: {} (the password on standard input)",
            account.error().localizedDescription(), MailAccount::setUpCommand());
        return nullptr;
    }
    auto composer = std::make_shared<MFMailComposeViewController>(std::move(*account));
    auto screen = std::make_shared<MailComposeScreen>();
    // The delegate receives the composer as a weak_ptr (see DraftSheetDelegate).
    screen->sheetDelegate = std::make_shared<DraftSheetDelegate>(composer);
    composer->screen_ = screen;
    // Kept so refreshScreen can read and rewrite the field without casting screen_.
    composer->toField_ = screen->to;
    std::weak_ptr<MFMailComposeViewController> weak = composer;
    screen->to->addTarget(
        [weak](UIControl& field) {
            if (auto c = weak.lock()) {
                // Every edit re-parses the whole field into to_, so to_ always follows what was
                // typed.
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
    // With no recipients yet, this leaves Send disabled.
    composer->refreshScreen();
    return composer;
}

void MFMailComposeViewController::refreshScreen() {
    auto screen = std::static_pointer_cast<MailComposeScreen>(screen_);
    // A composer built through the public constructor instead of create() has no screen, and every
    // refresh stops here.
    if (!screen) return;
    bool cancelling = cancelSending_ && cancelSending_->load();
    // Cancelling takes precedence over sending, and sending over the subject.
    screen->setTitle(cancelling ? "Cancelling..." : sending_ ? "Sending..." : subject_.empty() ? "New Message" : oneLine(subject_));
    // Text that already parses to to_ is left as typed. With the field "a,b" and to_ {a, b}, the
    // joined "a, b" differs from the field, but splitting the field gives to_, so the field is
    // kept. setToRecipients from code replaces the text.
    if (toField_->text() != joinAddresses(to_) && splitAddresses(toField_->text()) != to_) toField_->setText(joinAddresses(to_));
    screen->cc->setText(cc_.empty() ? "" : "Cc: " + joinAddresses(cc_));
    screen->cc->setHidden(cc_.empty());
    screen->subject->setText("Subject: " + oneLine(subject_));
    screen->body->setText(body_);
    // Labels are only on the view once it has loaded; before that they were never added.
    if (screen->isViewLoaded()) {
        for (auto& l : screen->attachments) l->removeFromSuperview();
    }
    screen->attachments.clear();
    // The first label goes at y 300, just below the body (100 + 200), the next at 324, and so on.
    double y = 300;
    for (auto& a : attachments_) {
        auto label = std::make_shared<UILabel>(CGRectMake(10, y, 300, 22));
        label->setText(fmt::format("Attachment: {} ({}, {} bytes)", oneLine(a.fileName), a.mimeType, a.size));
        screen->attachments.push_back(label);
        if (screen->isViewLoaded()) screen->view()->addSubview(label);
        y += 24;
    }
    if (auto send = screen->navigationItem()->rightBarButtonItem())
        send->setEnabled(!sending_ && (!to_.empty() || !cc_.empty() || !bcc_.empty()));
    // Disabled once a cancel is asked, so the button cannot be pressed again until the send stops.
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
    attachments_.push_back(MailAttachment::withData(std::move(data), std::move(mimeType), std::move(fileName)));
    refreshScreen();
}

Expected<void> MFMailComposeViewController::addAttachmentFile(const std::filesystem::path& path, std::string mimeType,
                                                              std::string fileName) {
    // The file is opened here; on failure nothing is attached and the screen is unchanged.
    auto attachment = MailAttachment::withFile(path, std::move(mimeType), std::move(fileName));
    if (!attachment) return Unexpected(attachment.error());
    attachments_.push_back(std::move(*attachment));
    refreshScreen();
    return {};
}

Expected<MIMEMessage> MFMailComposeViewController::message() const {
    // Built anew from the current fields on each call, so the message sent, saved or returned as
    // text is what the composer holds at that moment.
    return MIMEMessage::make({account_.sender, to_, cc_, bcc_, subject_, body_, isHTML_, attachments_});
}

Expected<std::string> MFMailComposeViewController::mimeMessage() const {
    auto m = message();
    if (!m) return Unexpected(m.error());
    std::string text;
    // size() sets the capacity up front, so appending the pieces does not reallocate as the text
    // grows.
    text.reserve(m->size());
    auto whole = readWhole(*m, [&](std::string_view piece) -> Expected<void> {
        text += piece;
        return {};
    });
    if (!whole) return Unexpected(whole.error());
    return text;
}

void MFMailComposeViewController::report(MFMailComposeResult result, const std::optional<Error>& error) {
    // Holds a reference across the delegate call, which may dismiss the composer and drop its last
    // other owner. Without a delegate, the result goes nowhere.
    auto keep = sharedAs<MFMailComposeViewController>();
    if (auto d = delegate_.lock()) d->didFinishWithResult(*this, result, error);
}

void MFMailComposeViewController::failSending(const Error& error) {
    log("Mail not sent: {}", error.localizedDescription());
    // The caller's error is wrapped under the send-failed code: its short text becomes the
    // description and its full description becomes the underlying error.
    report(MFMailComposeResult::Failed,
           Error(MFMailComposeErrorDomain, MFMailComposeErrorCodeSendFailed,
                 Value::dictionary({{std::string(kLocalizedDescriptionKey), error.localizedDescription()},
                                    {std::string(kUnderlyingErrorKey), error.description()}})));
}

void MFMailComposeViewController::finishSending(const std::optional<Error>& error, const Expected<std::filesystem::path>& copy) {
    // Read before the flag is reset below; it tells a late cancel apart from none.
    bool cancelAsked = cancelSending_ && cancelSending_->load();
    // Cleared and redrawn before any report, so the delegate sees isSending() false and Send
    // enabled again.
    sending_ = false;
    cancelSending_.reset();
    refreshScreen();
    // An abandoned send was logged by its thread; nobody waits for it.
    if (error && error->domain == kSMTPErrorDomain && error->code == kSMTPErrorAbandoned) return;
    if (error && error->domain == kSMTPErrorDomain && error->code == kSMTPErrorCancelled) {
        // Nothing was sent and nothing is reported: the composer is as it
        // was before Send, for the person to send again or to cancel.
        log("Mail not sent: {}", error->localizedDescription());
        return;
    }
    // The cancel was asked but the send did not stop, so the server's answer is still reported
    // below.
    if (cancelAsked) log("The cancel came too late: the whole message had gone to {}", account_.host());
    if (error) {
        failSending(*error);
        return;
    }
    // The count adds the three lists, so an address given twice is counted twice.
    log("Mail sent through {} to {} recipient(s)", account_.host(), to_.size() + cc_.size() + bcc_.size());
    // The message went out: a copy that cannot be kept does not change that.
    if (copy) lastWritten_ = *copy;
    else log("The copy of the sent mail cannot be kept: {}", copy.error().localizedDescription());
    report(MFMailComposeResult::Sent, std::nullopt);
}

bool MFMailComposeViewController::send() {
    uiAssertMainThread("MFMailComposeViewController::send");
    // A refused press answers false. Failures of the message or the password below are reported to
    // the delegate and answer true, with sending_ still false.
    if (!presentingViewController() || sending_ || (to_.empty() && cc_.empty() && bcc_.empty())) return false;
    auto message = this->message();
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
    // Everything the thread needs is copied in, so the thread never reads the composer's fields.
    // The strong composer pointer keeps the composer alive until finishSending runs, and the
    // activity lasts as long as the task.
    struct Sending {
        std::shared_ptr<MFMailComposeViewController> composer;
        std::shared_ptr<std::atomic<bool>> cancelled;
        std::shared_ptr<std::atomic<bool>> abandoned = std::make_shared<std::atomic<bool>>(false);
        MailAccount account;
        std::optional<MIMEMessage> message;
        std::optional<std::filesystem::path> sentFolder;
        std::string password;
        std::optional<Error> error;
        // Starts as a success with an empty path; on a send error it is never used, since
        // finishSending returns before it is read.
        Expected<std::filesystem::path> copy = std::filesystem::path();
        BackgroundActivity activity{"mail"};
    };
    auto task = std::make_shared<Sending>();
    task->composer = sharedAs<MFMailComposeViewController>();
    task->cancelled = cancelSending_;
    task->account = account_;
    task->message = std::move(*message);
    // Resolved at the press, so a later folder change does not move this copy.
    task->sentFolder = sentFolder();
    task->password = std::move(*password);
    // The send is abandoned when the application ends
    // (BackgroundThreads::stopAll): it stops at once, whatever it waits for.
    auto abandoned = task->abandoned;
    BackgroundThreads::start([task]() mutable {
        {
            // The copy for the sent folder is written as the message goes
            // out, and kept only when the server took it (an uncommitted one,
            // of a send that failed, was cancelled or abandoned, is removed
            // at the end of this block).
            auto copy = stageMailFile(task->sentFolder);
            // Each chunk the sender pulls is also written to the copy. After the first failed
            // write, `copy` holds the error, later chunks skip writing, and the send goes on.
            auto read = [&](std::span<char> out) -> Expected<std::size_t> {
                auto n = task->message->read(out);
                if (n && copy) {
                    if (auto written = copy->write(std::string_view(out.data(), *n)); !written) copy = Unexpected(written.error());
                }
                return n;
            };
            auto sent = SMTPMailSender::send(task->account, task->password, task->message->recipients(), task->message->size(), read,
                                             task->cancelled.get(), task->abandoned.get());
            // The password is overwritten as soon as the sender no longer needs it.
            task->password.assign(task->password.size(), '\0');
            // Said here: the main run loop no longer runs once the
            // application has ended.
            if (!sent && sent.error().domain == kSMTPErrorDomain && sent.error().code == kSMTPErrorAbandoned)
                log("Mail not sent, as the application ends: {}", sent.error().localizedDescription());
            // A send error takes precedence. The copy is committed only after a successful send,
            // and a copy error is passed on without failing the send.
            if (!sent) task->error = sent.error();
            else if (!copy) task->copy = Unexpected(copy.error());
            else if (auto kept = copy->commit(); !kept) task->copy = Unexpected(kept.error());
            else task->copy = copy->path();
        }
        // finishSending must run on the main thread, where the composer's fields live. The task
        // moves into the posted call, so it lives until that call has run.
        RunLoop::main().post([task = std::move(task)] { task->composer->finishSending(task->error, task->copy); });
    }, [abandoned] { abandoned->store(true); });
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
    // On a pad, the sheet is anchored at the Cancel button; elsewhere it is shown over the whole
    // screen.
    if (UIDevice::currentDevice().isPad()) sheet->showFromBarButtonItem(screen->navigationItem()->leftBarButtonItem(), true);
    else sheet->showInView(screen->view());
    return true;
}

// Writes nothing: the draft is dropped, and the delegate hears Cancelled.
bool MFMailComposeViewController::deleteDraft() {
    if (!presentingViewController()) return false;
    report(MFMailComposeResult::Cancelled, std::nullopt);
    return true;
}

bool MFMailComposeViewController::saveDraft() {
    if (!presentingViewController()) return false;
    auto written = [&]() -> Expected<std::filesystem::path> {
        auto message = this->message();
        if (!message) return Unexpected(message.error());
        // Resolved at each save, so a folder set after create() is used.
        auto file = stageMailFile(draftsFolder());
        if (!file) return Unexpected(file.error());
        auto whole = readWhole(*message, [&](std::string_view piece) { return file->write(piece); });
        if (!whole) return Unexpected(whole.error());
        if (auto committed = file->commit(); !committed) return Unexpected(committed.error());
        return file->path();
    }();
    if (!written) {
        // Reported under the save-failed code, with only the short text of the cause. lastWritten_
        // keeps its earlier value.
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
