/*
 * Holds one process-wide device whose settings drive idiom checks, version numbers and
 * notifications. Version reads parse systemVersion_ on each call. The orientation, battery and
 * proximity setters swap the atomic value and post only when it changed. Battery and proximity
 * also post only while their monitoring is on. NSFoundationVersionNumber maps the configured
 * version onto fixed Foundation numbers.
 */
#include "UIDevice.h"

#include <cstdlib>

#include "platform/NotificationCenter.h"

namespace platform {

UIDevice& UIDevice::currentDevice() {
    static UIDevice device;
    return device;
}

float UIDevice::systemVersionFloat() const {
    // floatValue reads the leading number and stops at the second ".".
    return std::strtof(systemVersion_.c_str(), nullptr);
}

// atoi stops at the first "." and gives 0 for a string with no leading number.
int UIDevice::systemMajorVersion() const { return std::atoi(systemVersion_.c_str()); }

bool UIDevice::respondsToUserInterfaceIdiom() const {
    int major = systemMajorVersion();
    // Only the 3.x line needs the float: "3.1" answers false and "3.2" true, while 2.x gives false
    // and 4 or later gives true.
    if (major != 3) return major > 3;
    return systemVersionFloat() >= 3.2f;
}

void UIDevice::reset() {
    idiom_ = UIUserInterfaceIdiom::Phone;
    systemVersion_ = kDefaultSystemVersion;
    orientation_ = UIDeviceOrientation::Portrait;
    batteryMonitoring_ = false;
    batteryLevel_ = 1.0f;
    batteryState_ = UIDeviceBatteryState::Full;
    proximityMonitoring_ = false;
    proximity_ = false;
}

void UIDevice::post(const char* name) { NotificationCenter::defaultCenter().post(name, this); }

void UIDevice::setOrientation(UIDeviceOrientation orientation) {
    if (orientation_.exchange(orientation) != orientation) post(UIDeviceOrientationDidChangeNotification);
}

float UIDevice::batteryLevel() const { return batteryMonitoring_.load() ? batteryLevel_.load() : -1.0f; }

UIDeviceBatteryState UIDevice::batteryState() const {
    return batteryMonitoring_.load() ? batteryState_.load() : UIDeviceBatteryState::Unknown;
}

void UIDevice::setBattery(float level, UIDeviceBatteryState state) {
    // Both values are stored even with monitoring off, so turning monitoring on later reads the
    // latest level and state without any notification.
    const bool levelChanged = batteryLevel_.exchange(level) != level;
    const bool stateChanged = batteryState_.exchange(state) != state;
    if (!batteryMonitoring_.load()) return;
    // When both change, the state notification goes out before the level one.
    if (stateChanged) post(UIDeviceBatteryStateDidChangeNotification);
    if (levelChanged) post(UIDeviceBatteryLevelDidChangeNotification);
}

void UIDevice::setProximity(bool near) {
    // The value is stored whatever the monitoring, but the notification needs monitoring on.
    if (proximity_.exchange(near) != near && proximityMonitoring_.load()) post(UIDeviceProximityStateDidChangeNotification);
}

double NSFoundationVersionNumber() {
    const UIDevice& d = UIDevice::currentDevice();
    int major = d.systemMajorVersion();
    float v = d.systemVersionFloat();
    // Minor versions compare as floats of the leading number: "8.2" reads 8.2, which is at least
    // 8.1, giving 1141.1. Anything below 4, including a version with no leading number (major 0),
    // gives 678.24.
    if (major >= 9) return 1240.1;
    if (major == 8) return v >= 8.3f ? 1144.17 : (v >= 8.1f ? 1141.1 : 1140.11);
    if (major == 7) return v >= 7.1f ? 1047.25 : 1047.20;
    if (major == 6) return 993.00;
    if (major == 5) return v >= 5.1f ? 890.10 : 881.00;
    if (major == 4) return 751.00;
    return 678.24;
}

}  // namespace platform
