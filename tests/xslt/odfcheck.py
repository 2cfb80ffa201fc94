"""Independent readings of an OpenDocument package and of the HTML made from it.

The words of a document are taken from content.xml with ElementTree, without
any of the style sheets' logic; the HTML is read back with a strict tokenizer
that knows which elements HTML closes on its own, so that markup the browser
would restructure is caught.
"""

import html.parser
import re
import zipfile
from xml.etree import ElementTree as ET

NS = {
    "office": "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
    "style": "urn:oasis:names:tc:opendocument:xmlns:style:1.0",
    "text": "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
    "table": "urn:oasis:names:tc:opendocument:xmlns:table:1.0",
    "draw": "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0",
    "fo": "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0",
    "xlink": "http://www.w3.org/1999/xlink",
    "dc": "http://purl.org/dc/elements/1.1/",
    "presentation": "urn:oasis:names:tc:opendocument:xmlns:presentation:1.0",
    "svg": "urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0",
}


def q(name):
    prefix, local = name.split(":")
    return "{%s}%s" % (NS[prefix], local)


# ---------------------------------------------------------------------------
# The document
# ---------------------------------------------------------------------------

# Subtrees that hold declarations, settings or hidden sources, not shown text.
HIDDEN = {q(n) for n in [
    "text:sequence-decls", "text:variable-decls", "text:user-field-decls", "text:tracked-changes",
    "office:forms", "presentation:settings", "draw:page-thumbnail", "svg:title", "svg:desc",
    "text:table-of-content-source", "text:illustration-index-source", "text:table-index-source",
    "text:alphabetical-index-source", "text:bibliography-source", "text:index-title-template",
    "table:named-expressions", "table:calculation-settings", "dc:creator", "dc:date",
]}

# Elements whose boundaries separate words.
BREAKS = {q(n) for n in [
    "text:p", "text:h", "text:list-item", "text:list-header", "table:table-cell", "text:line-break",
    "text:tab", "text:s", "draw:frame", "draw:text-box", "office:annotation",
]}


def read_part(package, name):
    with zipfile.ZipFile(package) as z:
        return ET.fromstring(z.read(name))


class Document:
    def __init__(self, package):
        self.package = package
        self.content = read_part(package, "content.xml")
        self.styles = read_part(package, "styles.xml")
        self.body = self.content.find(q("office:body"))
        self.kind = self.body[0].tag.split("}")[1]

    # -- words ------------------------------------------------------------

    def words(self):
        """Every word of the body in order; notes' text comes after the body,
        footnotes first, as it is shown."""
        main, notes = [], {"footnote": [], "endnote": []}
        self._walk(self.body, main, notes)
        text = "".join(main) + " " + "".join(notes["footnote"]) + " " + "".join(notes["endnote"])
        return text.split()

    def _walk(self, el, out, notes, repeat_ok=True):
        tag = el.tag
        if tag in HIDDEN or tag == q("table:covered-table-cell"):
            return
        if tag == q("text:note"):
            # The mark stays glued to the word before it, as shown.
            cit = el.find(q("text:note-citation"))
            if cit is not None:
                out.append("".join(cit.itertext()))
            body = el.find(q("text:note-body"))
            kind = el.get(q("text:note-class"), "footnote")
            buf = [" "]
            if cit is not None:
                buf.append("".join(cit.itertext()) + " ")
            if body is not None:
                self._walk(body, buf, notes)
            buf.append(" ")
            notes["endnote" if kind == "endnote" else "footnote"].extend(buf)
            out.append(el.tail or "")
            return
        times = 1
        if tag == q("table:table-row"):
            times = self._repeat(el, q("table:number-rows-repeated"))
        elif tag == q("table:table-cell"):
            times = self._repeat(el, q("table:number-columns-repeated"))
        for _ in range(times):
            if tag in BREAKS:
                out.append(" ")
            if tag == q("text:s"):
                out.append(" ")
            if el.text and tag not in (q("text:note-citation"),):
                out.append(el.text)
            for child in el:
                self._walk(child, out, notes)
            if tag in BREAKS:
                out.append(" ")
        out.append(el.tail or "")

    @staticmethod
    def _repeat(el, attr):
        has_content = len(el) > 0 and "".join(el.itertext()).strip() != ""
        try:
            n = int(el.get(attr, "1"))
        except ValueError:
            n = 1
        return n if has_content else 1

    # -- structure --------------------------------------------------------

    def count(self, name, root=None):
        return len((root if root is not None else self.body).findall(".//" + q(name)))

    def pictures(self, root=None):
        """Frames that show a picture from the package (first picture of each)."""
        result = []
        for frame in (root if root is not None else self.body).iter(q("draw:frame")):
            img = frame.find(q("draw:image"))
            if img is not None and img.get(q("xlink:href"), "").lstrip("./").startswith("Pictures/"):
                result.append(img.get(q("xlink:href")).lstrip("./"))
        return result

    def sheets(self):
        return [t.get(q("table:name")) for t in self.body[0].findall(q("table:table"))]

    def pages(self):
        return self.body[0].findall(q("draw:page"))

    def automatic_styles(self, family):
        auto = self.content.find(q("office:automatic-styles"))
        return [s for s in auto.findall(q("style:style")) if s.get(q("style:family")) == family]


# ---------------------------------------------------------------------------
# The HTML
# ---------------------------------------------------------------------------

VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"}
# Start tags that close an open <p> in an HTML parser.
CLOSES_P = {"address", "article", "aside", "blockquote", "details", "div", "dl", "fieldset", "figcaption",
            "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hgroup", "hr", "main",
            "menu", "nav", "ol", "p", "pre", "section", "table", "ul"}
# Elements whose content is not shown as text.
INVISIBLE = {"head", "style", "script", "template", "title"}
# Inline elements and classes that do not separate words.
INLINE_TAGS = {"span", "a", "b", "i", "em", "strong", "sup", "sub", "ruby", "rt", "small", "u", "s"}
BLOCK_CLASSES = {"p", "li", "td", "tr", "t", "ul", "ol", "frame", "comment"}


class Node:
    def __init__(self, tag, attrs, parent):
        self.tag, self.attrs, self.parent = tag, dict(attrs), parent
        self.children = []

    def iter(self, tag=None):
        if tag is None or self.tag == tag:
            yield self
        for c in self.children:
            if isinstance(c, Node):
                yield from c.iter(tag)

    def text(self):
        return "".join(c if isinstance(c, str) else c.text() for c in self.children)

    def classes(self):
        return self.attrs.get("class", "").split()

    def ancestors(self):
        n = self.parent
        while n is not None:
            yield n
            n = n.parent


class StrictHtml(html.parser.HTMLParser):
    """Builds a tree and records everything an HTML parser would fix up."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.root = Node("#root", {}, None)
        self.stack = [self.root]
        self.errors = []
        self.doctype = None
        self.styles = []
        self.in_foreign = 0

    def handle_decl(self, decl):
        self.doctype = decl

    def handle_starttag(self, tag, attrs):
        top = self.stack[-1]
        if tag in CLOSES_P and any(n.tag == "p" for n in self.stack) and not self.in_foreign:
            self.errors.append(f"<{tag}> inside <p> would close the paragraph")
        node = Node(tag, attrs, top)
        top.children.append(node)
        if tag in VOID and not self.in_foreign:
            return
        if tag == "svg":
            self.in_foreign += 1
        self.stack.append(node)

    def handle_startendtag(self, tag, attrs):
        if tag in VOID or self.in_foreign:
            self.stack[-1].children.append(Node(tag, attrs, self.stack[-1]))
        else:
            self.errors.append(f"self-closing <{tag}/> is an open tag in HTML")
            self.handle_starttag(tag, attrs)

    def handle_endtag(self, tag):
        if tag in VOID and not self.in_foreign:
            self.errors.append(f"end tag </{tag}> for a void element")
            return
        if self.stack[-1].tag != tag:
            self.errors.append(f"</{tag}> closes <{self.stack[-1].tag}>")
            for i in range(len(self.stack) - 1, 0, -1):
                if self.stack[i].tag == tag:
                    del self.stack[i:]
                    break
            return
        if tag == "svg":
            self.in_foreign -= 1
        self.stack.pop()

    def handle_data(self, data):
        self.stack[-1].children.append(data)
        if self.stack[-1].tag == "style":
            self.styles.append(data)

    def close(self):
        super().close()
        if len(self.stack) > 1:
            self.errors.append("unclosed: " + ", ".join(n.tag for n in self.stack[1:]))


class Html:
    def __init__(self, source):
        self.source = source
        p = StrictHtml()
        p.feed(source)
        p.close()
        self.root = p.root
        self.errors = p.errors
        self.doctype = p.doctype
        self.css = "\n".join(p.styles)

    def find_all(self, tag):
        return list(self.root.iter(tag))

    def words(self):
        out = []
        self._visible(self.root, out)
        return "".join(out).split()

    def _visible(self, node, out):
        if node.tag in INVISIBLE or "hidden" in node.attrs:
            return
        sep = node.tag not in INLINE_TAGS or bool(BLOCK_CLASSES & set(node.classes()))
        if sep:
            out.append(" ")
        for c in node.children:
            if isinstance(c, str):
                out.append(c)
            else:
                self._visible(c, out)
        if sep:
            out.append(" ")

    def rules(self, css=None):
        """Class selector -> declarations, from the style sheet text: for each
        class, the declarations of every rule that names it alone or in a
        selector list, in the order of the style sheet (so what a later rule
        sets wins, as in the browser)."""
        result = {}
        for m in re.finditer(r"([^{}]*)\{([^}]*)\}", css if css is not None else self.css):
            for selector in m.group(1).split(","):
                name = re.fullmatch(r"\s*\.([^\s{},:()]+)\s*", selector)
                if name:
                    result.setdefault(name.group(1), "")
                    result[name.group(1)] += m.group(2)
        return result


# ---------------------------------------------------------------------------
# Sequence comparison
# ---------------------------------------------------------------------------

def lcs_length(a, b):
    """Length of the longest common subsequence (Myers' O((N+M)D) method,
    quick when the sequences are nearly equal)."""
    n, m = len(a), len(b)
    maximum = n + m
    v = {1: 0}
    for d in range(maximum + 1):
        for k in range(-d, d + 1, 2):
            if k == -d or (k != d and v.get(k - 1, -1) < v.get(k + 1, -1)):
                x = v.get(k + 1, 0)
            else:
                x = v.get(k - 1, 0) + 1
            y = x - k
            while x < n and y < m and a[x] == b[y]:
                x += 1
                y += 1
            v[k] = x
            if x >= n and y >= m:
                return (n + m - d) // 2
    return 0


def recall(reference, produced):
    if not reference:
        return 1.0
    return lcs_length(reference, produced) / len(reference)
