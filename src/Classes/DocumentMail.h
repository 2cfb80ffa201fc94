#pragma once

// The mail of a document, the same from the browsers and from the viewers:
// the message that sends one document (the subject "Document from
// Quarlo", the document attached under its name with the MIME type its
// extension gives (MimeTypes.h), the plain-text body "Quarlo Document", the
// texts looked up in the string table), and a "mailto:" URL handed to the
// system's mail application.

#include <filesystem>
#include <string>

#include "platform/Error.h"
#include "platform/URL.h"

namespace platform {
class MFMailComposeViewController;
}

class DocumentMail {
public:
    // Fills a composer the caller made (and whose delegate it set) with the
    // document at `path`, attached under `attachmentName`: the file is
    // opened now and read only as the message is sent. The error when it
    // cannot be opened (or is no regular file).
    static platform::Expected<void> fill(platform::MFMailComposeViewController& composer,
                                         const std::filesystem::path& path, const std::string& attachmentName);

    // "mailto:" with one recipient, two copy recipients, the subject
    // "Quarlo Document" and the body "Quarlo Document!", percent-escaped.
    static platform::URL mailAppURL();
    // Hands mailAppURL() to the system; answers whether it can be opened.
    static bool launchMailApp();
};
