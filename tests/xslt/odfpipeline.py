"""The conversion's steps, reproduced with unzip's counterpart and xsltproc.

The application unpacks an OpenDocument package into a folder of its own and
applies the bundle's style sheets with libxslt. This module does the same with
Python's zipfile and the xsltproc tool (libxslt), passing every parameter as an
XPath expression exactly as the application does, and feeding each input
document through standard input so that, as in the application, the sheets
cannot rely on the input's location.
"""

import os
import shutil
import subprocess
import zipfile

OUTPUT_NAME = "ztqo1234.htm"


class StepError(Exception):
    pass


def extract(package, folder):
    """Unpacks what the conversion unpacks: content.xml (to the output file),
    meta.xml, styles.xml, and the entries under Pictures/ and Thumbnails."""
    os.makedirs(folder, exist_ok=True)
    out = os.path.join(folder, OUTPUT_NAME)
    with zipfile.ZipFile(package) as z:
        names = z.namelist()
        with open(out, "wb") as f:
            f.write(z.read("content.xml"))
        if "meta.xml" in names:
            with open(os.path.join(folder, "meta.xml"), "wb") as f:
                f.write(z.read("meta.xml"))
        if "styles.xml" not in names:
            raise StepError("package has no styles.xml")
        with open(os.path.join(folder, "styles.xml"), "wb") as f:
            f.write(z.read("styles.xml"))
        for name in names:
            if name.startswith("Pictures/") or name.startswith("Thumbnails"):
                if name.endswith("/"):
                    continue
                target = os.path.normpath(os.path.join(folder, name))
                if not target.startswith(os.path.abspath(folder) + os.sep):
                    continue
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, "wb") as f:
                    f.write(z.read(name))
    return out


def xsltproc(sheet, input_path, params=(), timeout=120):
    """Applies a sheet to a document read from standard input; returns
    (stdout bytes, stderr text)."""
    cmd = ["xsltproc", "--nonet"]
    for name, expr in params:
        cmd += ["--param", name, expr]
    cmd += [sheet, "-"]
    with open(input_path, "rb") as f:
        r = subprocess.run(cmd, stdin=f, capture_output=True, timeout=timeout)
    if r.returncode != 0:
        raise StepError(f"xsltproc {os.path.basename(sheet)} failed ({r.returncode}): {r.stderr.decode(errors='replace')}")
    return r.stdout, r.stderr.decode(errors="replace")


def convert(package, folder, sheets):
    """Converts one package the way the application does; returns a dict with
    the output path and the diagnostics each step wrote."""
    out = extract(package, folder)
    log = []
    if package.lower().endswith(".odp"):
        # Phase A: join the parts beside a copy of catenate.xsl, then HTML.
        copy = os.path.join(folder, "catenate.xsl")
        shutil.copyfile(os.path.join(sheets, "catenate.xsl"), copy)
        flat, err = xsltproc(copy, out)
        log.append(err)
        flat_path = os.path.join(folder, "flat.xml")
        with open(flat_path, "wb") as f:
            f.write(flat)
        html, err = xsltproc(os.path.join(sheets, "all-in-one.xsl"), flat_path, [("isHtml", "yes")])
        log.append(err)
        with open(out, "wb") as f:
            f.write(html)
        # Phase B: the style file from styles.xml.
        css_path = os.path.join(folder, "ooo-default.css")
        shutil.copyfile(os.path.join(folder, "styles.xml"), css_path)
        css, err = xsltproc(os.path.join(sheets, "all-in-one.xsl"), css_path, [("isHtml", "yes")])
        log.append(err)
        with open(css_path, "wb") as f:
            f.write(css)
    else:
        params = [
            ("isHtml", "yes"),
            ("isPackageFormat", "true()"),
            ("targetBaseURL", f"'{folder}/'"),
            ("targetURL", f"'{out}'"),
            ("sourceBaseURL", f"'{folder}/'"),
            ("metaFileURL", f"'{os.path.join(folder, 'meta.xml')}'"),
            ("stylesFileURL", f"'{os.path.join(folder, 'styles.xml')}'"),
        ]
        html, err = xsltproc(os.path.join(sheets, "opendoc2xhtml.xsl"), out, params)
        log.append(err)
        with open(out, "wb") as f:
            f.write(html)
    return {"output": out, "folder": folder, "stderr": "".join(log)}


if __name__ == "__main__":
    # python3 odfpipeline.py PACKAGE FOLDER SHEETS: converts PACKAGE into
    # FOLDER and prints the output file's path; exits 1 with the step's
    # diagnostics when a step fails.
    import sys
    if len(sys.argv) != 4:
        sys.exit("usage: odfpipeline.py PACKAGE FOLDER SHEETS")
    try:
        result = convert(sys.argv[1], sys.argv[2], sys.argv[3])
    except (StepError, OSError, zipfile.BadZipFile) as error:
        sys.exit(f"conversion of {sys.argv[1]} failed: {error}")
    sys.stderr.write(result["stderr"])
    print(result["output"])
