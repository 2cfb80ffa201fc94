#pragma once

// The application's icon as the reporter sends it: PNG data, the SHA-1 of
// the file as stored (40 lower-case hex digits), the size in pixels and
// whether it is prerendered.
//
// An icon read from a file keeps the hash of the file's bytes, so the hash
// changes only when the stored file changes, while the data sent is the
// picture decoded and written again as PNG.

#include <filesystem>
#include <memory>
#include <string>

#include "platform/Value.h"

class CLSIcon {
public:
    static constexpr double kMaxSurfaceArea = 23104;  // 152 x 152

    CLSIcon(platform::Data data, std::string dataHash, double width, double height, bool prerendered)
        : data_(std::move(data)), dataHash_(std::move(dataHash)), width_(width), height_(height),
          prerendered_(prerendered) {}
    // The hash made of the data.
    CLSIcon(platform::Data data, double width, double height, bool prerendered = false);

    // initWithPNGImageAtPath:size:prerendered:. nullptr when the file cannot
    // be read, decoded or encoded again.
    static std::shared_ptr<CLSIcon> withPNGImageAtPath(const std::filesystem::path& path, double width,
                                                       double height, bool prerendered);

    const platform::Data& data() const { return data_; }
    const std::string& dataHash() const { return dataHash_; }
    double width() const { return width_; }
    double height() const { return height_; }
    bool prerendered() const { return prerendered_; }
    double surfaceArea() const { return width_ * height_; }
    bool isWithinMaxSurfaceArea() const { return surfaceArea() <= kMaxSurfaceArea; }
    static bool isWithinMaxSurfaceArea(double pixelWidth, double pixelHeight) {
        return pixelWidth * pixelHeight <= kMaxSurfaceArea;
    }
    bool largerThanSize(double width, double height) const { return surfaceArea() > width * height; }

private:
    platform::Data data_;
    std::string dataHash_;
    double width_;
    double height_;
    bool prerendered_;
};
