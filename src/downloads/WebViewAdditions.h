#pragma once

// Questions a web browser asks the page of a web view, each answered by
// evaluating a script in the page (UIWebView::stringByEvaluatingJavaScriptFromString).

#include <optional>
#include <string>

#include "platform/URL.h"
#include "platform/ui/Geometry.h"

namespace platform {
class UIWebView;
}

class WebViewAdditions {
public:
    // ("window.innerWidth", "window.innerHeight"), each read as an integer
    // (its leading digits; 0 when there are none).
    static platform::CGSize windowSize(platform::UIWebView& webView);
    // ("window.pageXOffset", "window.pageYOffset"), read the same way.
    static platform::CGPoint scrollOffset(platform::UIWebView& webView);
    // "document.title".
    static std::string title(platform::UIWebView& webView);
    // "location.href" as a URL; nothing when the page gives none.
    static std::optional<platform::URL> url(platform::UIWebView& webView);

    // The leading integer of a script's answer ("-12px" is -12, "" is 0).
    static long long integerValue(const std::string& text);
};
