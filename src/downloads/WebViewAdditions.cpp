/*
 * Reads facts about the page in a web view by evaluating one short script per value and turning
 * its text answer into a number, string or URL. Numeric answers all go through integerValue, so a
 * page that answers nothing or non-numbers gives zeros instead of a failure.
 */
#include "WebViewAdditions.h"

#include <cctype>
#include <limits>

#include "platform/ui/UIWebView.h"

using namespace platform;

long long WebViewAdditions::integerValue(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long value = 0;
    // Digits stop being added once the value reaches this bound, so an endless digit string
    // saturates just above it instead of overflowing; "-12px" gives -12.
    constexpr long long kMost = std::numeric_limits<long long>::max() / 10 - 10;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        if (value < kMost) value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

CGSize WebViewAdditions::windowSize(UIWebView& webView) {
    return {static_cast<double>(integerValue(webView.stringByEvaluatingJavaScriptFromString("window.innerWidth"))),
            static_cast<double>(integerValue(webView.stringByEvaluatingJavaScriptFromString("window.innerHeight")))};
}

CGPoint WebViewAdditions::scrollOffset(UIWebView& webView) {
    return {static_cast<double>(integerValue(webView.stringByEvaluatingJavaScriptFromString("window.pageXOffset"))),
            static_cast<double>(integerValue(webView.stringByEvaluatingJavaScriptFromString("window.pageYOffset")))};
}

std::string WebViewAdditions::title(UIWebView& webView) {
    return webView.stringByEvaluatingJavaScriptFromString("document.title");
}

std::optional<URL> WebViewAdditions::url(UIWebView& webView) {
    std::string href = webView.stringByEvaluatingJavaScriptFromString("location.href");
    // An empty answer gives no URL without trying to parse it.
    if (href.empty()) return std::nullopt;
    return URL::parse(href);
}
