#pragma once

// The mail composer, on the user's mail account (MailAccount.h). Without a
// configured account (server address, sender, user name, and the password
// in the keychain) canSendMail() is false and create() answers nullptr, as
// the platform's initialiser answers nil when the device has no mail
// account.
//
// Presented modally it shows the message (To, Cc, Subject, attachments,
// body) with Cancel and Send. Send (enabled once there is a recipient;
// a person types addresses into the To field, separated by commas, a name
// with a comma in quotes) sends the MIME message (MIMEMessage.h:
// attachments in Base64 under their MIME types) through the account's SMTP
// server (SMTPMailSender.h) on a thread of its own (a BackgroundActivity
// while it lasts). The message is written as it goes out: an attachment
// given as a file is read and encoded there, a chunk at a time, so neither
// its size nor its sending weighs on the main thread. The delegate hears
// Sent only once the server accepted the message for every recipient, else
// Failed with the server's or the connection's error (or why an attachment
// could not be read). A copy of what was sent is kept in the sent folder (a
// file only the user may read), written alongside the transfer and put in
// place only once the server took the message. A header value that holds a
// line break (CR or LF) in the subject or an attachment's name, and a
// recipient that parseMailbox() refuses (MailAccount.h: not a mail address,
// or one that cannot be sent, such as characters beyond ASCII before the
// @), are refused at Send, before any connection: Failed, with the log
// naming it, nothing sent.
// Bcc recipients get the message without a Bcc header. Cancel asks Delete
// Draft / Save Draft (a saved draft is written, a piece at a time, into the
// drafts folder) and reports Cancelled or Saved. Cancel while the message
// is being sent stops the send ("Cancelling..." until it has stopped):
// nothing more goes to the server, no copy is kept, the log says the send
// was cancelled, the delegate hears nothing, and the composer is editable
// again (Send once more, or Cancel for the drafts question). Once the whole
// message has gone to the server the cancel comes too late, and the
// server's answer is reported as usual. The delegate hears the result and
// dismisses the composer; the composer never dismisses itself. A send still
// under way when the application ends is abandoned
// (BackgroundThreads::stopAll): it stops at once whatever it waits for, no
// copy is kept, and the log says so.
//
// create() without a usable account logs why (none set up, a stored value
// that is not valid, no password in the keychain) and the command that sets
// one up.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MIMEMessage.h"
#include "MailAccount.h"
#include "UINavigationController.h"
#include "platform/Error.h"
#include "platform/Value.h"

namespace platform {

class MFMailComposeViewController;
class UITextField;

enum class MFMailComposeResult { Cancelled = 0, Saved = 1, Sent = 2, Failed = 3 };

inline constexpr const char* MFMailComposeErrorDomain = "MFMailComposeErrorDomain";
inline constexpr std::int64_t MFMailComposeErrorCodeSaveFailed = 0;
inline constexpr std::int64_t MFMailComposeErrorCodeSendFailed = 1;

class MFMailComposeViewControllerDelegate {
public:
    virtual ~MFMailComposeViewControllerDelegate() = default;
    // mailComposeController:didFinishWithResult:error:
    virtual void didFinishWithResult(MFMailComposeViewController&, MFMailComposeResult result,
                                     const std::optional<Error>& error) = 0;
};

class MFMailComposeViewController : public UINavigationController {
public:
    using Attachment = MailAttachment;

    // True when a mail account is configured.
    static bool canSendMail();
    // Where copies of sent messages and saved drafts go (by default
    // Library/Mail/Sent and Library/Mail/Drafts of the application home,
    // when one is open).
    static void setSentFolder(std::optional<std::filesystem::path> folder);
    static std::optional<std::filesystem::path> sentFolder();
    static void setDraftsFolder(std::optional<std::filesystem::path> folder);
    static std::optional<std::filesystem::path> draftsFolder();
    // Removes from both folders the unfinished copies (".NAME.eml.tmp-XXXXXX")
    // that a run killed or crashed while writing one left behind, and logs
    // each. Call at launch, while no other composer of the home writes.
    static void removeUnfinishedCopies();
    static void resetForTesting();

    // A new composer on the configured account, or nullptr without one.
    static std::shared_ptr<MFMailComposeViewController> create();

    std::shared_ptr<MFMailComposeViewControllerDelegate> mailComposeDelegate() const { return delegate_.lock(); }
    void setMailComposeDelegate(std::weak_ptr<MFMailComposeViewControllerDelegate> d) { delegate_ = std::move(d); }

    void setSubject(std::string subject);
    const std::string& subject() const { return subject_; }
    void setToRecipients(std::vector<std::string> to);
    const std::vector<std::string>& toRecipients() const { return to_; }
    void setCcRecipients(std::vector<std::string> cc);
    const std::vector<std::string>& ccRecipients() const { return cc_; }
    void setBccRecipients(std::vector<std::string> bcc) { bcc_ = std::move(bcc); }
    const std::vector<std::string>& bccRecipients() const { return bcc_; }
    void setMessageBody(std::string body, bool isHTML);
    const std::string& messageBody() const { return body_; }
    bool isHTML() const { return isHTML_; }
    // An attachment of bytes in memory.
    void addAttachmentData(Data data, std::string mimeType, std::string fileName);
    // An attachment of a file: opened now (what is sent is this file's
    // bytes, even when its name is moved before Send) and read only as the
    // message is written. The error when it cannot be opened (or is no
    // regular file); nothing is attached then.
    Expected<void> addAttachmentFile(const std::filesystem::path& path, std::string mimeType, std::string fileName);
    const std::vector<Attachment>& attachments() const { return attachments_; }

    // What a person does (the console's Send and Cancel buttons call these).
    // send() answers false when the composer is not presented, has nobody
    // to send to, or is sending already; cancel() when it is not presented
    // or a cancel of the send is under way.
    bool send();
    bool cancel();
    bool deleteDraft();
    bool saveDraft();
    // True from Send until the delegate hears the outcome (or a cancelled
    // send has stopped).
    bool isSending() const { return sending_; }
    // The file the last send (its copy in the sent folder) or save wrote.
    const std::optional<std::filesystem::path>& lastWrittenFile() const { return lastWritten_; }

    // The whole message as MIME text (CRLF line ends), as send() sends it
    // and Save Draft saves it (the same writer; no Bcc header), or why it
    // cannot be sent (a header value with a line break, a recipient that is
    // not an address, an attachment file that cannot be read). It is held
    // whole in memory: for tests.
    Expected<std::string> mimeMessage() const;

    explicit MFMailComposeViewController(MailAccount account);

private:
    void refreshScreen();
    void report(MFMailComposeResult result, const std::optional<Error>& error);
    void failSending(const Error& error);
    // The message of what the composer holds now.
    Expected<MIMEMessage> message() const;
    void finishSending(const std::optional<Error>& error, const Expected<std::filesystem::path>& copy);

    MailAccount account_;
    std::weak_ptr<MFMailComposeViewControllerDelegate> delegate_;
    std::string subject_;
    std::vector<std::string> to_, cc_, bcc_;
    std::string body_;
    bool isHTML_ = false;
    std::vector<MailAttachment> attachments_;
    std::optional<std::filesystem::path> lastWritten_;
    bool sending_ = false;
    // Set by Cancel while sending; watched by the send.
    std::shared_ptr<std::atomic<bool>> cancelSending_;
    std::shared_ptr<UIViewController> screen_;
    std::shared_ptr<UITextField> toField_;
};

}  // namespace platform
