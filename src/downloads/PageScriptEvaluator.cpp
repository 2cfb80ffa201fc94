/*
 * evaluate trims the script and matches it against a fixed set of expressions. It answers size and
 * offset queries from the web view's frame and scroll view. It answers the two point calls through
 * find, which lays the page out at the view's width and hit-tests the page point. The link and
 * picture indexes of a hit select entries of the page's links and pictures, whose addresses are
 * resolved against the shown URL.
 */
#include "PageScriptEvaluator.h"

#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <optional>
#include <string_view>

#include "platform/URL.h"
#include "platform/ui/UIScrollView.h"
#include "platform/ui/WebPageLayout.h"

using namespace platform;

namespace {

// Strips spaces, tabs and line breaks from both ends and also trailing semicolons, so
// "document.title; " matches "document.title".
std::string_view trimmed(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && (blank(s.back()) || s.back() == ';')) s.remove_suffix(1);
    return s;
}

// The two integer arguments of "name(x,y)", or nothing when the script is
// not such a call.
std::optional<std::pair<long long, long long>> pointCall(std::string_view script, std::string_view name) {
    if (!script.starts_with(name)) return std::nullopt;
    script.remove_prefix(name.size());
    script = trimmed(script);
    // After the name only a parenthesised pair may follow: "MyAppGetHTMLElementsAtPoint (1,2)"
    // passes thanks to the trim, while "MyAppGetHTMLElementsAtPointX(1,2)" fails the '(' test.
    if (script.size() < 2 || script.front() != '(' || script.back() != ')') return std::nullopt;
    script = script.substr(1, script.size() - 2);
    // Only the first comma splits, so "(1,2,3)" fails, because "2,3" is not one whole number.
    auto comma = script.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    auto number = [](std::string_view text) -> std::optional<long long> {
        text = trimmed(text);
        long long value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // from_chars accepts a leading minus but no plus, and it rejects values beyond long long,
        // so "(+1,2)" and an overlong number are not calls.
        if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
        return value;
    };
    auto x = number(script.substr(0, comma));
    auto y = number(script.substr(comma + 1));
    if (!x || !y) return std::nullopt;
    return std::pair{*x, *y};
}

// Floors to a whole number: 319.5 gives 319 and -0.5 gives -1. NaN and infinities give 0.
long long whole(double value) { return std::isfinite(value) ? static_cast<long long>(std::floor(value)) : 0; }

std::optional<URL> shownURL(const UIWebView& webView) {
    if (!webView.request()) return std::nullopt;
    return webView.request()->url();
}

// What the page shows at a page point, when it lies in the visible part.
struct Found {
    std::optional<WebPageLayout::Hit> hit;
    bool wholePicture = false;  // the page itself is a picture
};

Found find(UIWebView& webView, long long x, long long y) {
    CGSize size = webView.frame().size;
    CGPoint offset = webView.scrollView()->contentOffset();
    double viewX = static_cast<double>(x) - offset.x;
    double viewY = static_cast<double>(y) - offset.y;
    Found found;
    // The scroll offset is subtracted and the result must fall inside the frame. For example, page
    // x 500 with offset 400 in a 320-wide view gives 100, which is inside; page x 750 gives 350,
    // so there is no hit.
    if (!(viewX >= 0 && viewY >= 0 && viewX < whole(size.width) && viewY < whole(size.height))) return found;
    const WebPage& page = webView.page();
    // The layout is rebuilt for every question, and it is hit-tested with the page point, not the
    // view point.
    WebPageLayout layout(page, size.width);
    found.hit = layout.hitTest({static_cast<double>(x), static_cast<double>(y)});
    found.wholePicture = found.hit->line && page.mimeType().starts_with("image/");
    return found;
}

std::string absolute(const UIWebView& webView, const std::string& reference) {
    auto base = shownURL(webView);
    // With no shown URL the reference is parsed on its own, and a reference that does not parse
    // gives "".
    auto url = base ? URL::parse(reference, *base) : URL::parse(reference);
    return url ? url->absoluteString() : std::string();
}

}  // namespace

std::string PageScriptEvaluator::elementsAtPoint(UIWebView& webView, long long x, long long y) {
    Found found = find(webView, x, y);
    // A lone comma contains neither ",A," nor ",IMG,", so the caller offers no menu.
    if (!found.hit) return ",";
    std::string tags = ",";
    // Tags run from innermost to outermost and every list ends with "HTML,". A link in text gives
    // ",A,BODY,HTML,", and empty page space gives ",HTML,".
    if (found.hit->picture || found.wholePicture) tags += "IMG,";
    if (found.hit->link) tags += "A,";
    if (found.hit->line) tags += "BODY,";
    return tags + "HTML,";
}

std::string PageScriptEvaluator::hrefOfLinkAtPoint(UIWebView& webView, long long x, long long y) {
    Found found = find(webView, x, y);
    if (!found.hit) return "";
    const WebPage& page = webView.page();
    // The link is checked before the picture, so a picture inside a link yields the link's
    // address.
    if (found.hit->link) return absolute(webView, page.links()[*found.hit->link].href);
    if (found.hit->picture) return absolute(webView, page.pictures()[*found.hit->picture].src);
    if (found.wholePicture) {
        auto url = shownURL(webView);
        return url ? url->absoluteString() : std::string();
    }
    return "";
}

std::string PageScriptEvaluator::evaluate(UIWebView& webView, const std::string& script) {
    std::string_view s = trimmed(script);
    if (s == "window.innerWidth") return fmt::format("{}", whole(webView.frame().size.width));
    if (s == "window.innerHeight") return fmt::format("{}", whole(webView.frame().size.height));
    if (s == "window.pageXOffset") return fmt::format("{}", whole(webView.scrollView()->contentOffset().x));
    if (s == "window.pageYOffset") return fmt::format("{}", whole(webView.scrollView()->contentOffset().y));
    if (s == "document.title") return webView.page().title();
    if (s == "location.href") {
        auto url = shownURL(webView);
        return url ? url->absoluteString() : std::string();
    }
    if (auto point = pointCall(s, "MyAppGetHTMLElementsAtPoint")) return elementsAtPoint(webView, point->first, point->second);
    if (auto point = pointCall(s, "MyAppGetHrefOfLinkAtPoint")) return hrefOfLinkAtPoint(webView, point->first, point->second);
    return "";
}
