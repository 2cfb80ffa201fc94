/*
 * Covers converting points through nested view frames, making images from raw bytes, deriving new
 * images from an existing one, and the main screen's scale setting. These tests don't use
 * UIFixture, so the UIView and UIScreen tests call UIApplication::resetForTesting themselves
 * before touching the window or screen.
 */
#include <gtest/gtest.h>

#include "platform/ui/UIImage.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIView.h"
#include "platform/ui/UIWindow.h"

using namespace platform;

TEST(UIView, ConvertsPointsThroughTheTree) {
    UIApplication::resetForTesting();
    auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
    auto outer = std::make_shared<UIView>(CGRectMake(10, 20, 200, 200));
    auto inner = std::make_shared<UIView>(CGRectMake(5, 7, 50, 50));
    window->addSubview(outer);
    outer->addSubview(inner);
    // Each frame origin on the way up is added in turn: inner (5,7) plus outer (10,20) plus (1,1)
    // gives (16,28), and the window sits at 0,0. Converting back from there subtracts the same
    // offsets.
    EXPECT_EQ(inner->convertPointToView({1, 1}, nullptr), (CGPoint{16, 28}));
    EXPECT_EQ(inner->convertPointFromView({16, 28}, nullptr), (CGPoint{1, 1}));
    EXPECT_EQ(inner->window(), window);
}

TEST(UIImage, BytesMakeAnImageOnlyWithAPictureSignature) {
    // Only these two byte sets should give an image; every other case below is rejected, including
    // the first seven PNG bytes alone and empty data.
    const Data png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    const Data jpeg = {0xff, 0xd8, 0xff, 0xe0, 0, 16, 'J', 'F', 'I', 'F'};
    struct Case {
        const char* what;
        Data bytes;
        // The loop below uses this to choose between expecting no image and checking the name,
        // data and scale.
        const char* shownAs;  // nullptr: no image
    } cases[] = {
        {"PNG", png, "png image"},
        {"JPEG", jpeg, "jpeg image"},
        {"GIF", toData("GIF89a\x01\x00\x01\x00"), nullptr},
        {"HTML error page", toData("<html>Not Found</html>"), nullptr},
        {"PNG signature cut short", Data(png.begin(), png.begin() + 7), nullptr},
        {"nothing", Data(), nullptr},
    };
    for (const auto& c : cases) {
        auto image = UIImage::imageWithData(c.bytes);
        if (c.shownAs == nullptr) {
            EXPECT_FALSE(image) << c.what;
            continue;
        }
        ASSERT_TRUE(image) << c.what;
        EXPECT_EQ(image->name(), c.shownAs);
        EXPECT_EQ(image->data(), c.bytes);
        // Without an explicit scale or name, an image keeps its bytes unchanged, gets scale 1.0
        // and is named after its picture type.
        EXPECT_EQ(image->scale(), 1.0);
    }
    // A name passed in replaces the type-based name.
    EXPECT_EQ(UIImage::imageWithData(png, 2.0, "thumbnail")->name(), "thumbnail");
}

TEST(UIImage, ScaleAndCapsMakeNewImagesOfTheSamePicture) {
    // These bytes begin like the jpeg case, which seems to be enough for imageWithData to accept
    // them.
    auto image = UIImage::imageWithData({0xff, 0xd8, 0xff, 0xdb}, 1.0, "photo");
    auto sharp = image->imageWithScale(2.0);
    EXPECT_EQ(sharp->scale(), 2.0);
    EXPECT_EQ(sharp->data(), image->data());
    // imageWithScale returns a separate image sharing the same bytes and leaves the one it was
    // called on untouched.
    EXPECT_EQ(image->scale(), 1.0) << "the original stays as it was";
    auto stretched = sharp->resizableImageWithCapInsets(UIEdgeInsetsMake(20, 1, 20, 1));
    EXPECT_EQ(stretched->capInsets(), UIEdgeInsetsMake(20, 1, 20, 1));
    EXPECT_EQ(stretched->scale(), 2.0);
    // Cap insets belong only to the image returned by resizableImageWithCapInsets, which also
    // keeps the source's scale of 2.0.
    EXPECT_FALSE(sharp->capInsets());
}

TEST(UIScreen, ScaleIsATestSettingThatTheResetPutsBack) {
    UIApplication::resetForTesting();
    EXPECT_EQ(UIScreen::mainScreen().scale(), 1.0);
    UIScreen::mainScreen().setScale(2.0);
    EXPECT_EQ(UIScreen::mainScreen().scale(), 2.0);
    // The reset puts the scale back to 1.0, so a test changing it can't leak into later tests.
    UIApplication::resetForTesting();
    EXPECT_EQ(UIScreen::mainScreen().scale(), 1.0);
}
