/*
 * Holds one alert-controller button: a title, a style and an optional handler, filled in together
 * by actionWithTitle. Afterwards only the enabled flag can change, since no setters exist for the
 * rest.
 */
#pragma once

// One button of an alert controller: title, style, handler.

#include <functional>
#include <memory>
#include <string>

namespace platform {

enum class UIAlertActionStyle { Default, Cancel, Destructive };

class UIAlertAction : public std::enable_shared_from_this<UIAlertAction> {
public:
    using Handler = std::function<void(UIAlertAction&)>;

    // The handler may be left empty; UIAlertController::finish checks it before calling it.
    static std::shared_ptr<UIAlertAction> actionWithTitle(std::string title, UIAlertActionStyle style, Handler handler = {}) {
        auto a = std::make_shared<UIAlertAction>();
        a->title_ = std::move(title);
        a->style_ = style;
        a->handler_ = std::move(handler);
        return a;
    }

    const std::string& title() const { return title_; }
    UIAlertActionStyle style() const { return style_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool on) { enabled_ = on; }
    const Handler& handler() const { return handler_; }

private:
    std::string title_;
    UIAlertActionStyle style_ = UIAlertActionStyle::Default;
    Handler handler_;
    bool enabled_ = true;
};

}  // namespace platform
