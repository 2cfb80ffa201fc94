/*
 * Builds a document's mail in two ways: fill sets subject, attachment and body on a composer the
 * caller made, and mailAppURL assembles a percent-escaped mailto link that launchMailApp hands to
 * the system. Both the viewers and the browsers reach launchMailApp through their
 * launchMailAppOnDevice.
 */
#include "DocumentMail.h"

#include "MimeTypes.h"
#include "platform/Bundle.h"
#include "platform/PercentEncoding.h"
#include "platform/ui/MFMailComposeViewController.h"
#include "platform/ui/UIApplication.h"

using namespace platform;

namespace {

// Sample addresses: the mail application lets the user change them.
constexpr std::string_view kRecipient = "first@example.com";
constexpr std::string_view kCopyRecipients = "second@example.com,third@example.com";

}  // namespace

Expected<void> DocumentMail::fill(MFMailComposeViewController& composer, const std::filesystem::path& path,
                                  const std::string& attachmentName) {
    composer.setSubject(localizedString("Document from Quarlo"));
    // A failed attachment returns its error at once, so the composer keeps its subject but gets no
    // body, and the caller must not present it.
    if (auto attached = composer.addAttachmentFile(path, mimeTypeForFileName(attachmentName), attachmentName); !attached)
        return attached;
    composer.setMessageBody(localizedString("Quarlo Document"), false);
    return {};
}

URL DocumentMail::mailAppURL() {
    std::string recipients = "mailto:" + std::string(kRecipient) + "?cc=" + std::string(kCopyRecipients) +
                             "&subject=Quarlo Document";
    std::string text = recipients + "&body=Quarlo Document!";
    // Escaping leaves only characters a URL may hold, so the text parses.
    return *URL::parse(percentEncode(text, kURLTextSet));
}

bool DocumentMail::launchMailApp() { return UIApplication::sharedApplication().openURL(mailAppURL()); }
