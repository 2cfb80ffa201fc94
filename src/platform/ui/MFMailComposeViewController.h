#pragma once

// The mail composer, on the user's mail account (MailAccount.h). Without a
// configured account (server address, sender, user name, and the password
// in the keychain) canSendMail() is false and create() answers nullptr, as
// the platform's initialiser answers nil when the device has no mail
// account.
//
// Presented modally it shows the message (To, Cc, Subject, attachments,
// body) with Cancel and Send. Send (enabled once there is a recipient;
// a person types addresses into the To field) builds the MIME message
// (attachments in Base64 under their MIME types) and sends it through the
// account's SMTP server (SMTPMailSender.h) on a thread of its own (a
// BackgroundActivity while it lasts); the delegate hears Sent only once
// the server accepted the message for every recipient, else Failed with
// the server's or the connection's error. A copy of what was sent is kept
// in the sent folder (a file only the user may read). A header value that
// holds a line break (CR or LF) in the subject, an address or an
// attachment's name, and a recipient that is not a mail address, are
// refused: Failed, nothing sent. Bcc recipients get the message without a
// Bcc header. Cancel asks Delete Draft / Save Draft (a saved draft goes
// into the drafts folder) and reports Cancelled or Saved. Cancel while the
// message is being sent stops the send ("Cancelling..." until it has
// stopped): nothing more goes to the server, no copy is kept, the log says
// the send was cancelled, the delegate hears nothing, and the composer is
// editable again (Send once more, or Cancel for the drafts question). Once
// the whole message has gone to the server the cancel comes too late, and
// the server's answer is reported as usual. The delegate hears the result
// and dismisses the composer; the composer never dismisses itself.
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
    struct Attachment {
        Data data;
        std::string mimeType;
        std::string fileName;
    };

    // True when a mail account is configured.
    static bool canSendMail();
    // Where copies of sent messages and saved drafts go (by default
    // Library/Mail/Sent and Library/Mail/Drafts of the application home,
    // when one is open).
    static void setSentFolder(std::optional<std::filesystem::path> folder);
    static std::optional<std::filesystem::path> sentFolder();
    static void setDraftsFolder(std::optional<std::filesystem::path> folder);
    static std::optional<std::filesystem::path> draftsFolder();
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
    void addAttachmentData(Data data, std::string mimeType, std::string fileName);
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

    // The message as MIME text (CRLF line ends), as send() sends it (no
    // Bcc header), or why it cannot be sent (a header value with a line
    // break).
    Expected<std::string> mimeMessage() const;

    explicit MFMailComposeViewController(MailAccount account);

private:
    void refreshScreen();
    void report(MFMailComposeResult result, const std::optional<Error>& error);
    void failSending(const Error& error);
    void finishSending(const std::optional<Error>& error, const std::string& message);
    Expected<std::filesystem::path> writeTo(const std::optional<std::filesystem::path>& folder, const std::string& message) const;

    MailAccount account_;
    std::weak_ptr<MFMailComposeViewControllerDelegate> delegate_;
    std::string subject_;
    std::vector<std::string> to_, cc_, bcc_;
    std::string body_;
    bool isHTML_ = false;
    std::vector<Attachment> attachments_;
    std::optional<std::filesystem::path> lastWritten_;
    bool sending_ = false;
    // Set by Cancel while sending; watched by the send.
    std::shared_ptr<std::atomic<bool>> cancelSending_;
    std::shared_ptr<UIViewController> screen_;
    std::shared_ptr<UITextField> toField_;
};

}  // namespace platform
