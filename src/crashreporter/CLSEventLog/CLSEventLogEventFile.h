#pragma once

// A log file of analytics events: appendEvent writes the event's line.

#include <memory>

#include "CLSEventLogEvent.h"
#include "CLSEventLogFile.h"

class CLSEventLogEventFile : public CLSEventLogFile {
public:
    static std::shared_ptr<CLSEventLogEventFile> create(const std::filesystem::path& fileURL);

    using CLSEventLogFile::CLSEventLogFile;

    platform::Expected<void> appendEvent(const CLSEventLogEvent& event);

private:
    platform::Data line_;  // reused between appends
};
