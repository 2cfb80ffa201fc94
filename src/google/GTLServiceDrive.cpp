#include "google/GTLServiceDrive.h"

#include "platform/ServiceSettings.h"

GTLServiceDrive::GTLServiceDrive() {
    const std::string host = platform::ServiceSettings::string("Google", "APIsHost");
    setApiVersion("v2");
    setRpcURL(platform::URL::parse("https://" + host + "/rpc?prettyPrint=false"));
    setRpcUploadURL(platform::URL::parse("https://" + host + "/upload/rpc?uploadType=resumable&prettyPrint=false"));
}
