#pragma once

// The device the application believes it runs on: phone or pad, the system
// version, the physical orientation, the battery and the proximity sensor.
// All of it is a setting (the console takes --idiom and --system-version)
// so that both roads of every screen can be driven.
//
// A change of the orientation, of the battery (while battery monitoring is
// on) or of the proximity state (while proximity monitoring is on) goes out
// as a notification on the default NotificationCenter (object: the device),
// on the thread that made it. With battery monitoring off the battery reads
// unknown (level -1); with proximity monitoring off the sensor reads false.
// The orientation, battery and proximity may be read and set from any
// thread; the rest belongs to the main thread.

#include <atomic>
#include <memory>
#include <string>

namespace platform {

enum class UIUserInterfaceIdiom { Phone = 0, Pad = 1 };

enum class UIDeviceOrientation { Unknown = 0, Portrait = 1, PortraitUpsideDown = 2, LandscapeLeft = 3, LandscapeRight = 4, FaceUp = 5, FaceDown = 6 };

enum class UIDeviceBatteryState { Unknown = 0, Unplugged = 1, Charging = 2, Full = 3 };

inline constexpr const char* UIDeviceOrientationDidChangeNotification = "UIDeviceOrientationDidChangeNotification";
inline constexpr const char* UIDeviceBatteryStateDidChangeNotification = "UIDeviceBatteryStateDidChangeNotification";
inline constexpr const char* UIDeviceBatteryLevelDidChangeNotification = "UIDeviceBatteryLevelDidChangeNotification";
inline constexpr const char* UIDeviceProximityStateDidChangeNotification = "UIDeviceProximityStateDidChangeNotification";

class UIDevice {
public:
    static UIDevice& currentDevice();

    UIUserInterfaceIdiom userInterfaceIdiom() const { return idiom_; }
    void setUserInterfaceIdiom(UIUserInterfaceIdiom idiom) { idiom_ = idiom; }
    // Whether the device answers the idiom question at all: systems before
    // 3.2 do not, and screens then take the phone road.
    bool respondsToUserInterfaceIdiom() const;
    // The pad road: the device answers the idiom question with Pad.
    bool isPad() const { return respondsToUserInterfaceIdiom() && idiom_ == UIUserInterfaceIdiom::Pad; }

    // "7.1", "8.0", "5.1", ...
    const std::string& systemVersion() const { return systemVersion_; }
    void setSystemVersion(std::string version) { systemVersion_ = std::move(version); }
    // The version read as a number the way the platform's floatValue does
    // ("8.0.2" gives 8.0, "5.1" gives 5.1).
    float systemVersionFloat() const;
    // The first component as an integer ("4.3.1" gives 4).
    int systemMajorVersion() const;
    std::string systemName() const { return "iPhone OS"; }
    std::string model() const { return idiom_ == UIUserInterfaceIdiom::Pad ? "iPad" : "iPhone"; }
    std::string name() const { return "Lantrel"; }

    UIDeviceOrientation orientation() const { return orientation_.load(); }
    void setOrientation(UIDeviceOrientation orientation);

    // The battery as the hardware has it: a level from 0 to 1 and a state.
    // batteryLevel() and batteryState() answer it while monitoring is on.
    bool isBatteryMonitoringEnabled() const { return batteryMonitoring_.load(); }
    void setBatteryMonitoringEnabled(bool enabled) { batteryMonitoring_ = enabled; }
    float batteryLevel() const;
    UIDeviceBatteryState batteryState() const;
    void setBattery(float level, UIDeviceBatteryState state);

    // The proximity sensor (something close to the screen).
    bool isProximityMonitoringEnabled() const { return proximityMonitoring_.load(); }
    void setProximityMonitoringEnabled(bool enabled) { proximityMonitoring_ = enabled; }
    bool proximityState() const { return proximityMonitoring_.load() && proximity_.load(); }
    void setProximity(bool near);

    // Back to the defaults: phone, "7.1", portrait, a full battery on the
    // charger and nothing near, both monitors off.
    void reset();

    static constexpr const char* kDefaultSystemVersion = "7.1";

private:
    void post(const char* name);

    UIUserInterfaceIdiom idiom_ = UIUserInterfaceIdiom::Phone;
    std::string systemVersion_ = kDefaultSystemVersion;
    std::atomic<UIDeviceOrientation> orientation_{UIDeviceOrientation::Portrait};
    std::atomic<bool> batteryMonitoring_{false};
    std::atomic<float> batteryLevel_{1.0f};
    std::atomic<UIDeviceBatteryState> batteryState_{UIDeviceBatteryState::Full};
    std::atomic<bool> proximityMonitoring_{false};
    std::atomic<bool> proximity_{false};
};

// The Foundation version number of the running system, derived from the
// system version the way the platform's releases pair them (7.0 gives
// 1047.20, 6.x gives 993.0, ...). Screens compare it with 993.0 to tell the
// systems from 7.0 on.
double NSFoundationVersionNumber();

}  // namespace platform
