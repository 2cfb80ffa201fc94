#pragma once

// The mail composer. Whether mail can be sent is a setting (canSendMail);
// without it, create() answers nullptr, as the platform's initialiser
// answers nil when the device has no mail account.
//
// Presented modally it shows the message (To, Cc, Subject, attachments,
// body) with Cancel and Send. Send (enabled once there is a recipient;
// a person types addresses into the To field) writes the message as a MIME
// .eml file, attachments in Base64, into the outbox folder and reports
// Sent; Cancel asks Delete Draft / Save Draft (a saved draft goes into the
// drafts folder) and reports Cancelled or Saved. A write that fails reports
// Failed with the error. The delegate hears the result and dismisses the
// composer; the composer never dismisses itself.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

    static bool canSendMail();
    // Settings: whether an account exists, where sent messages and saved
    // drafts go (by default Library/Mail/Outbox and Library/Mail/Drafts of
    // the application home, when one is open), the sender's address.
    static void setCanSendMail(bool can);
    static void setOutboxFolder(std::optional<std::filesystem::path> folder);
    static std::optional<std::filesystem::path> outboxFolder();
    static void setDraftsFolder(std::optional<std::filesystem::path> folder);
    static std::optional<std::filesystem::path> draftsFolder();
    static void setSenderAddress(std::string address);
    static void resetForTesting();

    // A new composer, or nullptr when mail cannot be sent.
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
    // Answers false when the composer is not presented (or nobody to send to).
    bool send();
    bool cancel();
    bool deleteDraft();
    bool saveDraft();
    // The file the last send or save wrote.
    const std::optional<std::filesystem::path>& lastWrittenFile() const { return lastWritten_; }

    // The message as MIME text (CRLF line ends), as send() writes it.
    std::string mimeMessage() const;

    MFMailComposeViewController();

private:
    void refreshScreen();
    void report(MFMailComposeResult result, const std::optional<Error>& error);
    Expected<std::filesystem::path> writeTo(const std::optional<std::filesystem::path>& folder) const;

    std::weak_ptr<MFMailComposeViewControllerDelegate> delegate_;
    std::string subject_;
    std::vector<std::string> to_, cc_, bcc_;
    std::string body_;
    bool isHTML_ = false;
    std::vector<Attachment> attachments_;
    std::optional<std::filesystem::path> lastWritten_;
    std::shared_ptr<UIViewController> screen_;
    std::shared_ptr<UITextField> toField_;
};

}  // namespace platform
