/*
 * Holds the settings of one print job as plain values with a getter and setter each. A new
 * instance, from printInfo() or the default constructor, has General output, Portrait orientation,
 * no duplex and an empty job name.
 */
#pragma once

// How a print job is to be made: output type, job name, orientation, duplex.

#include <memory>
#include <string>

namespace platform {

enum class UIPrintInfoOutputType { General, Photo, Grayscale, PhotoGrayscale };
enum class UIPrintInfoOrientation { Portrait, Landscape };
enum class UIPrintInfoDuplex { None, LongEdge, ShortEdge };

class UIPrintInfo {
public:
    // Returns a fresh instance on each call; nothing is shared between callers.
    static std::shared_ptr<UIPrintInfo> printInfo() { return std::make_shared<UIPrintInfo>(); }

    UIPrintInfoOutputType outputType() const { return outputType_; }
    void setOutputType(UIPrintInfoOutputType t) { outputType_ = t; }
    const std::string& jobName() const { return jobName_; }
    void setJobName(std::string name) { jobName_ = std::move(name); }
    UIPrintInfoOrientation orientation() const { return orientation_; }
    void setOrientation(UIPrintInfoOrientation o) { orientation_ = o; }
    UIPrintInfoDuplex duplex() const { return duplex_; }
    void setDuplex(UIPrintInfoDuplex d) { duplex_ = d; }

private:
    UIPrintInfoOutputType outputType_ = UIPrintInfoOutputType::General;
    // When this stays empty, print() names the job after its item with describe().
    std::string jobName_;
    UIPrintInfoOrientation orientation_ = UIPrintInfoOrientation::Portrait;
    UIPrintInfoDuplex duplex_ = UIPrintInfoDuplex::None;
};

}  // namespace platform
