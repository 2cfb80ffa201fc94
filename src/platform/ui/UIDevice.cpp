#include "UIDevice.h"

#include <cstdlib>

namespace platform {

UIDevice& UIDevice::currentDevice() {
    static UIDevice device;
    return device;
}

float UIDevice::systemVersionFloat() const {
    // floatValue reads the leading number and stops at the second ".".
    return std::strtof(systemVersion_.c_str(), nullptr);
}

int UIDevice::systemMajorVersion() const { return std::atoi(systemVersion_.c_str()); }

bool UIDevice::respondsToUserInterfaceIdiom() const {
    int major = systemMajorVersion();
    if (major != 3) return major > 3;
    return systemVersionFloat() >= 3.2f;
}

void UIDevice::reset() { *this = UIDevice(); }

double NSFoundationVersionNumber() {
    const UIDevice& d = UIDevice::currentDevice();
    int major = d.systemMajorVersion();
    float v = d.systemVersionFloat();
    if (major >= 9) return 1240.1;
    if (major == 8) return v >= 8.3f ? 1144.17 : (v >= 8.1f ? 1141.1 : 1140.11);
    if (major == 7) return v >= 7.1f ? 1047.25 : 1047.20;
    if (major == 6) return 993.00;
    if (major == 5) return v >= 5.1f ? 890.10 : 881.00;
    if (major == 4) return 751.00;
    return 678.24;
}

}  // namespace platform
