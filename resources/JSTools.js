// The page functions of Lantrel's web browser.
//
// After every page load the browser evaluates this file in the page, then
// MyAppModifyLinkTargets() and MyAppModifyWindowOpen(); when a finger is
// held still on the page it evaluates the file again and asks
// MyAppGetHTMLElementsAtPoint(x, y) and MyAppGetHrefOfLinkAtPoint(x, y).
// The points are page coordinates: CSS pixels from the top-left corner of
// the document, scrolling included.
//
// The file only defines functions, so evaluating it again does no harm, and
// running the two Modify functions twice changes nothing more than running
// them once.

// The element at a page point; null outside the visible part of the page.
function MyAppElementAtPoint(x, y) {
  return document.elementFromPoint(x - window.pageXOffset, y - window.pageYOffset);
}

// The absolute address of a link element (<a> or <area>, also an SVG <a>);
// '' when it has none.
function MyAppAddressOfLink(link) {
  var href = link.href;
  if (href && typeof href === 'object' && 'baseVal' in href) href = href.baseVal;
  if (!href && link.getAttribute) href = link.getAttribute('href') || link.getAttribute('xlink:href');
  if (!href) return '';
  try {
    return new URL(String(href), document.baseURI).href;
  } catch (error) {
    return '';
  }
}

// The tag names of the element at the point and of all its ancestors, from
// the innermost out, each followed by a comma and the whole list preceded
// by one: ",IMG,A,P,BODY,HTML," for a picture in a link of a paragraph;
// "," when nothing is there.
function MyAppGetHTMLElementsAtPoint(x, y) {
  var tags = ',';
  for (var element = MyAppElementAtPoint(x, y); element; element = element.parentNode) {
    if (element.tagName) tags += element.tagName + ',';
  }
  return tags;
}

// What to open or download for the point: the address of the innermost link
// there (a picture in a link gives the link's address), else the address of
// the picture there, else ''.
function MyAppGetHrefOfLinkAtPoint(x, y) {
  var picture = '';
  for (var element = MyAppElementAtPoint(x, y); element; element = element.parentNode) {
    if (!element.tagName) continue;
    var tag = element.tagName.toUpperCase();
    if (tag === 'A' || tag === 'AREA') {
      var address = MyAppAddressOfLink(element);
      if (address) return address;
    } else if (tag === 'IMG' && !picture) {
      picture = element.currentSrc || element.src || '';
    }
  }
  return picture;
}

// The address the browser reads as "open this in a new window": the scheme
// newtab followed by the escaped address.
function MyAppNewTabAddress(address) {
  return 'newtab:' + encodeURIComponent(address);
}

// Whether a link's target opens a new window: "_blank", or a name that no
// frame of the page carries.
function MyAppTargetOpensWindow(target) {
  if (!target) return false;
  var name = target.toLowerCase();
  if (name === '_self' || name === '_parent' || name === '_top') return false;
  if (name === '_blank') return true;
  try {
    return !window.top.frames[target];
  } catch (error) {
    return true;
  }
}

// Links that would open a new window go to a newtab address instead, in
// this page. Script links are left alone.
function MyAppModifyLinkTargets() {
  var links = document.links;
  for (var i = 0; i < links.length; i++) {
    var link = links[i];
    if (!MyAppTargetOpensWindow(link.getAttribute('target'))) continue;
    var address = MyAppAddressOfLink(link);
    if (!address || /^javascript:/i.test(address)) continue;
    link.setAttribute('href', MyAppNewTabAddress(address));
    link.removeAttribute('target');
  }
}

// window.open goes to a newtab address instead of opening a window, and
// answers null (no window was opened). An empty or unreadable address opens
// nothing.
function MyAppModifyWindowOpen() {
  if (window.MyAppWindowOpenModified) return;
  window.MyAppWindowOpenModified = true;
  window.open = function (address) {
    if (address === undefined || address === null || String(address) === '') return null;
    var absolute;
    try {
      absolute = new URL(String(address), document.baseURI).href;
    } catch (error) {
      return null;
    }
    window.location.href = MyAppNewTabAddress(absolute);
    return null;
  };
}
