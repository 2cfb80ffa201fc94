#pragma once

// The record of one web download in the download store ("Download.sqlite"
// in the Documents folder): what to fetch (url, method, query and header
// fields), how far it got (bytesReceived, bytesExpected), its state
// (running, done) and when it was made (timeStamp). Typed accessors over the
// entity "Download" of the data model (resources/Download.mom); an unset
// value reads as empty, false or nothing.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Value.h"
#include "platform/store/NSManagedObject.h"
#include "platform/store/NSManagedObjectContext.h"

class Download : public platform::NSManagedObject {
public:
    static constexpr std::string_view kEntityName = "Download";
    // The store file, in the Documents folder.
    static constexpr std::string_view kStoreFileName = "Download.sqlite";

    // Makes the store produce Download objects for the entity and registers
    // the dictionary transformer of its two dictionary attributes. Call it
    // before the store is opened; calling it again does nothing.
    static void registerClasses();

    // Inserts a new record into the context (whose model must have the
    // entity).
    static std::shared_ptr<Download> insertNewObject(platform::NSManagedObjectContext& context);
    // Inserts the record of a new download of the URL, as the download
    // screen makes it: method "GET", not running, not done, stamped now.
    // Not saved.
    static std::shared_ptr<Download> insertNewDownload(platform::NSManagedObjectContext& context, std::string_view url);
    // The records of a fetch, as Download objects.
    static std::shared_ptr<Download> cast(const std::shared_ptr<platform::NSManagedObject>& object);

    std::string url() const;
    void setUrl(std::string_view url);
    std::string method() const;
    void setMethod(std::string_view method);
    // Dictionaries of strings, or null.
    platform::Value queryParameters() const;
    void setQueryParameters(const platform::Value& parameters);
    platform::Value HTTPParameters() const;
    void setHTTPParameters(const platform::Value& parameters);
    std::optional<std::uint64_t> bytesReceived() const;
    void setBytesReceived(std::uint64_t bytes);
    std::optional<std::uint64_t> bytesExpected() const;
    void setBytesExpected(std::uint64_t bytes);
    bool running() const;
    void setRunning(bool running);
    bool done() const;
    void setDone(bool done);
    std::optional<platform::Date> timeStamp() const;
    void setTimeStamp(platform::Date date);
};
