#include <gtest/gtest.h>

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
    EXPECT_EQ(inner->convertPointToView({1, 1}, nullptr), (CGPoint{16, 28}));
    EXPECT_EQ(inner->convertPointFromView({16, 28}, nullptr), (CGPoint{1, 1}));
    EXPECT_EQ(inner->window(), window);
}
