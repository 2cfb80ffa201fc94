// Real-browser tests: Debian's chromium, driven by playwright-core.
//
// A test script (an ES module run by node, its cases written with node:test)
// imports this module by relative path, e.g.
//
//   import { test } from 'node:test';
//   import assert from 'node:assert/strict';
//   import { startBrowser, openPage, brokenImages, fileUrl } from '../browser/browser.mjs';
//
//   const browser = await startBrowser();   // skips the whole script when chromium cannot start
//   test('the page renders', async () => {
//     const view = await openPage(browser, fileUrl('/tmp/page.html'));
//     assert.deepEqual(await brokenImages(view.page), []);
//     assert.deepEqual(view.problems, []);
//     await view.close();
//   });
//
// and is registered with CTest by lantrel_add_browser_test() (BrowserTests.cmake).
//
// Pages may reach file:, data:, blob: and about: URLs and servers on the
// loopback addresses; any other request is refused and reported as a problem,
// so a page that tries to leave the machine fails its test instead of
// waiting on a closed network.

import { existsSync } from 'node:fs';
import { after } from 'node:test';
import { pathToFileURL } from 'node:url';

// A missing driver is a broken set-up, not a reason to skip: say how to fix it.
let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch (error) {
  throw new Error(`playwright-core is not installed in tests/browser/node_modules (run scripts/install-deps.sh): ${error.message}`);
}

export const chromiumPath = process.env.LANTREL_CHROMIUM || '/usr/bin/chromium';

// CTest reads this exit code as "skipped" (SKIP_RETURN_CODE).
export const SKIP_EXIT_CODE = 77;

// What works as root in this sandbox without a display, a GPU or a network:
// no setuid sandbox, no background connections, nothing downloaded.
export const chromiumArgs = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export class BrowserUnavailable extends Error {}

/**
 * Starts headless chromium with a fresh, empty profile.
 * Throws BrowserUnavailable (with the reason) when the browser cannot start.
 * @param {{args?: string[], timeout?: number}} [options] extra command-line
 *   flags; how long to wait for the start, in milliseconds (default 60 s).
 * @returns {Promise<import('playwright-core').Browser>}
 */
export async function launchBrowser({ args = [], timeout = 60000 } = {}) {
  if (!existsSync(chromiumPath)) {
    throw new BrowserUnavailable(`${chromiumPath} does not exist (scripts/install-deps.sh installs Debian's chromium)`);
  }
  try {
    // playwright-core gives every launch a new, empty profile folder
    // (--user-data-dir under the temporary folder) and removes it on close.
    return await chromium.launch({
      executablePath: chromiumPath,
      headless: true,
      args: [...chromiumArgs, ...args],
      timeout,
    });
  } catch (error) {
    throw new BrowserUnavailable(`chromium (${chromiumPath}) cannot start: ${error.message}`);
  }
}

/**
 * For the top of a test script: starts the browser and closes it after the
 * script's tests. When chromium cannot start, prints why and ends the script
 * with SKIP_EXIT_CODE, so CTest shows it as skipped, never as passed; with
 * LANTREL_REQUIRE_BROWSER=1 (as in CI) that is a failure instead.
 */
export async function startBrowser(options) {
  let browser;
  try {
    browser = await launchBrowser(options);
  } catch (error) {
    if (!(error instanceof BrowserUnavailable)) throw error;
    if (process.env.LANTREL_REQUIRE_BROWSER === '1') {
      console.error(`FAILED: ${error.message}`);
      process.exit(1);
    }
    console.error(`SKIPPED: ${error.message}`);
    process.exit(SKIP_EXIT_CODE);
  }
  after(() => browser.close());
  return browser;
}

/** file: URL of a local path. */
export function fileUrl(path) {
  return pathToFileURL(path).href;
}

/** True for URLs a test page may load: local files, inline data, loopback servers. */
export function isLocalUrl(url) {
  let u;
  try {
    u = new URL(url);
  } catch {
    return false;
  }
  if (['file:', 'data:', 'blob:', 'about:', 'chrome-error:'].includes(u.protocol)) return true;
  if (!['http:', 'https:', 'ws:', 'wss:'].includes(u.protocol)) return false;
  const host = u.hostname;
  return host === 'localhost' || host === '[::1]' || /^127\.\d+\.\d+\.\d+$/.test(host);
}

/**
 * Opens url in a new browser context (its own cookies and storage) and waits
 * for the load event. Everything that goes wrong on the page is collected as
 * text in `problems`: console errors, uncaught exceptions, failed requests,
 * HTTP error statuses and refused non-local requests. Console warnings are
 * kept apart in `warnings`. Unless `settle` is false (a page that keeps a
 * request open on purpose), it also waits after the load event until the page
 * has painted and no request is in flight.
 * @param {import('playwright-core').Browser} browser
 * @param {string} url
 * @param {{viewport?: {width: number, height: number}, waitUntil?: string,
 *          timeout?: number, settle?: boolean, contextOptions?: object}} [options]
 * @returns {Promise<{page: import('playwright-core').Page,
 *   context: import('playwright-core').BrowserContext, problems: string[],
 *   warnings: string[], close: () => Promise<void>}>}
 */
export async function openPage(browser, url, { viewport = { width: 1024, height: 768 }, waitUntil = 'load',
                                               timeout = 30000, settle: settleAfterLoad = true,
                                               contextOptions = {} } = {}) {
  const context = await browser.newContext({ viewport, ...contextOptions });
  context.setDefaultTimeout(timeout);
  const problems = [];
  const warnings = [];
  const refused = new Set();
  await context.route('**/*', (route) => {
    const requested = route.request().url();
    if (isLocalUrl(requested)) return route.continue();
    refused.add(requested);
    problems.push(`refused request to ${requested} (tests reach only local files and loopback servers)`);
    return route.abort('blockedbyclient');
  });
  const page = await context.newPage();
  // One line per failed resource: the network events and chromium's own
  // "Failed to load resource" console message name the same fault.
  const failedUrls = new Set();
  const resourceProblem = (url, text) => {
    if (failedUrls.has(url)) return;
    failedUrls.add(url);
    problems.push(text);
  };
  let pending = 0;
  page.on('request', () => { pending += 1; });
  page.on('requestfinished', () => { pending -= 1; });
  page.on('console', (message) => {
    const where = message.location();
    const at = where && where.url ? ` at ${where.url}:${where.lineNumber}` : '';
    if (message.type() === 'error') {
      if (message.text().startsWith('Failed to load resource') && where && where.url) {
        if (!refused.has(where.url)) resourceProblem(where.url, `console error: ${message.text()}${at}`);
      } else {
        problems.push(`console error: ${message.text()}${at}`);
      }
    } else if (message.type() === 'warning') {
      warnings.push(`console warning: ${message.text()}${at}`);
    }
  });
  page.on('pageerror', (error) => problems.push(`uncaught exception: ${error.message}`));
  page.on('requestfailed', (request) => {
    pending -= 1;
    if (refused.has(request.url())) return;
    resourceProblem(request.url(), `request failed: ${request.url()} (${request.failure()?.errorText ?? 'unknown error'})`);
  });
  page.on('response', (response) => {
    if (response.status() >= 400) resourceProblem(response.url(), `HTTP ${response.status()} for ${response.url()}`);
  });
  try {
    await page.goto(url, { waitUntil, timeout });
    if (settleAfterLoad) await settle(page, () => pending, timeout);
  } catch (error) {
    problems.push(`navigation to ${url} failed: ${error.message.split('\n')[0]}`);
  }
  return { page, context, problems, warnings, close: () => context.close() };
}

// After the load event the page may still fetch what its first layout and
// paint ask for (background pictures of elements styled late, fonts): let two
// frames pass, then wait until no request is in flight.
async function settle(page, inFlight, timeout) {
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const deadline = Date.now() + timeout;
  while (inFlight() > 0 && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 20));
}

/**
 * Pictures of the page that did not load: every <img> (lazy ones are brought
 * into view first) whose naturalWidth is 0 once it is complete, as
 * {src, reason}. Empty when every picture shows.
 */
export async function brokenImages(page, { timeout = 15000 } = {}) {
  return page.evaluate(async (limit) => {
    const images = [...document.images];
    const settle = (img) => new Promise((resolve) => {
      if (img.complete) return resolve();
      img.scrollIntoView();
      const done = () => resolve();
      img.addEventListener('load', done, { once: true });
      img.addEventListener('error', done, { once: true });
      setTimeout(done, limit);
    });
    await Promise.all(images.map(settle));
    return images
      .filter((img) => !img.complete || img.naturalWidth === 0)
      .map((img) => ({
        src: img.getAttribute('src') ?? '',
        reason: img.complete ? 'did not decode (naturalWidth 0)' : 'still loading',
      }));
  }, timeout);
}

/**
 * Why the page scrolls sideways: when the page is wider than the viewport,
 * the outermost elements that stick out past its right edge, as short
 * descriptions (tag, class, right edge); empty when the page fits. Content
 * clipped or scrolled by an ancestor box does not widen the page and is not
 * listed. `except` is a CSS selector of elements allowed to stick out (wide
 * tables, say), with their descendants.
 */
export async function overflowingElements(page, { except = '' } = {}) {
  return page.evaluate((allowed) => {
    const root = document.documentElement;
    const width = root.clientWidth;
    const found = [];
    const walk = (el) => {
      for (const child of el.children) {
        if (allowed && child.matches(allowed)) continue;
        const box = child.getBoundingClientRect();
        if ((box.width > 0 || box.height > 0) && box.right > width + 1) {
          const cls = child.getAttribute('class');
          found.push(`<${child.tagName.toLowerCase()}${cls ? ` class="${cls}"` : ''}> ends at ${Math.round(box.right)}px`);
          continue;
        }
        const style = getComputedStyle(child);
        if (style.overflowX !== 'visible' && style.display !== 'contents') continue;
        walk(child);
      }
    };
    if (root.scrollWidth > width + 1) walk(document.body);
    return found;
  }, except);
}

/** Saves a PNG of the page (whole page unless fullPage is false). */
export async function screenshot(page, path, { fullPage = true } = {}) {
  await page.screenshot({ path, fullPage });
  return path;
}
