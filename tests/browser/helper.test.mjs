// The browser helper must see what goes wrong on a page; otherwise every test
// built on it would pass on broken pages. Small pages with one fault each.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  brokenImages, fileUrl, isLocalUrl, openPage, overflowingElements, screenshot, startBrowser, SKIP_EXIT_CODE,
} from './browser.mjs';

// A 2x1 PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+KAAAAEUlEQVR42mP8z8DwnwEIGBkBAAD+Af8JeJ0PAAAAAElFTkSuQmCC',
  'base64');

const dir = mkdtempSync(join(tmpdir(), 'lantrel-browser-test-'));
after(() => rmSync(dir, { recursive: true, force: true }));
writeFileSync(join(dir, 'good.png'), PNG);
writeFileSync(join(dir, 'text.png'), 'this is not a picture');

function page(name, body, head = '') {
  const path = join(dir, name);
  writeFileSync(path, `<!DOCTYPE html><html><head><meta charset="utf-8"><title>${name}</title>${head}</head>` +
    `<body>${body}</body></html>`);
  return fileUrl(path);
}

let server;
let origin;
before(async () => {
  server = createServer((request, response) => {
    if (request.url === '/ok') {
      response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      response.end('<!DOCTYPE html><title>ok</title><img src="/pic.png">');
    } else if (request.url === '/pic.png') {
      response.writeHead(200, { 'Content-Type': 'image/png' });
      response.end(PNG);
    } else {
      response.writeHead(404, { 'Content-Type': 'text/plain' });
      response.end('not here');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
});
after(() => new Promise((resolve) => server.close(resolve)));

const browser = await startBrowser();

test('a sound page has no problems and its pictures load', async () => {
  const view = await openPage(browser, page('sound.html', '<p>Hello</p><img src="good.png" alt="">'));
  try {
    assert.deepEqual(view.problems, []);
    assert.deepEqual(await brokenImages(view.page), []);
    assert.equal(await view.page.evaluate(() => document.images[0].naturalWidth), 2);
  } finally {
    await view.close();
  }
});

test('console errors and uncaught exceptions are problems, warnings are not', async () => {
  const view = await openPage(browser, page('noisy.html',
    '<script>console.warn("careful"); console.error("went wrong"); null.x;</script>'));
  try {
    assert.equal(view.problems.length, 2, view.problems.join('\n'));
    assert.match(view.problems.join('\n'), /console error: went wrong/);
    assert.match(view.problems.join('\n'), /uncaught exception: .*null/);
    assert.equal(view.warnings.length, 1);
    assert.match(view.warnings[0], /careful/);
  } finally {
    await view.close();
  }
});

test('missing and undecodable pictures are reported', async () => {
  const view = await openPage(browser, page('pictures.html',
    '<img src="good.png" alt=""><img src="gone.png" alt=""><img src="text.png" alt="">'));
  try {
    const broken = await brokenImages(view.page);
    assert.deepEqual(broken.map((b) => b.src).sort(), ['gone.png', 'text.png']);
    assert.ok(view.problems.some((p) => p.includes('gone.png')), view.problems.join('\n'));
  } finally {
    await view.close();
  }
});

test('a lazy picture below the fold is loaded before it is judged', async () => {
  const view = await openPage(browser, page('lazy.html',
    '<div style="height:5000px"></div><img loading="lazy" src="good.png" alt="">'));
  try {
    assert.deepEqual(await brokenImages(view.page), []);
  } finally {
    await view.close();
  }
});

test('a style sheet or background picture that fails to load is a problem', async () => {
  const view = await openPage(browser, page('styles.html', '<div class="bg">x</div>',
    '<link rel="stylesheet" href="absent.css"><style>.bg{background:url("absent-bg.png")}</style>'));
  try {
    const text = view.problems.join('\n');
    assert.match(text, /absent\.css/);
    assert.match(text, /absent-bg\.png/);
  } finally {
    await view.close();
  }
});

test('requests that would leave the machine are refused and reported', async () => {
  const view = await openPage(browser, page('remote.html',
    '<img src="http://pictures.example.invalid/a.png" alt=""><link rel="stylesheet" href="https://fonts.example.invalid/x.css">'));
  try {
    const refused = view.problems.filter((p) => p.startsWith('refused request'));
    assert.equal(refused.length, 2, view.problems.join('\n'));
    assert.equal(view.problems.length, 2, 'a refused request is reported once');
  } finally {
    await view.close();
  }
});

test('which URLs count as local', () => {
  const table = [
    ['file:///tmp/a.html', true], ['data:image/png;base64,AA', true], ['about:blank', true],
    ['http://127.0.0.1:8080/', true], ['http://127.1.2.3/', true], ['http://localhost/x', true],
    ['http://[::1]:80/', true], ['https://example.com/', false], ['http://10.0.0.1/', false],
    ['http://127.0.0.1.example.com/', false], ['ftp://127.0.0.1/', false], ['not a url', false],
  ];
  for (const [url, local] of table) assert.equal(isLocalUrl(url), local, url);
});

test('loopback servers are reachable and their error statuses are problems', async () => {
  const ok = await openPage(browser, `${origin}/ok`);
  try {
    assert.deepEqual(ok.problems, []);
    assert.deepEqual(await brokenImages(ok.page), []);
  } finally {
    await ok.close();
  }
  const missing = await openPage(browser, `${origin}/nothing`);
  try {
    assert.equal(missing.problems.filter((p) => p.startsWith('HTTP 404')).length, 1, missing.problems.join('\n'));
  } finally {
    await missing.close();
  }
});

test('contexts do not share cookies', async () => {
  const first = await openPage(browser, `${origin}/ok`);
  const second = await openPage(browser, `${origin}/ok`);
  try {
    await first.page.evaluate(() => { document.cookie = 'seen=1'; });
    assert.equal(await second.page.evaluate(() => document.cookie), '');
  } finally {
    await first.close();
    await second.close();
  }
});

test('what makes a page wider than a phone screen is found; scrolled, clipped and allowed boxes are not', async () => {
  const phone = { viewport: { width: 375, height: 667 } };
  const wide = await openPage(browser, page('wide.html',
    '<p>fits</p><div><div class="wide" style="width:900px">wide <span style="width:950px">inner</span></div></div>' +
    '<div style="overflow-x:auto"><table style="width:900px"><tr><td>t</td></tr></table></div>'), phone);
  const contained = await openPage(browser, page('contained.html',
    '<div style="overflow-x:auto"><table style="width:900px"><tr><td>t</td></tr></table></div>' +
    '<div style="overflow:hidden"><svg width="2000" height="10"></svg></div>'), phone);
  try {
    // Only the outermost culprit, not the box inside it.
    assert.deepEqual(await overflowingElements(wide.page), ['<div class="wide"> ends at 908px']);
    assert.deepEqual(await overflowingElements(wide.page, { except: '.wide' }), []);
    assert.deepEqual(await overflowingElements(contained.page), []);
  } finally {
    await wide.close();
    await contained.close();
  }
});

test('a screenshot is a PNG of the page', async () => {
  const view = await openPage(browser, page('shot.html', '<h1>Shot</h1>'));
  try {
    const path = await screenshot(view.page, join(dir, 'shot.png'));
    const bytes = (await import('node:fs')).readFileSync(path);
    assert.equal(bytes.subarray(1, 4).toString(), 'PNG');
  } finally {
    await view.close();
  }
});

// The skip must be a skip that CTest can see, and never a pass.
const probe = join(dir, 'probe.mjs');
writeFileSync(probe, `import { test } from 'node:test';\n` +
  `import { startBrowser } from ${JSON.stringify(fileURLToPath(new URL('./browser.mjs', import.meta.url)))};\n` +
  `await startBrowser();\ntest('ran', () => {});\n`);

for (const [required, code, word] of [[undefined, SKIP_EXIT_CODE, 'SKIPPED'], ['1', 1, 'FAILED']]) {
  test(`a browser that cannot start ends the script with ${code}${required ? ' when the browser is required' : ''}`, () => {
    const env = { ...process.env, LANTREL_CHROMIUM: join(dir, 'no-such-chromium') };
    delete env.LANTREL_REQUIRE_BROWSER;
    if (required) env.LANTREL_REQUIRE_BROWSER = required;
    const run = spawnSync(process.execPath, [probe], { env, encoding: 'utf8' });
    assert.equal(run.status, code, run.stderr);
    assert.match(run.stderr, new RegExp(`${word}: .*no-such-chromium does not exist`));
    assert.doesNotMatch(run.stdout, /ok \d+ - ran/);
  });
}

test('a browser that fails while starting is reported the same way', () => {
  const fake = join(dir, 'broken-chromium');
  writeFileSync(fake, '#!/bin/sh\necho "cannot open display" >&2\nexit 1\n', { mode: 0o755 });
  const env = { ...process.env, LANTREL_CHROMIUM: fake };
  delete env.LANTREL_REQUIRE_BROWSER;
  const run = spawnSync(process.execPath, [probe], { env, encoding: 'utf8' });
  assert.equal(run.status, SKIP_EXIT_CODE, run.stderr);
  assert.match(run.stderr, /SKIPPED: chromium .* cannot start/);
});
