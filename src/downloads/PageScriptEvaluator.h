#pragma once

// The web browser's page script (resources/JSTools.js) answered from the
// page as our headless web view shows it. That web view runs no
// JavaScript; this evaluator understands exactly the scripts the web
// browser evaluates and answers them from the page's text layout
// (WebPageLayout: lines 20 points high, characters 8 points wide, from the
// web view's top-left corner, at scale 1):
//
//   window.innerWidth, window.innerHeight   the web view's size, in whole points
//   window.pageXOffset, window.pageYOffset  its scroll view's content offset
//   document.title, location.href           the page's title, the shown URL
//   MyAppGetHTMLElementsAtPoint(x,y);       ",IMG,A,BODY,HTML," and shorter
//                                           lists: a picture (its alternative
//                                           text), a link, a line of text, or
//                                           the empty page; "," outside the
//                                           visible part of the page
//   MyAppGetHrefOfLinkAtPoint(x,y);         the absolute address of the link
//                                           there (a picture in a link gives
//                                           the link's), else of the picture
//                                           there, else ""
//
// A page that is a picture (image/...) is one picture over its whole text.
// Every other script (the page script's own text, which only defines the
// functions; MyAppModifyLinkTargets() and MyAppModifyWindowOpen(), which
// have nothing to change in a view that opens no other windows; any
// statement) answers "", as a script without a string result does.

#include <string>

#include "platform/ui/UIWebView.h"

class PageScriptEvaluator {
public:
    static std::string evaluate(platform::UIWebView& webView, const std::string& script);
    // The evaluator to install in a web view (UIWebView::setScriptEvaluator).
    static platform::UIWebView::ScriptEvaluator evaluator() { return &evaluate; }

    // The two questions at a page point.
    static std::string elementsAtPoint(platform::UIWebView& webView, long long x, long long y);
    static std::string hrefOfLinkAtPoint(platform::UIWebView& webView, long long x, long long y);
};
