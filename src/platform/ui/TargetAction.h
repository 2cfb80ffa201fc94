#pragma once

// Target/action pairs as std::function. The platform does not keep the
// target alive, so the function made here holds the target weakly and does
// nothing once the target is gone:
//
//     button->addTarget(targetAction(self, &RootViewController::clickDetailButton),
//                       UIControlEventTouchUpInside);
//
// The method may take the sender (UIControl&, UIBarButtonItem&, ...) or no
// argument at all.

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace platform {

template <typename T, typename Method>
auto targetAction(const std::shared_ptr<T>& target, Method method) {
    return [weak = std::weak_ptr<T>(target), method](auto&&... args) {
        auto strong = weak.lock();
        if (!strong) return;
        if constexpr (std::is_invocable_v<Method, T*, decltype(args)...>)
            std::invoke(method, strong.get(), std::forward<decltype(args)>(args)...);
        else
            std::invoke(method, strong.get());
    };
}

}  // namespace platform
