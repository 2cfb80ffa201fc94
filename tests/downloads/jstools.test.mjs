// The web browser's page script (resources/JSTools.js) in a real browser:
// headless chromium loads a fixture page whose elements stand at known
// places, the script is evaluated the way the browser evaluates it (its
// whole text, then calls as text), and the functions must name the link,
// the picture and the elements at given page points, scrolled or not, and
// turn new-window links and window.open into newtab addresses.

import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileUrl, openPage, startBrowser } from '../browser/browser.mjs';

const source = process.env.LANTREL_SOURCE_DIR;
const script = readFileSync(join(source, 'resources/JSTools.js'), 'utf8');

// A 2x1 PNG for the page's pictures.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+KAAAAEUlEQVR42mP8z8DwnwEIGBkBAAD+Af8JeJ0PAAAAAElFTkSuQmCC',
  'base64');

const dir = mkdtempSync(join(tmpdir(), 'lantrel-jstools-'));
after(() => rmSync(dir, { recursive: true, force: true }));
copyFileSync(join(source, 'tests/downloads/fixtures/jstools-page.html'), join(dir, 'page.html'));
for (const name of ['small.png', 'photo.png']) writeFileSync(join(dir, name), PNG);
const pageUrl = fileUrl(join(dir, 'page.html'));
const address = (relative) => new URL(relative, pageUrl).href;

const browser = await startBrowser();

// The page at 320 x 480 CSS pixels, with the script evaluated as the web
// browser evaluates it after a load.
async function load() {
  const view = await openPage(browser, pageUrl, { viewport: { width: 320, height: 480 } });
  assert.deepEqual(view.problems, []);
  await view.page.evaluate(script);
  return view;
}

// What the browser's two questions answer at a page point.
async function ask(page, x, y) {
  return {
    tags: await page.evaluate(`MyAppGetHTMLElementsAtPoint(${x},${y});`),
    href: await page.evaluate(`MyAppGetHrefOfLinkAtPoint(${x},${y});`),
  };
}

test('the functions name the link, the picture or nothing at a point', async () => {
  const view = await load();
  try {
    const cases = [
      { what: 'a link', x: 20, y: 20, tags: ',A,BODY,HTML,', href: address('files/report%20one.pdf') },
      { what: 'a picture in a link', x: 30, y: 120, tags: ',IMG,A,BODY,HTML,', href: address('big.png') },
      { what: 'a picture', x: 30, y: 220, tags: ',IMG,BODY,HTML,', href: address('photo.png') },
      { what: 'bold words of a paragraph', x: 60, y: 315, tags: ',B,P,BODY,HTML,', href: '' },
      { what: 'an empty part of the page', x: 300, y: 460, tags: ',BODY,HTML,', href: '' },
      { what: 'a point left of the page', x: -5, y: 20, tags: ',', href: '' },
      { what: 'a point below the window', x: 20, y: 2010, tags: ',', href: '' },
    ];
    for (const c of cases) {
      const answer = await ask(view.page, c.x, c.y);
      assert.equal(answer.tags, c.tags, c.what);
      assert.equal(answer.href, c.href, c.what);
    }
  } finally {
    await view.close();
  }
});

test('the browser menu reads the list as it should: a link before a picture', async () => {
  const view = await load();
  try {
    const menu = async (x, y) => {
      const tags = (await view.page.evaluate(`MyAppGetHTMLElementsAtPoint(${x},${y});`)).toUpperCase();
      if (tags.includes(',A,')) return 'link';
      if (tags.includes(',IMG,')) return 'picture';
      return 'none';
    };
    assert.equal(await menu(20, 20), 'link');
    assert.equal(await menu(30, 120), 'link', 'a picture in a link offers the link');
    assert.equal(await menu(30, 220), 'picture');
    assert.equal(await menu(60, 315), 'none');
  } finally {
    await view.close();
  }
});

test('points are page points: scrolling moves the window, not the page', async () => {
  const view = await load();
  try {
    await view.page.evaluate('window.scrollTo(0, 1900)');
    assert.equal(await view.page.evaluate('window.pageYOffset'), 1900);
    const far = await ask(view.page, 20, 2010);
    assert.equal(far.tags, ',A,BODY,HTML,');
    assert.equal(far.href, 'https://example.invalid/far');
    assert.equal((await ask(view.page, 20, 20)).tags, ',', 'the top of the page is out of view now');
  } finally {
    await view.close();
  }
});

test('evaluating the script again changes nothing', async () => {
  const view = await load();
  try {
    await view.page.evaluate('MyAppModifyLinkTargets(); MyAppModifyWindowOpen();');
    const before = await view.page.evaluate(() => document.body.innerHTML);
    await view.page.evaluate(script);
    await view.page.evaluate('MyAppModifyLinkTargets(); MyAppModifyWindowOpen();');
    assert.equal(await view.page.evaluate(() => document.body.innerHTML), before);
    assert.deepEqual(await ask(view.page, 20, 20), { tags: ',A,BODY,HTML,', href: address('files/report%20one.pdf') });
  } finally {
    await view.close();
  }
});

// The navigations the page asks for (chromium does not load newtab
// addresses, but it reports the request).
async function watchNavigations(view) {
  const requested = [];
  const cdp = await view.context.newCDPSession(view.page);
  await cdp.send('Page.enable');
  cdp.on('Page.frameRequestedNavigation', (event) => requested.push(event.url));
  return requested;
}

async function until(condition) {
  for (let i = 0; i < 200 && !condition(); i += 1) await new Promise((resolve) => setTimeout(resolve, 10));
}

test('links to new windows become newtab addresses; others stay', async () => {
  const view = await load();
  try {
    await view.page.evaluate('MyAppModifyLinkTargets()');
    const links = await view.page.evaluate(() => Object.fromEntries(
      [...document.querySelectorAll('#links a')].map((a) => [a.id, { href: a.getAttribute('href'), target: a.getAttribute('target') }])));
    const newtab = (relative) => 'newtab:' + encodeURIComponent(address(relative));
    assert.deepEqual(links.blank, { href: newtab('next.html?a=1&b=two words'), target: null });
    assert.deepEqual(links.named, { href: newtab('named.html'), target: null }, 'no frame has that name');
    assert.deepEqual(links.framed, { href: 'framed.html', target: 'side' }, 'a frame of the page has that name');
    assert.deepEqual(links.self, { href: 'self.html', target: '_self' });
    assert.deepEqual(links.plain, { href: 'plain.html', target: null });
    assert.deepEqual(links.script, { href: 'javascript:void(0)', target: '_blank' });

    const requested = await watchNavigations(view);
    await view.page.click('#blank');
    await until(() => requested.length > 0);
    assert.deepEqual(requested, [newtab('next.html?a=1&b=two words')]);
    assert.equal(view.context.pages().length, 1, 'no window was opened');
    assert.equal(view.page.url(), pageUrl, 'the page stays');
  } finally {
    await view.close();
  }
});

test('window.open asks for a newtab address and opens no window', async () => {
  const view = await load();
  try {
    await view.page.evaluate('MyAppModifyWindowOpen()');
    const requested = await watchNavigations(view);
    assert.equal(await view.page.evaluate(() => window.open('popup.html?x=1', 'w')), null);
    await until(() => requested.length > 0);
    assert.deepEqual(requested, ['newtab:' + encodeURIComponent(address('popup.html?x=1'))]);
    assert.equal(await view.page.evaluate(() => window.open('')), null, 'an empty address opens nothing');
    assert.equal(view.context.pages().length, 1);
    assert.equal(view.page.url(), pageUrl);
  } finally {
    await view.close();
  }
});
