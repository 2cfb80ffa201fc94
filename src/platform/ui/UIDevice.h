#pragma once

// The device the application believes it runs on: phone or pad, the system
// version, the physical orientation. All of it is a setting (the console
// takes --idiom and --system-version) so that both roads of every screen
// can be driven.

#include <memory>
#include <string>

namespace platform {

enum class UIUserInterfaceIdiom { Phone = 0, Pad = 1 };

enum class UIDeviceOrientation { Unknown = 0, Portrait = 1, PortraitUpsideDown = 2, LandscapeLeft = 3, LandscapeRight = 4, FaceUp = 5, FaceDown = 6 };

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

    UIDeviceOrientation orientation() const { return orientation_; }
    void setOrientation(UIDeviceOrientation orientation) { orientation_ = orientation; }

    // Back to the defaults: phone, "7.1", portrait.
    void reset();

    static constexpr const char* kDefaultSystemVersion = "7.1";

private:
    UIUserInterfaceIdiom idiom_ = UIUserInterfaceIdiom::Phone;
    std::string systemVersion_ = kDefaultSystemVersion;
    UIDeviceOrientation orientation_ = UIDeviceOrientation::Portrait;
};

// The Foundation version number of the running system, derived from the
// system version the way the platform's releases pair them (7.0 gives
// 1047.20, 6.x gives 993.0, ...). Screens compare it with 993.0 to tell the
// systems from 7.0 on.
double NSFoundationVersionNumber();

}  // namespace platform
