#!/usr/bin/env bash
# Checks that the office suite opens what the "ooo2wordml" conversion makes:
# every text document (the .odt fixtures, or the packages named) is converted
# to WordprocessingML 2003 by the application's converter (bench/convert's
# odf_convert_bench --word), opened by the office suite headless (once with
# the format named, once left to its detection) and saved as .odt and as
# text; its words are compared, in order, with the text the office suite
# reads from the original package. Prints one line per document and exits 1
# when a document does not open, keeps less than 99% of its words in order,
# or gains more than 10% (markup read as text).
# The office suite comes from scripts/install-deps.sh --bench.
# Usage: scripts/check-wordml.sh [PACKAGE.odt...]   (builds into build/ first)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${LANTREL_BUILD_DIR:-build}
scripts/build.sh >/dev/null
if [ $# -eq 0 ]; then
  set -- tests/fixtures/odf/*.odt
fi
exec python3 - "$BUILD_DIR/bench/convert/odf_convert_bench" "$@" <<'PY'
import difflib, os, re, shutil, subprocess, sys, tempfile

bench, packages = sys.argv[1], sys.argv[2:]
soffice = shutil.which("soffice") or shutil.which("libreoffice")
if not soffice:
    sys.exit("check-wordml: the office suite is not installed (scripts/install-deps.sh --bench)")

def office(tmp, *args):
    subprocess.run([soffice, f"-env:UserInstallation=file://{tmp}/profile", "--headless", *args],
                   check=True, capture_output=True, timeout=300)

def words(path):
    with open(path, encoding="utf-8-sig") as f:
        return re.findall(r"\w+", f.read())

failed = False
with tempfile.TemporaryDirectory() as tmp:
    for package in packages:
        name = os.path.splitext(os.path.basename(package))[0]
        work = os.path.join(tmp, name)
        os.makedirs(work)
        wordml = os.path.join(work, name + ".xml")
        subprocess.run([bench, "--word", package, wordml], check=True, capture_output=True)
        # The original as the office suite reads it.
        office(tmp, "--convert-to", "txt:Text (encoded):UTF8", "--outdir", os.path.join(work, "original"), package)
        expected = words(os.path.join(work, "original", name + ".txt"))
        results = []
        for how, extra in (("named", ["--infilter=MS Word 2003 XML"]), ("detected", [])):
            out = os.path.join(work, how)
            office(tmp, *extra, "--convert-to", "odt", "--outdir", out, wordml)
            odt = os.path.join(out, name + ".odt")
            opened = os.path.exists(odt) and os.path.getsize(odt) > 0
            recall = precision = 0.0
            if opened:
                office(tmp, "--convert-to", "txt:Text (encoded):UTF8", "--outdir", out, odt)
                got = words(os.path.join(out, name + ".txt"))
                matcher = difflib.SequenceMatcher(None, expected, got, autojunk=False)
                matched = sum(b.size for b in matcher.get_matching_blocks())
                recall = matched / max(1, len(expected))
                # Markup read as text (a document opened as plain XML) would
                # keep every word but add many.
                precision = matched / max(1, len(got))
            results.append(f"{how}: {'opened' if opened else 'NOT OPENED'}, words kept {recall:.3f}, words added {1 - precision:.3f}")
            if not opened or recall < 0.99 or precision < 0.9:
                failed = True
        print(f"{os.path.basename(package):20} {len(expected):6} words   " + "   ".join(results))
sys.exit(1 if failed else 0)
PY
