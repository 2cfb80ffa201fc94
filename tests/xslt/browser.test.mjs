// Converted OpenDocument files in a real browser: an OpenDocument package is
// converted the way the application converts it (odfpipeline.py: the same
// extraction, sheets and parameters, through libxslt), then the page is
// loaded from its folder in headless chromium, as the viewer's web view loads
// it, at a desktop size and at a phone size.
//
// Usage: node browser.test.mjs PACKAGE
// With LANTREL_SCREENSHOT_DIR set, screenshots of both sizes are saved there.

import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  brokenImages, fileUrl, openPage, overflowingElements, screenshot, startBrowser,
} from '../browser/browser.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const source = process.env.LANTREL_SOURCE_DIR || resolve(here, '..', '..');
const packagePath = process.argv[2];
if (!packagePath) {
  console.error('usage: node browser.test.mjs PACKAGE');
  process.exit(2);
}
const name = basename(packagePath);

const work = mkdtempSync(join(tmpdir(), 'lantrel-xslt-browser-'));
after(() => rmSync(work, { recursive: true, force: true }));
const folder = join(work, 'odf1234');
const conversion = spawnSync(process.env.LANTREL_PYTHON || 'python3',
  [join(here, 'odfpipeline.py'), packagePath, folder, join(source, 'resources', 'xslt')],
  { encoding: 'utf8', env: { ...process.env, PYTHONDONTWRITEBYTECODE: '1' } });
if (conversion.status !== 0) {
  console.error(conversion.stderr);
  throw new Error(`conversion of ${name} failed (exit ${conversion.status})`);
}
const output = conversion.stdout.trim();

const browser = await startBrowser();
const shots = process.env.LANTREL_SCREENSHOT_DIR;
if (shots) mkdirSync(shots, { recursive: true });

const sizes = [
  ['desktop', { width: 1024, height: 768 }],
  ['phone', { width: 375, height: 667 }],
];

for (const [size, viewport] of sizes) {
  test(`${name} renders without errors at ${size} size and every picture loads`, async () => {
    const view = await openPage(browser, fileUrl(output), { viewport });
    try {
      assert.deepEqual(view.problems, []);
      assert.deepEqual(await brokenImages(view.page), []);
      // Every word is checked by the sheets' own tests; here the page must
      // draw something, and its pictures at a size that fits the screen.
      const shown = await view.page.evaluate(() => ({
        height: document.body.getBoundingClientRect().height,
        pictures: [...document.images].filter((img) => img.getClientRects().length > 0)
          .map((img) => { const box = img.getBoundingClientRect(); return [img.getAttribute('src'), box.width, box.height]; }),
      }));
      assert.ok(shown.height > 0, 'the page draws nothing');
      for (const [src, width, height] of shown.pictures) {
        assert.ok(width >= 1 && height >= 1, `${src} is drawn ${width}x${height}`);
        assert.ok(width <= viewport.width, `${src} is ${width}px wide on a ${viewport.width}px screen`);
      }
      if (shots) await screenshot(view.page, join(shots, `${name}-${size}.png`));
    } finally {
      await view.close();
    }
  });
}

test(`${name} text wraps on a phone screen`, async () => {
  // Wide tables and slides scroll or scale inside their own boxes; the page
  // itself never scrolls sideways.
  const view = await openPage(browser, fileUrl(output), { viewport: { width: 375, height: 667 } });
  try {
    assert.deepEqual(await overflowingElements(view.page), []);
  } finally {
    await view.close();
  }
});
