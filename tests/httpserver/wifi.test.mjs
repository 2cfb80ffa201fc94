// The Wi-Fi server in a real browser: lantrel is started as a person would
// start it, its Wi-Fi screen opened through the console, and chromium uses
// the address and credentials the screen shows: it opens the listing,
// uploads a file through the page's own form, finds it listed, and
// downloads it back byte for byte. A page from elsewhere cannot upload.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileUrl, openPage, startBrowser } from '../browser/browser.mjs';

const browser = await startBrowser();
const home = mkdtempSync(join(tmpdir(), 'lantrel-wifi-test-'));
const documents = join(home, 'Documents');
mkdirSync(join(documents, 'Inbox'), { recursive: true });
writeFileSync(join(documents, 'Inbox', 'readme.txt'), 'already here');

let lantrel;
let server;  // { url, password }

// Starts lantrel with the Wi-Fi screen open and reads the address row and
// the password from what the console prints. The server listens on loopback
// only, so the address shown must be that one.
function startLantrel() {
  const binary = join(process.env.LANTREL_BUILD_DIR, 'app', 'lantrel');
  let commands = 'tap Actions\ntap WiFi Server\n';
  for (let i = 0; i < 30; i += 1) commands += 'wait 1\n';
  commands += 'wait 600\n';
  writeFileSync(join(home, 'commands'), commands);
  lantrel = spawn(binary, ['--home', home, '--wifi-port', '127.0.0.1:0', '--script', join(home, 'commands')],
                  { stdio: ['ignore', 'pipe', 'ignore'] });
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`no address on the Wi-Fi screen:\n${text}`)), 60000);
    lantrel.on('exit', (code) => reject(new Error(`lantrel ended (${code}):\n${text}`)));
    lantrel.stdout.on('data', (chunk) => {
      text += chunk.toString();
      const address = text.match(/#3 (http:\/\/127\.0\.0\.1:\d+) /);
      const password = text.match(/Password: (\S+)/);
      if (address && password) {
        clearTimeout(timer);
        resolve({ url: address[1], password: password[1] });
      }
    });
  });
}

before(async () => { server = await startLantrel(); });
after(() => {
  if (lantrel) lantrel.kill('SIGTERM');
  rmSync(home, { recursive: true, force: true });
});

const base = () => server.url;
const credentials = () => ({ httpCredentials: { username: 'lantrel', password: server.password }, acceptDownloads: true });
// The browser asks for the site's icon by itself; the server has none.
const realProblems = (problems) => problems.filter((p) => !p.includes('/favicon.ico'));

test('the listing, an upload through the form, and the download back', async () => {
  const view = await openPage(browser, `${base()}/Inbox/`, { contextOptions: credentials() });
  try {
    assert.deepEqual(realProblems(view.problems), []);
    const names = () => view.page.$$eval('a', (links) => links.map((a) => a.textContent));
    assert.ok((await names()).includes('readme.txt'), (await names()).join(', '));

    // A file with every byte value, bigger than one body chunk.
    const bytes = randomBytes(300000);
    const picked = join(home, 'photo of us.bin');
    writeFileSync(picked, bytes);
    await view.page.setInputFiles('#file', picked);
    await Promise.all([view.page.waitForNavigation(), view.page.click('#button')]);
    assert.ok((await names()).includes('photo of us.bin'), (await names()).join(', '));
    assert.ok(readFileSync(join(documents, 'Inbox', 'photo of us.bin')).equals(bytes), 'stored byte for byte');
    assert.deepEqual(readdirSync(join(documents, 'Inbox')).sort(), ['photo of us.bin', 'readme.txt']);

    // The link, clicked, downloads the file.
    const [download] = await Promise.all([
      view.page.waitForEvent('download'),
      view.page.click('a:text-is("photo of us.bin")'),
    ]);
    const downloaded = readFileSync(await download.path());
    assert.ok(downloaded.equals(bytes), `downloaded ${downloaded.length} bytes`);
  } finally {
    await view.close();
  }
});

test('with a wrong password nothing is shown', async () => {
  const context = await browser.newContext({ httpCredentials: { username: 'lantrel', password: 'guess' } });
  try {
    const page = await context.newPage();
    const statuses = [];
    page.on('response', (r) => statuses.push(r.status()));
    // Chromium shows its own error page for the empty 401.
    await page.goto(`${base()}/`).catch(() => {});
    assert.ok(statuses.length > 0 && statuses.every((s) => s === 401), statuses.join(', '));
  } finally {
    await context.close();
  }
});

test('a page from elsewhere cannot upload, even with the credentials at hand', async () => {
  const page = join(home, 'elsewhere.html');
  const target = `${base()}/Inbox/`;
  writeFileSync(page, `<!DOCTYPE html><html><head><meta charset="utf-8"><title>elsewhere</title></head><body>
    <form id="f" action="${target}" method="post" enctype="multipart/form-data">
    <input type="file" name="file" id="file"><input type="submit" id="go"></form></body></html>`);
  const view = await openPage(browser, fileUrl(page), { contextOptions: credentials() });
  try {
    const planted = join(home, 'planted.txt');
    writeFileSync(planted, 'from a page elsewhere');
    await view.page.setInputFiles('#file', planted);
    const [response] = await Promise.all([
      view.page.waitForResponse((r) => r.url() === target),
      view.page.click('#go'),
    ]);
    assert.equal(response.status(), 403);
    assert.ok(!existsSync(join(documents, 'Inbox', 'planted.txt')));
  } finally {
    await view.close();
  }
});
