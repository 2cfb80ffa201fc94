#pragma once

// The application's icon as the reporter sends it: PNG data, the SHA-1 of
// the file as stored (40 lower-case hex digits), the size in pixels and
// whether it is prerendered.

#include <string>

#include "platform/Value.h"

class CLSIcon {
public:
    static constexpr double kMaxSurfaceArea = 23104;  // 152 x 152

    CLSIcon(platform::Data data, std::string dataHash, double width, double height, bool prerendered)
        : data_(std::move(data)), dataHash_(std::move(dataHash)), width_(width), height_(height),
          prerendered_(prerendered) {}

    const platform::Data& data() const { return data_; }
    const std::string& dataHash() const { return dataHash_; }
    double width() const { return width_; }
    double height() const { return height_; }
    bool prerendered() const { return prerendered_; }
    double surfaceArea() const { return width_ * height_; }
    bool isWithinMaxSurfaceArea() const { return surfaceArea() <= kMaxSurfaceArea; }

private:
    platform::Data data_;
    std::string dataHash_;
    double width_;
    double height_;
    bool prerendered_;
};
