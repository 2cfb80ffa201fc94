#pragma once

// The process-wide and per-thread set-up that the XML wrapper needs from
// libxml2 and libxslt, and the guards that keep documents from outside in
// their place:
//
// - every parse of a document uses fixed options: no entity substitution, no
//   DTD loading, no network, no dictionary (so detached nodes own their
//   names), ignorable blanks dropped;
// - a document whose entity references would expand to more than a fixed
//   budget is refused;
// - one external-entity loader and one style-sheet document loader for the
//   whole process: they read local files only, and only below the folders
//   that a ReadScope on the current thread allows (none outside a
//   transformation);
// - libxslt's security preferences forbid writing files, creating folders
//   and any network access;
// - libxml2's structured errors are kept per thread (the last one of each
//   thread), with the hook installed on every thread that uses the wrapper;
// - libxslt's messages go to the log and are collected while a
//   MessageCapture lives on the thread;
// - what libxml2 and libxslt allocate for a thread is counted while a
//   MemoryBudget lives on it (every allocation of the two libraries goes
//   through the wrapper's allocation functions, installed when the program
//   starts; without a budget they only pass the call on).
//
// The global clean-up functions of libxml2 and libxslt are never called: they
// tear down state that other threads may be using.

#include <libxml/tree.h>

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ddxml {

// Runs the process-wide set-up once and the per-thread set-up once per
// thread. Every entry point of the wrapper calls it.
void ensureInitialised();

// The last libxml2 error reported on this thread.
struct ErrorRecord {
    int code = 0;
    std::string message;
};
std::optional<ErrorRecord> lastErrorRecord();
void setLastErrorRecord(int code, std::string message);

// Entity references of one document may expand to at most this many bytes.
inline constexpr std::size_t kEntityExpansionLimit = 10u * 1024u * 1024u;

// Parses a document with the fixed options; nullptr when it is not
// well-formed or its entities expand beyond the budget (the reason is then
// the thread's last error). url becomes the document's base (may be null).
xmlDocPtr parseDocument(std::string_view text, const char* url);

// True when the document's entity references stay within the budget.
bool entityExpansionWithinBudget(xmlDocPtr doc);

// While an instance lives, files below the given folders (and nothing else)
// may be read on this thread by the entity loader, the style-sheet loader
// and document(). Scopes nest; the innermost one counts.
class ReadScope {
public:
    explicit ReadScope(const std::vector<std::filesystem::path>& folders);
    ~ReadScope();
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;
    const std::vector<std::filesystem::path>& folders() const { return folders_; }

private:
    std::vector<std::filesystem::path> folders_;
    ReadScope* outer_;
};

// True when the URL or path names a local file that the current ReadScope
// allows.
bool mayRead(std::string_view urlOrPath);

// While an instance lives on a thread, what libxml2 and libxslt hold for
// that thread's work (what they allocated there, less what they freed) may
// grow to `bytes`. Past that, exceeded() turns true, and the parse or the
// transformation under way stops at its next step and fails, instead of
// growing on: a small document that would take gigabytes to build or to
// transform costs no more than the budget (and what one step allocates).
// Budgets nest; the innermost counts.
class MemoryBudget {
public:
    explicit MemoryBudget(std::size_t bytes);
    ~MemoryBudget();
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    std::size_t limit() const { return limit_; }
    bool exceeded() const { return exceeded_; }
    // The most held at once since the budget began.
    std::size_t peak() const { return peak_ > 0 ? static_cast<std::size_t>(peak_) : 0; }

private:
    friend void accountAllocation(std::ptrdiff_t change);
    std::size_t limit_;
    std::ptrdiff_t held_ = 0;
    std::ptrdiff_t peak_ = 0;
    bool exceeded_ = false;
    MemoryBudget* outer_;
};

// The budget of the calling thread, if one lives.
MemoryBudget* currentMemoryBudget();
// Counts a change of what the libraries hold for this thread.
void accountAllocation(std::ptrdiff_t change);

// While an instance lives, the transformation of `context` is the one this
// thread stops when its budget is exceeded.
class TransformationWatch {
public:
    explicit TransformationWatch(void* transformContext);
    ~TransformationWatch();
    TransformationWatch(const TransformationWatch&) = delete;
    TransformationWatch& operator=(const TransformationWatch&) = delete;

private:
    void* outer_;
};

// Transformations run one at a time in the process.
std::mutex& transformationMutex();

// Hands one complete line of a libxslt message to the log and the capture.
void appendMessageLine(std::string line);

// While an instance lives, libxslt's messages on this thread are collected
// (they still reach the log).
class MessageCapture {
public:
    MessageCapture();
    ~MessageCapture();
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;
    // The collected lines joined by "; ", empty when there were none.
    std::string text() const;

private:
    friend void appendMessageLine(std::string line);
    std::vector<std::string> lines_;
    MessageCapture* outer_;
};

// The text without leading and trailing white space.
std::string trimWhitespace(std::string_view text);

}  // namespace ddxml
