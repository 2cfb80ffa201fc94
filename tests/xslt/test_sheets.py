#!/usr/bin/env python3
"""Tests of the conversion style sheets under resources/xslt/.

Each OpenDocument fixture is converted the way the application converts it
(odfpipeline.py: the same extraction, the same sheets, the same parameters as
XPath expressions, applied by libxslt through xsltproc), and the HTML is
checked against an independent reading of the package (odfcheck.py).

Run all:            python3 test_sheets.py
Run one fixture:    python3 test_sheets.py Fixture_lab_notes_odt
"""

import glob
import os
import re
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import odfcheck  # noqa: E402
import odfpipeline  # noqa: E402
from odfcheck import q  # noqa: E402

SOURCE = os.environ.get("LANTREL_SOURCE_DIR", os.path.normpath(os.path.join(HERE, "..", "..")))
SHEETS = os.path.join(SOURCE, "resources", "xslt")
FIXTURES = os.path.join(SOURCE, "tests", "fixtures", "odf")

RECALL_FLOOR = 0.99


def class_name_for(path):
    return "Fixture_" + re.sub(r"[^A-Za-z0-9]", "_", os.path.basename(path))


# With LANTREL_CONVERTER naming tests/xslt's odf_convert_page, the fixtures
# are converted by the application's own converter instead of xsltproc.
CONVERTER = os.environ.get("LANTREL_CONVERTER")


def convert_with_application(package, home):
    """Converts with the application's converter in the application home
    `home`; the result's folder is the document's folder under home/tmp."""
    r = subprocess.run([CONVERTER, home, package], stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
    if r.returncode != 0:
        raise odfpipeline.StepError(f"the converter failed on {package}: {r.stderr}")
    output = r.stdout.strip()
    # The log's one line per conversion says which file it makes; any other
    # line is a diagnostic.
    log = [line for line in r.stderr.splitlines() if "[toFilename=" not in line]
    return {"output": output, "folder": os.path.dirname(output), "stderr": "\n".join(log)}


def convert_package(package, folder):
    if CONVERTER:
        result = convert_with_application(package, folder)
    else:
        result = odfpipeline.convert(package, folder, SHEETS)
    folder = result["folder"]
    with open(result["output"], encoding="utf-8") as f:
        result["html"] = f.read()
    css_path = os.path.join(folder, "ooo-default.css")
    result["css_file"] = ""
    if os.path.exists(css_path):
        with open(css_path, encoding="utf-8") as f:
            result["css_file"] = f.read()
    return result


class ConvertedFixture(unittest.TestCase):
    """Checks every converted fixture; subclassed once per fixture."""

    package = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="lantrel-xslt-")
        cls.folder = os.path.join(cls.tmp.name, "odf1234")
        cls.result = convert_package(cls.package, cls.folder)
        cls.folder = cls.result["folder"]
        cls.html = odfcheck.Html(cls.result["html"])
        cls.doc = odfcheck.Document(cls.package)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def all_css(self):
        return self.html.css + "\n" + self.result["css_file"]

    # -- form -------------------------------------------------------------

    def test_conversion_writes_no_diagnostics(self):
        self.assertEqual(self.result["stderr"].strip(), "")

    def test_html_parses_without_repairs(self):
        self.assertEqual(self.html.errors, [])
        self.assertEqual((self.html.doctype or "").lower(), "doctype html")
        self.assertTrue(self.result["html"].startswith("<!DOCTYPE html>"))

    def test_libxml2_html_parser_reports_only_newer_tags(self):
        r = subprocess.run(["xmllint", "--html", "--noout", self.result["output"]], stdin=subprocess.DEVNULL,
                           capture_output=True, text=True)
        problems = [line for line in r.stderr.splitlines()
                    if " error : " in line and not re.search(r"Tag \w+ invalid", line)]
        self.assertEqual(problems, [])

    def test_html_tidy_finds_nothing_out_of_place(self):
        # tidy knows HTML5's elements, attributes and content models: an
        # unknown element is an error, an element where HTML does not allow
        # it, a missing end tag or attribute a warning. That it would drop an
        # empty element (valid HTML) is only its own tidying.
        r = subprocess.run(["tidy", "-q", "-e", "--show-warnings", "yes", self.result["output"]],
                           stdin=subprocess.DEVNULL, capture_output=True, text=True)
        problems = [line for line in r.stderr.splitlines()
                    if re.search(r" - (Error|Warning): ", line) and "Warning: trimming empty <" not in line]
        self.assertEqual(problems, [])

    def test_head_declares_utf8_viewport_and_title(self):
        metas = self.html.find_all("meta")
        self.assertTrue(any("charset=utf-8" in m.attrs.get("content", "").lower() for m in metas))
        self.assertTrue(any(m.attrs.get("name") == "viewport" and "width=device-width" in m.attrs.get("content", "")
                            for m in metas))
        titles = self.html.find_all("title")
        self.assertEqual(len(titles), 1)
        self.assertNotEqual(titles[0].text().strip(), "")

    def test_nothing_runs_or_leaves_the_package(self):
        self.assertEqual(self.html.find_all("script"), [])
        for node in self.html.root.iter():
            for name, value in node.attrs.items():
                self.assertFalse(name.startswith("on"), f"event handler {name} on <{node.tag}>")
                if name in ("href", "src") and value is not None:
                    v = value.strip().lower()
                    self.assertFalse(v.startswith(("javascript:", "vbscript:", "data:", "file:")), value)
        for node in self.html.find_all("img"):
            self.assertTrue(node.attrs["src"].startswith("Pictures/"), node.attrs["src"])
        self.assertNotIn("</", self.html.css)

    # -- content ----------------------------------------------------------

    def test_every_word_of_the_body_in_order(self):
        reference = self.doc.words()
        produced = self.html.words()
        score = odfcheck.recall(reference, produced)
        self.assertGreaterEqual(score, RECALL_FLOOR, f"{len(reference)} words in the document")

    def test_no_raw_xml_shows(self):
        visible = " ".join(self.html.words())
        for marker in ("<office:", "<text:", "office:document", "xmlns:"):
            self.assertNotIn(marker, visible)

    def test_every_picture_is_in_the_folder(self):
        for node in self.html.find_all("img"):
            self.assertTrue(os.path.isfile(os.path.join(self.folder, node.attrs["src"])), node.attrs["src"])
        for url in re.findall(r'url\("([^"]*)"\)', self.all_css()):
            self.assertTrue(os.path.isfile(os.path.join(self.folder, url)), url)

    def test_text_styles_become_css_rules(self):
        """Bold, italic, underline, strike, colour, background, size, font and
        alignment of the automatic styles reach the class the text carries."""
        rules = self.html.rules()
        checked = 0
        for family, prefix in (("text", "at-"), ("paragraph", "ap-")):
            for style in self.doc.automatic_styles(family):
                name = style.get(q("style:name"))
                cls = prefix + re.sub(r"[^A-Za-z0-9_\-\u0080-\uffff]", "_", name)
                tp = style.find(q("style:text-properties"))
                pp = style.find(q("style:paragraph-properties"))
                expected = []
                if tp is not None:
                    if tp.get(q("fo:font-weight")) == "bold":
                        expected.append("font-weight:bold")
                    if tp.get(q("fo:font-style")) == "italic":
                        expected.append("font-style:italic")
                    if tp.get(q("style:text-underline-style"), "none") != "none":
                        expected.append("underline")
                    if tp.get(q("style:text-line-through-style"), "none") != "none":
                        expected.append("line-through")
                    if tp.get(q("fo:color")):
                        expected.append("color:" + tp.get(q("fo:color")))
                    if tp.get(q("fo:background-color")) not in (None, "transparent"):
                        expected.append("background-color:" + tp.get(q("fo:background-color")))
                    if tp.get(q("fo:font-size")) and not self.doc.kind == "presentation":
                        expected.append("font-size:")
                    if tp.get(q("style:font-name")):
                        expected.append("font-family:")
                if pp is not None and pp.get(q("fo:text-align")) in ("center", "end", "justify", "right"):
                    expected.append("text-align:" + pp.get(q("fo:text-align")))
                for e in expected:
                    self.assertIn(cls, rules, f"no rule for style {name}")
                    self.assertIn(e, rules[cls], f"style {name}")
                    checked += 1
                used = [e for e in self.doc.body.iter()
                        if e.get(q("text:style-name")) == name
                        and e.tag in (q("text:span"), q("text:p"), q("text:h"), q("text:a"))]
                if used and expected:
                    carrying = [n for n in self.html.root.iter() if cls in n.classes()]
                    self.assertGreater(len(carrying), 0, f"no element carries {cls}")
        if self.doc.kind == "text":
            self.assertGreater(checked, 0)


class TextDocument(ConvertedFixture):

    def test_headings_lists_tables_and_pictures_match(self):
        h = self.html
        headings = sum(len(h.find_all(f"h{i}")) for i in range(1, 7)) + \
            sum(1 for n in h.root.iter() if n.attrs.get("role") == "heading")
        self.assertEqual(headings, self.doc.count("text:h"))
        lists = len(h.find_all("ul")) + len(h.find_all("ol")) + \
            sum(1 for n in h.root.iter("span") if {"ul", "ol"} & set(n.classes()))
        self.assertEqual(lists, self.doc.count("text:list"))
        tables = len(h.find_all("table")) + sum(1 for n in h.root.iter("span") if "t" in n.classes())
        self.assertEqual(tables, self.doc.count("table:table"))
        self.assertEqual(sorted(n.attrs["src"] for n in h.find_all("img")), sorted(self.doc.pictures()))

    def test_heading_levels_follow_outline_levels(self):
        levels = [min(6, int(e.get(q("text:outline-level"), "1"))) for e in self.doc.body.iter(q("text:h"))]
        produced = [int(n.tag[1]) for n in self.html.root.iter() if re.fullmatch(r"h[1-6]", n.tag)]
        self.assertEqual(produced, levels)

    def test_header_rows_become_th_and_spans_are_kept(self):
        header_cells = sum(len(r.findall(q("table:table-cell")))
                           for hr in self.doc.body.iter(q("table:table-header-rows")) for r in hr)
        self.assertEqual(len(self.html.find_all("th")), header_cells)
        spans = [int(c.get(q("table:number-columns-spanned"))) for c in self.doc.body.iter(q("table:table-cell"))
                 if int(c.get(q("table:number-columns-spanned"), "1")) > 1]
        produced = [int(n.attrs["colspan"]) for n in self.html.root.iter() if n.tag in ("td", "th") and "colspan" in n.attrs]
        self.assertEqual(sorted(produced), sorted(spans))

    def test_links_keep_their_targets(self):
        targets = [a.get(q("xlink:href")) for a in self.doc.body.iter(q("text:a"))
                   if a.get(q("xlink:href"), "").startswith(("http:", "https:", "mailto:"))]
        produced = [a.attrs.get("href") for a in self.html.find_all("a")]
        for t in targets:
            self.assertIn(t, produced)

    def test_notes_and_marks_link_to_each_other(self):
        ids = {n.attrs["id"] for n in self.html.root.iter() if "id" in n.attrs}
        marks = [a for a in self.html.find_all("a") if "fn" in a.classes()]
        self.assertEqual(len(marks), self.doc.count("text:note"))
        for a in marks:
            target = a.attrs["href"][1:]
            self.assertIn(target, ids)
            note = next(n for n in self.html.root.iter() if n.attrs.get("id") == target)
            backs = [b for b in note.iter("a") if b.attrs.get("href") == "#" + a.attrs["id"]]
            self.assertEqual(len(backs), 1)
        if marks:
            self.assertTrue(self.html.find_all("section"))

    def test_text_width_follows_the_page(self):
        self.assertRegex(self.html.css, r"\.doc\{max-width:")


class Spreadsheet(ConvertedFixture):

    def sheets(self):
        return [n for n in self.html.find_all("section") if "sheet" in n.classes()]

    def test_one_table_per_sheet_titled_with_its_name(self):
        sections = self.sheets()
        self.assertEqual([s.children[0].text() for s in sections], self.doc.sheets())
        for s in sections:
            self.assertEqual(s.children[0].tag, "h2")
            self.assertLessEqual(len(list(s.iter("table"))), 1)

    def test_cells_show_their_displayed_text(self):
        for sheet_el, section in zip(self.doc.body[0].findall(q("table:table")), self.sheets()):
            shown = {c.text().strip() for c in section.iter("td")}
            for cell in sheet_el.iter(q("table:table-cell")):
                text = "\n".join("".join(p.itertext()) for p in cell.findall(q("text:p")))
                if text.strip():
                    self.assertIn(text.split("\n")[0].strip(), " ".join(shown))

    def test_merged_cells_span(self):
        spans = [(int(c.get(q("table:number-columns-spanned"), "1")), int(c.get(q("table:number-rows-spanned"), "1")))
                 for c in self.doc.body.iter(q("table:table-cell"))
                 if int(c.get(q("table:number-columns-spanned"), "1")) > 1 or int(c.get(q("table:number-rows-spanned"), "1")) > 1]
        produced = [(int(n.attrs.get("colspan", "1")), int(n.attrs.get("rowspan", "1"))) for n in self.html.find_all("td")
                    if n.text().strip() and ("colspan" in n.attrs or "rowspan" in n.attrs)]
        self.assertEqual(sorted(produced), sorted(spans))

    def test_rows_have_as_many_columns_as_the_widest_row(self):
        for section in self.sheets():
            widths = set()
            pending = {}
            for tr in section.iter("tr"):
                width = sum(1 for c in pending.values() if c > 0)
                pending = {k: v - 1 for k, v in pending.items() if v > 1}
                for i, td in enumerate(n for n in tr.children if not isinstance(n, str)):
                    cs, rs = int(td.attrs.get("colspan", "1")), int(td.attrs.get("rowspan", "1"))
                    width += cs
                    if rs > 1:
                        pending[(id(td), i)] = rs - 1
                widths.add(width)
            self.assertLessEqual(len(widths), 1, f"ragged rows: {widths}")

    def test_numbers_are_set_apart_for_right_alignment(self):
        numeric = sum(1 for c in self.doc.body.iter(q("table:table-cell"))
                      if c.get(q("office:value-type")) in ("float", "percentage", "currency", "date"))
        if numeric:
            self.assertGreater(sum(1 for n in self.html.find_all("td") if "n" in n.classes()), 0)


class Presentation(ConvertedFixture):

    def slides(self):
        return [n for n in self.html.find_all("section") if "slide" in n.classes()]

    def test_one_section_per_slide(self):
        self.assertEqual(len(self.slides()), len(self.doc.pages()))

    def test_each_slide_title_is_its_heading(self):
        for page, section in zip(self.doc.pages(), self.slides()):
            titles = ["".join(f.itertext()).strip() for f in page.iter(q("draw:frame"))
                      if f.get(q("presentation:class")) == "title" and "".join(f.itertext()).strip()]
            headings = [" ".join(h.text().split()) for h in section.iter("h2")]
            self.assertEqual(headings, [" ".join(t.split()) for t in titles])

    def test_slide_pictures_are_shown(self):
        for page, section in zip(self.doc.pages(), self.slides()):
            own = [p for p in self.doc.pictures(page)
                   if p not in self.doc.pictures(page.find(q("presentation:notes")) if page.find(q("presentation:notes")) is not None else ET_EMPTY)]
            shown = [n.attrs["src"] for n in section.iter("img")]
            for p in own:
                self.assertIn(p, shown)

    def test_slides_link_the_style_file_made_from_styles_xml(self):
        links = [n.attrs.get("href") for n in self.html.find_all("link") if n.attrs.get("rel") == "stylesheet"]
        self.assertEqual(links, ["ooo-default.css"])
        css = self.result["css_file"]
        self.assertFalse(css.lstrip().startswith("<"), "the style file is CSS, not XML")
        self.assertNotIn("&gt;", css)
        self.assertNotIn("&amp;", css)
        rules = self.html.rules(css)
        for style in self.doc.styles.find(q("office:styles")).findall(q("style:style")):
            if style.get(q("style:family")) == "presentation" and style.find(q("style:text-properties")) is not None \
                    and style.find(q("style:text-properties")).get(q("fo:font-size")):
                cls = "npr-" + re.sub(r"[^A-Za-z0-9_\-\u0080-\uffff]", "_", style.get(q("style:name")))
                self.assertIn(cls, rules)
                self.assertIn("font-size:calc(var(--u)*", rules[cls])

    def test_speaker_notes_are_marked(self):
        for page, section in zip(self.doc.pages(), self.slides()):
            notes = page.find(q("presentation:notes"))
            text = "".join(notes.itertext()).strip() if notes is not None else ""
            asides = [a for a in section.iter("aside") if "slide-notes" in a.classes()]
            self.assertEqual(len(asides), 1 if text else 0)


ET_EMPTY = odfcheck.ET.Element("empty")


# ---------------------------------------------------------------------------
# Hand-made packages
# ---------------------------------------------------------------------------

NAMESPACES = " ".join(f'xmlns:{k}="{v}"' for k, v in odfcheck.NS.items())
MIMETYPES = {"text": "application/vnd.oasis.opendocument.text",
             "spreadsheet": "application/vnd.oasis.opendocument.spreadsheet",
             "presentation": "application/vnd.oasis.opendocument.presentation"}


def make_package(path, body, kind="text", automatic="", named="", fonts="", master="", meta=True, pictures=None):
    """Writes an OpenDocument package with the given body and styles."""
    content = (f'<?xml version="1.0" encoding="UTF-8"?><office:document-content {NAMESPACES} office:version="1.3">'
               f'<office:font-face-decls>{fonts}</office:font-face-decls>'
               f'<office:automatic-styles>{automatic}</office:automatic-styles>'
               f'<office:body><office:{kind}>{body}</office:{kind}></office:body></office:document-content>')
    styles = (f'<?xml version="1.0" encoding="UTF-8"?><office:document-styles {NAMESPACES} office:version="1.3">'
              f'<office:font-face-decls>{fonts}</office:font-face-decls>'
              f'<office:styles>{named}</office:styles><office:automatic-styles/>'
              f'<office:master-styles>{master}</office:master-styles></office:document-styles>')
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("mimetype", MIMETYPES[kind], compress_type=zipfile.ZIP_STORED)
        z.writestr("content.xml", content)
        z.writestr("styles.xml", styles)
        if meta:
            z.writestr("meta.xml", f'<?xml version="1.0" encoding="UTF-8"?><office:document-meta {NAMESPACES}>'
                                   '<office:meta><dc:title>Made by hand</dc:title></office:meta></office:document-meta>')
        for name, data in (pictures or {}).items():
            z.writestr(name, data)
    return path


PNG = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                    "1f15c4890000000d49444154789c6360000000000500010d0a2db40000000049454e44ae426082")


class HandMade(unittest.TestCase):

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="lantrel-xslt-")
        self.count = 0

    def tearDown(self):
        self.tmp.cleanup()

    def convert(self, body, ext=".odt", **kw):
        self.count += 1
        kind = {".odt": "text", ".ods": "spreadsheet", ".odp": "presentation"}[ext]
        path = make_package(os.path.join(self.tmp.name, f"doc{self.count}{ext}"), body, kind=kind, **kw)
        result = convert_package(path, os.path.join(self.tmp.name, f"odf{self.count}"))
        page = odfcheck.Html(result["html"])
        self.assertEqual(page.errors, [], "the HTML must parse without repairs")
        return result, page


class HostileInput(HandMade):
    """Documents are untrusted: nothing in them may run, break out of the
    page's markup or style, or reach beyond the extracted package."""

    def test_only_harmless_link_targets_become_links(self):
        targets = ["javascript:alert(1)", " JaVaScRiPt:alert(2)", "java&#9;script:alert(3)", "vbscript:x",
                   "data:text/html,&lt;script&gt;alert(4)&lt;/script&gt;", "file:///etc/passwd", "../../secret.odt",
                   "https://example.org/ok", "mailto:someone@example.org", "#Here"]
        body = "".join(f'<text:p><text:a xlink:type="simple" xlink:href="{t}">link{i}</text:a></text:p>'
                       for i, t in enumerate(targets))
        body += '<text:p><text:bookmark text:name="Here"/>target</text:p>'
        _, page = self.convert(body)
        hrefs = [a.attrs.get("href") for a in page.find_all("a") if "href" in a.attrs]
        self.assertEqual(hrefs, ["https://example.org/ok", "mailto:someone@example.org", "#bm-Here"])
        self.assertEqual(page.words()[:10], [f"link{i}" for i in range(10)])
        ids = [n.attrs.get("id") for n in page.root.iter() if "id" in n.attrs]
        self.assertIn("bm-Here", ids)

    def test_markup_in_the_text_stays_text(self):
        body = "<text:p>&lt;script&gt;alert(1)&lt;/script&gt; &lt;/style&gt; &amp;amp; &lt;b&gt;</text:p>"
        result, page = self.convert(body)
        self.assertEqual(page.find_all("script"), [])
        self.assertEqual(page.find_all("b"), [])
        self.assertEqual(page.words(), ["<script>alert(1)</script>", "</style>", "&amp;", "<b>"])

    def test_style_names_and_values_cannot_leave_the_style_sheet(self):
        evil = "x&lt;/style&gt;&lt;script&gt;alert(1)&lt;/script&gt;"
        automatic = (f'<style:style style:name="{evil}" style:family="text">'
                     '<style:text-properties fo:color="red;}&lt;/style&gt;&lt;script&gt;" fo:font-size="12pt;x:expression(alert(1))"'
                     ' style:font-name="Evil" fo:background-color="#12345g" fo:font-weight="bold;}body{display:none"/></style:style>'
                     '<style:style style:name="a{}body{display:none}" style:family="paragraph">'
                     '<style:paragraph-properties fo:margin-left="1cm}body{display:none" fo:border="1pt solid #000;}x{"/></style:style>')
        fonts = ('<style:font-face style:name="Evil" svg:font-family="&apos;A&apos;;}&lt;/style&gt;&lt;script&gt;alert(1)//"/>')
        body = (f'<text:p text:style-name="a{{}}body{{display:none}}">before <text:span text:style-name="{evil}">inside</text:span>'
                ' after</text:p>')
        result, page = self.convert(body, automatic=automatic, fonts=fonts)
        self.assertEqual(page.find_all("script"), [])
        css = page.css
        self.assertNotIn("<", css)
        self.assertNotIn("display:none", css)
        self.assertNotIn("expression", css)
        self.assertNotIn("#12345g", css)
        self.assertEqual(css.count("{"), css.count("}"))
        for rule in re.findall(r"\}([^{}]*)\{", "}" + css):
            self.assertRegex(rule.strip(), r"^[^<;]*$")
        self.assertEqual(page.words(), ["before", "inside", "after"])
        classes = [c for n in page.root.iter() for c in n.classes()]
        for c in classes:
            self.assertRegex(c, r"^[A-Za-z0-9_\-]+$")

    def test_pictures_come_only_from_the_package(self):
        hrefs = ["http://example.org/track.png", "/etc/passwd", "../../../etc/passwd", "Pictures/../../../etc/passwd",
                 "file:///etc/passwd", "Pictures/ok.png", "./Pictures/ok.png", "Pictures//x.png"]
        body = "".join(f'<text:p><draw:frame svg:width="1cm" svg:height="1cm"><draw:image xlink:href="{h}"/>'
                       f'<svg:title>pic{i}</svg:title></draw:frame></text:p>' for i, h in enumerate(hrefs))
        result, page = self.convert(body, pictures={"Pictures/ok.png": PNG})
        srcs = [n.attrs["src"] for n in page.find_all("img")]
        self.assertEqual(srcs, ["Pictures/ok.png", "Pictures/ok.png"])
        links = [a.attrs.get("href") for a in page.find_all("a")]
        self.assertEqual(links, ["http://example.org/track.png"])

    def test_sheets_read_nothing_but_the_parts_they_are_given(self):
        calls = []
        for name in ("opendoc2xhtml.xsl", "all-in-one.xsl", "catenate.xsl", "ooo2wordml.xsl", "odf-common.xsl"):
            with open(os.path.join(SHEETS, name), encoding="utf-8") as f:
                calls += [(name, c) for c in re.findall(r"document\(((?:[^()]|\([^()]*\))*)\)", f.read())]
        allowed = {"string($stylesFileURL)", "string($metaFileURL)", "'meta.xml'", "'styles.xml'"}
        for name, call in calls:
            self.assertIn(call, allowed, f"{name}: document({call})")
        for name in os.listdir(SHEETS):
            with open(os.path.join(SHEETS, name), encoding="utf-8") as f:
                source = f.read()
            self.assertNotIn("unparsed-text", source)
            self.assertNotIn("exsl:document", source)
            self.assertNotIn("xsl:import href=\"http", source)
            # Escaping is never switched off for the document's own text.
            for m in re.finditer(r'disable-output-escaping="yes"[^>]*>([^<]*)<', source):
                self.assertEqual(m.group(1), "&lt;!DOCTYPE html&gt;&#10;")

    def test_sheets_need_no_extension_functions(self):
        """The application may not register EXSLT or libxslt's extras, so the
        sheets stay within XSLT 1.0."""
        for name in os.listdir(SHEETS):
            with open(os.path.join(SHEETS, name), encoding="utf-8") as f:
                source = f.read()
            for ns in ("exslt.org", "xmlsoft.org/XSLT/namespace", "extension-element-prefixes"):
                self.assertNotIn(ns, source, name)

    def test_a_cycle_of_parent_styles_ends(self):
        named = ('<style:style style:name="A" style:family="paragraph" style:parent-style-name="B">'
                 '<style:text-properties fo:font-style="italic"/></style:style>'
                 '<style:style style:name="B" style:family="paragraph" style:parent-style-name="A">'
                 '<style:text-properties fo:font-weight="bold"/></style:style>')
        automatic = ('<style:style style:name="P1" style:family="paragraph" style:parent-style-name="A">'
                     '<style:paragraph-properties fo:text-align="center"/></style:style>')
        _, page = self.convert('<text:p text:style-name="P1">round</text:p>', automatic=automatic, named=named)
        rules = page.rules()
        self.assertIn("font-style:italic", rules["ap-P1"])
        self.assertIn("font-weight:bold", rules["ap-P1"])
        self.assertIn("text-align:center", rules["ap-P1"])

    def test_a_package_without_meta_still_converts(self):
        result, page = self.convert("<text:h text:outline-level='1'>Alone</text:h>", meta=False)
        self.assertEqual(page.words(), ["Alone"])
        self.assertEqual(page.find_all("title")[0].text(), "Alone")

    def test_deep_nesting_converts(self):
        depth = 60
        body = "<text:list><text:list-item>" * depth + "<text:p>deep</text:p>" + "</text:list-item></text:list>" * depth
        _, page = self.convert(body)
        self.assertEqual(page.words(), ["deep"])
        self.assertEqual(len(page.find_all("ul")), depth)

    def test_huge_space_and_span_counts_are_bounded(self):
        _, page = self.convert('<text:p>a<text:s text:c="100000000"/>b<text:s text:c="-5"/>c<text:s text:c="x"/>d</text:p>')
        spans = [n for n in page.find_all("span") if "sp" in n.classes()]
        self.assertEqual(len(spans), 3)
        self.assertLessEqual(len(spans[0].text()), 1024)
        self.assertEqual([len(n.text()) for n in spans[1:]], [1, 1])


class SparseSheets(HandMade):
    """Spreadsheets store empty rows and columns as repeat counts; the page
    draws only the used range."""

    @staticmethod
    def cell(v):
        return f'<table:table-cell office:value-type="string"><text:p>{v}</text:p></table:table-cell>'

    def rows(self, page):
        return [tr for tr in page.find_all("tr")]

    def test_trailing_empty_rows_and_columns_vanish(self):
        body = ('<table:table table:name="S"><table:table-column table:number-columns-repeated="16384"/>'
                + "".join(f'<table:table-row>{self.cell(f"r{r}c1")}{self.cell(f"r{r}c2")}'
                          '<table:table-cell table:number-columns-repeated="16382"/></table:table-row>' for r in range(3))
                + '<table:table-row table:number-rows-repeated="1048573"><table:table-cell table:number-columns-repeated="16384"/>'
                  '</table:table-row></table:table>')
        result, page = self.convert(body, ext=".ods")
        self.assertEqual(len(self.rows(page)), 3)
        self.assertEqual(len(page.find_all("td")), 6)
        self.assertEqual(len(page.find_all("col")), 2)
        self.assertLess(len(result["html"]), 20000)

    def test_interior_empty_rows_and_styled_empty_cells_are_kept_small(self):
        automatic = ('<style:style style:name="ce1" style:family="table-cell">'
                     '<style:table-cell-properties fo:background-color="#ffff00"/></style:style>')
        body = (f'<table:table table:name="S"><table:table-row>{self.cell("top")}'
                '<table:table-cell table:style-name="ce1" table:number-columns-repeated="5000"/></table:table-row>'
                '<table:table-row table:number-rows-repeated="500000"><table:table-cell/></table:table-row>'
                f'<table:table-row>{self.cell("bottom")}</table:table-row></table:table>')
        result, page = self.convert(body, ext=".ods", automatic=automatic)
        rows = self.rows(page)
        self.assertEqual(rows[0].text(), "top")
        self.assertEqual(rows[-1].text(), "bottom")
        self.assertLessEqual(len(rows), 2 + 10)
        self.assertGreaterEqual(len(rows), 3)
        self.assertLessEqual(len(page.find_all("td")), 2 + 10)

    def test_repeated_content_is_shown_but_bounded(self):
        body = ('<table:table table:name="S"><table:table-row table:number-rows-repeated="1048576">'
                '<table:table-cell office:value-type="float" office:value="1" table:number-columns-repeated="16384">'
                '<text:p>1</text:p></table:table-cell></table:table-row></table:table>')
        result, page = self.convert(body, ext=".ods")
        cells = page.find_all("td")
        self.assertGreater(len(cells), 1000)
        self.assertLessEqual(len(cells), 200000)
        self.assertLessEqual(max(len([c for c in tr.children if not isinstance(c, str)]) for tr in self.rows(page)), 1024)
        self.assertTrue(all("n" in c.classes() for c in cells))

    def test_merged_areas_keep_the_grid(self):
        body = ('<table:table table:name="S">'
                f'<table:table-row>{self.cell("a")}<table:table-cell office:value-type="string" table:number-columns-spanned="2"'
                ' table:number-rows-spanned="2"><text:p>big</text:p></table:table-cell><table:covered-table-cell/></table:table-row>'
                f'<table:table-row>{self.cell("b")}<table:covered-table-cell table:number-columns-repeated="2"/></table:table-row>'
                f'<table:table-row>{self.cell("c")}</table:table-row></table:table>')
        _, page = self.convert(body, ext=".ods")
        rows = self.rows(page)
        big = [td for td in page.find_all("td") if td.text() == "big"][0]
        self.assertEqual((big.attrs.get("colspan"), big.attrs.get("rowspan")), ("2", "2"))
        self.assertEqual([len([c for c in r.children if not isinstance(c, str)]) for r in rows], [2, 1, 2])
        self.assertEqual(rows[2].children[-1].attrs.get("colspan"), "2")

    def test_sheets_without_content_keep_their_title(self):
        body = ('<table:table table:name="Empty"><table:table-row table:number-rows-repeated="1048576">'
                '<table:table-cell table:number-columns-repeated="1024"/></table:table-row></table:table>'
                f'<table:table table:name="Full"><table:table-row>{self.cell("x")}</table:table-row></table:table>')
        _, page = self.convert(body, ext=".ods")
        self.assertEqual([h.text() for h in page.find_all("h2")], ["Empty", "Full"])
        self.assertEqual(len(page.find_all("table")), 1)


class StyleTranslation(HandMade):
    """The document's formatting reaches the page as CSS classes and HTML structure."""

    def test_character_formatting(self):
        fonts = '<style:font-face style:name="Mono" svg:font-family="&apos;DejaVu Sans Mono&apos;" style:font-pitch="fixed"/>'
        automatic = ('<style:style style:name="T1" style:family="text"><style:text-properties fo:font-weight="bold"'
                     ' fo:font-style="italic" style:text-underline-style="solid" style:text-underline-type="double"'
                     ' style:text-line-through-style="solid" fo:color="#336699" fo:background-color="#ffff00"'
                     ' fo:font-size="150%" style:font-name="Mono" style:text-position="super 58%"/></style:style>')
        _, page = self.convert('<text:p>a <text:span text:style-name="T1">b</text:span></text:p>',
                               automatic=automatic, fonts=fonts)
        rule = page.rules()["at-T1"]
        for decl in ("font-weight:bold", "font-style:italic", "text-decoration-line:underline line-through",
                     "text-decoration-style:double", "color:#336699", "background-color:#ffff00", "font-size:150%",
                     "font-family:'DejaVu Sans Mono',monospace", "vertical-align:super", "font-size:58%"):
            self.assertIn(decl, rule)

    def test_copies_of_a_cell_style_share_a_rule_and_keep_their_own_looks(self):
        def style(name, props):
            return (f'<style:style style:name="{name}" style:family="table-cell">'
                    f'<style:table-cell-properties {props}/></style:style>')
        framed = 'fo:padding="1mm" fo:border="0.5pt solid #000000" style:vertical-align="middle"'
        automatic = (style("T.A1", framed) + style("T.B1", framed)
                     + style("T.C1", 'fo:padding="1mm" fo:border="0.5pt solid #ff0000"')
                     + style("T.D1", 'fo:padding="1mm" fo:border-left="0.5pt solid #000000" fo:border="0.5pt solid #000000"')
                     + '<style:style style:name="T.E1" style:family="table-cell"><style:table-cell-properties fo:padding="1mm"/>'
                       '<style:text-properties fo:font-weight="bold"/></style:style>')
        cells = "".join(f'<table:table-cell table:style-name="T.{c}1"><text:p>{c}</text:p></table:table-cell>' for c in "ABCDE")
        _, page = self.convert(f'<table:table table:name="T"><table:table-row>{cells}</table:table-row></table:table>',
                               automatic=automatic)
        rules = page.rules()
        for cls in ("atd-T_A1", "atd-T_B1"):
            self.assertEqual(rules[cls], "padding:1mm;border:0.5pt solid #000000;vertical-align:middle;")
        self.assertIn(".atd-T_A1,.atd-T_B1{", page.css, "the copies share one rule")
        self.assertEqual(rules["atd-T_C1"], "padding:1mm;border:0.5pt solid #ff0000;")
        self.assertIn("border-left:0.5pt solid #000000;", rules["atd-T_D1"])
        self.assertIn("font-weight:bold", rules["atd-T_E1"])
        self.assertEqual([td.classes() for td in page.find_all("td")], [[f"atd-T_{c}1"] for c in "ABCDE"])

    def test_paragraph_formatting_and_inheritance(self):
        named = ('<style:default-style style:family="paragraph"><style:text-properties fo:font-size="11pt"'
                 ' fo:language="fr" fo:country="CA"/></style:default-style>'
                 '<style:style style:name="Base" style:family="paragraph"><style:paragraph-properties fo:margin-left="1cm"'
                 ' fo:margin-top="2mm" fo:text-indent="-0.5cm" fo:line-height="150%" fo:border="0.06pt solid #000000"'
                 ' fo:padding="1mm"/><style:text-properties fo:font-style="italic"/></style:style>')
        automatic = ('<style:style style:name="P1" style:family="paragraph" style:parent-style-name="Base">'
                     '<style:paragraph-properties fo:text-align="justify"/><style:text-properties fo:font-style="normal"/>'
                     '</style:style>'
                     '<style:style style:name="P2" style:family="paragraph" style:parent-style-name="Base">'
                     '<style:paragraph-properties fo:margin-left="2cm" fo:text-align="end"/></style:style>')
        _, page = self.convert('<text:p text:style-name="P1">x</text:p><text:p text:style-name="Base">y</text:p>'
                               '<text:p text:style-name="P2">z</text:p>',
                               automatic=automatic, named=named)
        rules = page.rules()
        for decl in ("margin-left:1cm", "margin-top:2mm", "text-indent:-0.5cm", "line-height:1.5",
                     "border:0.06pt solid #000000", "padding:1mm", "text-align:justify"):
            self.assertIn(decl, rules["ap-P1"])
        p1 = rules["ap-P1"]
        self.assertLess(p1.index("font-style:italic"), p1.index("font-style:normal"), "own values come last")
        self.assertIn("font-style:italic", rules["np-Base"])
        # Two styles of one parent: both inherit, each keeps its own values last.
        p2 = rules["ap-P2"]
        for decl in ("margin-top:2mm", "font-style:italic", "text-align:end"):
            self.assertIn(decl, p2)
        self.assertNotIn("text-align:justify", p2)
        self.assertLess(p2.index("margin-left:1cm"), p2.index("margin-left:2cm"), "own values come last")
        self.assertIn("font-size:11pt", rules["doc"])
        self.assertEqual(page.find_all("html")[0].attrs.get("lang"), "fr-CA")
        self.assertEqual([p.classes() for p in page.find_all("p")], [["ap-P1"], ["np-Base"], ["ap-P2"]])

    def test_lists_follow_their_styles(self):
        automatic = ('<text:list-style style:name="L1"><text:list-level-style-number text:level="1" style:num-format="a"'
                     ' text:start-value="3"/><text:list-level-style-bullet text:level="2" text:bullet-char="–"/>'
                     '</text:list-style>')
        body = ('<text:list text:style-name="L1"><text:list-header><text:p>head</text:p></text:list-header>'
                '<text:list-item><text:p>one</text:p><text:list><text:list-item><text:p>inner</text:p></text:list-item>'
                '</text:list></text:list-item><text:list-item><text:p>two</text:p></text:list-item></text:list>')
        _, page = self.convert(body, automatic=automatic)
        ol = page.find_all("ol")
        self.assertEqual(len(ol), 1)
        self.assertEqual((ol[0].attrs.get("type"), ol[0].attrs.get("start")), ("a", "3"))
        ul = page.find_all("ul")
        self.assertEqual(len(ul), 1)
        self.assertIn("–", ul[0].attrs.get("style", ""))
        self.assertEqual(page.words(), ["head", "one", "inner", "two"])
        self.assertEqual(page.find_all("li")[0].attrs.get("style"), "list-style:none")

    def test_numbering_continues_across_an_interruption(self):
        automatic = ('<text:list-style style:name="L1"><text:list-level-style-number text:level="1" style:num-format="1"/>'
                     '</text:list-style>')
        items = lambda *t: "".join(f"<text:list-item><text:p>{x}</text:p></text:list-item>" for x in t)
        body = (f'<text:list text:style-name="L1">{items("a", "b")}</text:list><text:p>between</text:p>'
                f'<text:list text:style-name="L1" text:continue-numbering="true">{items("c")}</text:list>'
                f'<text:list xml:id="list9" text:style-name="L1">{items("d", "e", "f")}</text:list>'
                f'<text:list text:style-name="L1" text:continue-list="list9">{items("g")}</text:list>'
                f'<text:list text:style-name="L1">{items("h")}</text:list>')
        _, page = self.convert(body, automatic=automatic)
        self.assertEqual([ol.attrs.get("start") for ol in page.find_all("ol")], [None, "3", None, "4", None])

    def test_spaces_tabs_breaks_and_empty_paragraphs(self):
        _, page = self.convert('<text:p>a<text:s text:c="3"/>b<text:tab/>c<text:line-break/>d</text:p><text:p/>')
        p = page.find_all("p")
        sp = [n for n in p[0].iter("span") if "sp" in n.classes()][0]
        self.assertEqual(sp.text(), "   ")
        tab = [n for n in p[0].iter("span") if "tab" in n.classes()][0]
        self.assertEqual(tab.text(), "\t")
        self.assertEqual(len(list(p[0].iter("br"))), 1)
        self.assertEqual([c.tag for c in p[1].children], ["br"])
        self.assertIn(".sp{white-space:pre-wrap}", page.css)

    def test_heading_levels_are_clamped(self):
        body = ("<text:h text:outline-level='9'>deep</text:h><text:h>none</text:h>"
                "<text:h text:outline-level='x'>bad</text:h><text:h text:outline-level='3'>three</text:h>")
        _, page = self.convert(body)
        self.assertEqual([n.tag for n in page.root.iter() if re.fullmatch(r"h\d", n.tag)], ["h6", "h1", "h1", "h3"])

    def test_footnotes_then_endnotes_linked_both_ways(self):
        body = ('<text:p>x<text:note text:note-class="endnote"><text:note-citation>i</text:note-citation>'
                '<text:note-body><text:p>end</text:p></text:note-body></text:note>'
                'y<text:note text:note-class="footnote"><text:note-citation>1</text:note-citation>'
                '<text:note-body><text:p>foot</text:p><text:p>more</text:p></text:note-body></text:note></text:p>')
        _, page = self.convert(body)
        self.assertEqual(page.words(), ["xiy1", "1", "foot", "more", "i", "end"])
        sections = [s.classes() for s in page.find_all("section")]
        self.assertEqual(sections, [["notes", "footnotes"], ["notes", "endnotes"]])

    def test_text_boxes_inside_paragraphs_stay_inside(self):
        body = ('<text:p>before <draw:frame svg:width="3cm"><draw:text-box><text:p>boxed</text:p>'
                '<text:list><text:list-item><text:p>item</text:p></text:list-item></text:list>'
                '<table:table><table:table-row><table:table-cell><text:p>cell</text:p></table:table-cell></table:table-row>'
                '</table:table></draw:text-box></draw:frame> after</text:p>')
        _, page = self.convert(body)
        self.assertEqual(len(page.find_all("p")), 1)
        self.assertEqual(page.words(), ["before", "boxed", "item", "cell", "after"])

    def test_pictures_carry_their_size_and_description(self):
        body = ('<text:p><draw:frame svg:width="2in" svg:height="1in"><draw:image xlink:href="Pictures/a.png"/>'
                '<svg:desc>a chart</svg:desc></draw:frame></text:p>')
        _, page = self.convert(body, pictures={"Pictures/a.png": PNG})
        img = page.find_all("img")[0]
        self.assertEqual((img.attrs["width"], img.attrs["height"], img.attrs["alt"]), ("192", "96", "a chart"))

    def test_comments_are_marked_in_place(self):
        body = ('<text:p>a<office:annotation><dc:creator>Ann</dc:creator><dc:date>2024-01-01</dc:date>'
                '<text:p>remark</text:p></office:annotation> b</text:p>')
        _, page = self.convert(body)
        self.assertEqual(page.words(), ["a", "remark", "b"])
        self.assertEqual(len([n for n in page.find_all("span") if "comment" in n.classes()]), 1)

    def test_slides_show_notes_and_skip_master_layout_frames(self):
        master = ('<style:master-page style:name="M" draw:style-name="dpm">'
                  '<draw:frame presentation:class="outline" svg:x="1cm" svg:y="1cm" svg:width="5cm" svg:height="2cm">'
                  '<draw:text-box><text:p>Click to edit</text:p></draw:text-box></draw:frame>'
                  '<draw:frame svg:x="0cm" svg:y="0cm" svg:width="1cm" svg:height="1cm"><draw:text-box>'
                  '<text:p>logo</text:p></draw:text-box></draw:frame></style:master-page>')
        body = ('<draw:page draw:name="p1" draw:master-page-name="M">'
                '<draw:frame presentation:class="title" svg:x="1cm" svg:y="1cm" svg:width="10cm" svg:height="2cm">'
                '<draw:text-box><text:p>Hello</text:p></draw:text-box></draw:frame>'
                '<draw:frame presentation:class="outline" presentation:placeholder="true" svg:x="1cm" svg:y="4cm"'
                ' svg:width="10cm" svg:height="5cm"><draw:text-box/></draw:frame>'
                '<draw:frame svg:x="1cm" svg:y="10cm" svg:width="10cm" svg:height="3cm"><table:table><table:table-row>'
                '<table:table-cell><text:p>cell</text:p></table:table-cell></table:table-row></table:table></draw:frame>'
                '<presentation:notes><draw:frame presentation:class="notes"><draw:text-box><text:p>say hi</text:p>'
                '</draw:text-box></draw:frame></presentation:notes></draw:page>')
        _, page = self.convert(body, ext=".odp", master=master)
        self.assertEqual([h.text() for h in page.find_all("h2")], ["Hello"])
        self.assertEqual(page.words(), ["logo", "Hello", "cell", "say", "hi"])
        self.assertEqual(len(page.find_all("table")), 1)
        aside = page.find_all("aside")
        self.assertEqual(len(aside), 1)
        self.assertIn("slide-notes", aside[0].classes())


class WordProcessingML(HandMade):
    """ooo2wordml.xsl: text documents to WordprocessingML 2003."""

    W = "{http://schemas.microsoft.com/office/word/2003/wordml}"

    def wordml(self, package):
        folder = os.path.join(self.tmp.name, "w" + os.path.basename(package))
        out = odfpipeline.extract(package, folder)
        params = [("isHtml", "yes"), ("isPackageFormat", "true()"),
                  ("metaFileURL", f"'{os.path.join(folder, 'meta.xml')}'"),
                  ("stylesFileURL", f"'{os.path.join(folder, 'styles.xml')}'")]
        data, err = odfpipeline.xsltproc(os.path.join(SHEETS, "ooo2wordml.xsl"), out, params)
        self.assertEqual(err.strip(), "")
        return data

    def test_fixtures_become_word_documents_with_all_their_text(self):
        for path in sorted(glob.glob(os.path.join(FIXTURES, "*.odt"))):
            with self.subTest(fixture=os.path.basename(path)):
                data = self.wordml(path)
                self.assertTrue(data.startswith(b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'))
                self.assertIn(b'<?mso-application progid="Word.Document"?>', data[:200])
                r = subprocess.run(["xmllint", "--noout", "-"], input=data, capture_output=True)
                self.assertEqual(r.returncode, 0, r.stderr)
                root = odfcheck.ET.fromstring(data)
                self.assertEqual(root.tag, self.W + "wordDocument")
                body = root.find(self.W + "body")
                words = " ".join(t.text or "" for t in body.iter(self.W + "t")).split()
                doc = odfcheck.Document(path)
                reference = doc.words()
                self.assertGreaterEqual(odfcheck.recall([w for w in reference if w.isalpha()],
                                                        [w.strip(".,:;") for w in words if w.strip(".,:;").isalpha()] or words),
                                        0.95)
                headings = [p for p in body.iter(self.W + "p")
                            if (p.find(f"{self.W}pPr/{self.W}pStyle") is not None
                                and p.find(f"{self.W}pPr/{self.W}pStyle").get(self.W + "val", "").startswith("Heading"))]
                self.assertEqual(len(headings), doc.count("text:h"))
                self.assertEqual(len(list(body.iter(self.W + "tbl"))), doc.count("table:table"))
                for tc in body.iter(self.W + "tc"):
                    self.assertIsNotNone(tc.find(self.W + "p"), "every cell holds a paragraph")

    def test_runs_carry_bold_italic_underline_and_lists_their_levels(self):
        automatic = ('<style:style style:name="T1" style:family="text"><style:text-properties fo:font-weight="bold"/></style:style>'
                     '<style:style style:name="T2" style:family="text"><style:text-properties fo:font-style="italic"'
                     ' style:text-underline-style="solid" fo:color="#ff0000"/></style:style>'
                     '<text:list-style style:name="L1"><text:list-level-style-number text:level="1" style:num-format="1"'
                     ' style:num-suffix="."/></text:list-style>')
        body = ('<text:h text:outline-level="2">Title</text:h>'
                '<text:p>plain <text:span text:style-name="T1">bold <text:span text:style-name="T2">both</text:span></text:span>'
                '<text:s text:c="2"/>end<text:tab/>x<text:line-break/>y</text:p>'
                '<text:list text:style-name="L1"><text:list-item><text:p>one</text:p><text:list><text:list-item>'
                '<text:p>nested</text:p></text:list-item></text:list></text:list-item></text:list>'
                '<table:table><table:table-column table:number-columns-repeated="2"/><table:table-row>'
                '<table:table-cell table:number-columns-spanned="2"><text:p>wide</text:p></table:table-cell>'
                '<table:covered-table-cell/></table:table-row></table:table>')
        path = make_package(os.path.join(self.tmp.name, "w.odt"), body, automatic=automatic)
        root = odfcheck.ET.fromstring(self.wordml(path))
        W = self.W
        runs = {r.findtext(W + "t"): r for r in root.iter(W + "r") if r.find(W + "t") is not None}
        self.assertIsNotNone(runs["bold "].find(f"{W}rPr/{W}b"))
        both = runs["both"].find(W + "rPr")
        for tag in ("b", "i", "u", "color"):
            self.assertIsNotNone(both.find(W + tag), tag)
        self.assertEqual(both.find(W + "color").get(W + "val"), "FF0000")
        self.assertIsNone(runs["plain "].find(f"{W}rPr/{W}b"))
        self.assertIn("  ", runs)
        self.assertEqual(len(list(root.iter(W + "tab"))), 1)
        self.assertEqual(len(list(root.iter(W + "br"))), 1)
        levels = [p.find(f"{W}pPr/{W}listPr/{W}ilvl").get(W + "val") for p in root.iter(W + "p")
                  if p.find(f"{W}pPr/{W}listPr") is not None]
        self.assertEqual(levels, ["0", "1"])
        lvl = root.find(f"{W}lists/{W}listDef/{W}lvl")
        self.assertEqual((lvl.find(W + "nfc").get(W + "val"), lvl.find(W + "lvlText").get(W + "val")), ("0", "%1."))
        tcs = list(root.iter(W + "tc"))
        self.assertEqual(len(tcs), 1)
        self.assertEqual(tcs[0].find(f"{W}tcPr/{W}gridSpan").get(W + "val"), "2")
        style = [p for p in root.iter(W + "p") if p.find(f"{W}pPr/{W}pStyle") is not None][0]
        self.assertEqual(style.find(f"{W}pPr/{W}pStyle").get(W + "val"), "Heading2")

KINDS = {".odt": TextDocument, ".ods": Spreadsheet, ".odp": Presentation}


def fixture_classes():
    classes = {}
    for path in sorted(glob.glob(os.path.join(FIXTURES, "*.od[tsp]"))):
        base = KINDS[os.path.splitext(path)[1]]
        name = class_name_for(path)
        classes[name] = type(name, (base,), {"package": path})
    return classes


globals().update(fixture_classes())
del ConvertedFixture, TextDocument, Spreadsheet, Presentation

if __name__ == "__main__":
    unittest.main()
