import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { sharedPage } from '../support/page-build.js';
import { serve } from '../support/static-server.js';
import { launchBrowser } from '../support/browser.js';

let server;
let browser;
let page;
const WIDTH = 1100;
const HEIGHT = 760;

before(async () => {
  server = await serve(await sharedPage({ mode: 'harness' }));
  browser = await launchBrowser();
  page = await browser.context.newPage();
  await page.goto(`${server.url}/test/harness/harness.html`);
  await page.waitForFunction(() => typeof window.mountPopover === 'function');
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function openAt(props) {
  await page.evaluate((p) => window.mountPopover(p), props);
  await page.click('#trigger');
  await page.waitForSelector('.k-popover__panel');
  // Placed once measured: visible from then on.
  await page.waitForFunction(() => getComputedStyle(document.querySelector('.k-popover__panel')).visibility === 'visible');
  return page.evaluate(() => {
    const r = document.querySelector('.k-popover__panel').getBoundingClientRect();
    return { top: r.top, left: r.left, width: r.width, height: r.height };
  });
}

test('placement near each window edge', async () => {
  // Panel 200 x 120 plus its padding and border: measure it instead of assuming.
  const cases = [
    {
      what: 'top-left: below the trigger, at its left edge',
      props: { left: 10, top: 10 },
      want: (p) => ({ top: 10 + 30 + 4, left: 10 }),
    },
    {
      what: 'bottom: above the trigger when there is room',
      props: { left: 300, top: HEIGHT - 40 },
      want: (p) => ({ top: HEIGHT - 40 - p.height - 4, left: 300 }),
    },
    {
      what: 'right: shifted left to end 4 px from the edge',
      props: { left: WIDTH - 50, top: 100 },
      want: (p) => ({ top: 100 + 30 + 4, left: WIDTH - p.width - 4 }),
    },
    {
      what: 'bottom-right corner: above and shifted left',
      props: { left: WIDTH - 60, top: HEIGHT - 35 },
      want: (p) => ({ top: HEIGHT - 35 - p.height - 4, left: WIDTH - p.width - 4 }),
    },
    {
      what: 'left edge beyond the window: never further left than 4 px',
      props: { left: -40, top: 200 },
      want: (p) => ({ top: 200 + 30 + 4, left: 4 }),
    },
    {
      what: 'no room above or below: clamped 4 px from the bottom',
      props: { left: 300, top: 330, panelHeight: 560 },
      want: (p) => ({ top: HEIGHT - p.height - 4, left: 300 }),
    },
    {
      what: 'as wide as the window allows: ends 4 px from the right edge',
      props: { left: 500, top: 100, panelWidth: 1200 },
      want: (p) => ({ top: 134, left: Math.max(4, WIDTH - p.width - 4) }),
    },
  ];
  for (const { what, props, want } of cases) {
    const got = await openAt(props);
    const expected = want(got);
    assert.ok(Math.abs(got.top - expected.top) < 0.5, `${what}: top ${got.top}, want ${expected.top}`);
    assert.ok(Math.abs(got.left - expected.left) < 0.5, `${what}: left ${got.left}, want ${expected.left}`);
    assert.ok(got.top >= 3.5 && got.top + got.height <= HEIGHT - 3.5, `${what}: inside the window`);
    assert.ok(got.left >= 3.5 && got.left + got.width <= WIDTH - 3.5, `${what}: inside the window`);
  }
});

test('closing: outside press, Escape and the content\'s close; presses inside keep it open', async () => {
  const isOpen = () => page.locator('.k-popover__panel').count().then((n) => n === 1);

  await openAt({ left: 100, top: 100, buttons: 2 });
  await page.click('.item[data-index="1"]');
  assert.equal(await isOpen(), true, 'a press inside the panel keeps it open');

  await page.click('#outside');
  assert.equal(await isOpen(), false, 'a press outside closes it');

  await openAt({ left: 100, top: 100, buttons: 2 });
  // Escape must not travel on to elements below the document.
  await page.evaluate(() => {
    window.__escapeSeenBelow = false;
    document.body.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') window.__escapeSeenBelow = true;
    });
  });
  await page.keyboard.press('Escape');
  assert.equal(await isOpen(), false, 'Escape closes it');
  assert.equal(await page.evaluate(() => window.__escapeSeenBelow), false, 'Escape stops at the document');

  await openAt({ left: 100, top: 100 });
  await page.click('#closer');
  assert.equal(await isOpen(), false, 'close from the content closes it');

  await openAt({ left: 100, top: 100 });
  await page.click('#trigger');
  assert.equal(await isOpen(), false, 'the trigger toggles it shut');
  assert.equal(await page.getAttribute('#trigger', 'data-open'), 'false', 'the trigger block sees the state');
});

test('focus trap: first item focused, Tab and Shift+Tab wrap; nothing moves focus back on close', async () => {
  const focused = () => page.evaluate(() => document.activeElement?.dataset?.index ?? document.activeElement?.id ?? null);

  await openAt({ left: 100, top: 100, buttons: 3, trapFocus: true });
  assert.equal(await focused(), '0', 'the first focusable element gets the focus');
  const steps = [
    ['Tab', '1'],
    ['Tab', '2'],
    ['Tab', '0'],
    ['Shift+Tab', '2'],
    ['Shift+Tab', '1'],
  ];
  for (const [key, want] of steps) {
    await page.keyboard.press(key);
    assert.equal(await focused(), want, `after ${key}`);
  }
  await page.keyboard.press('Escape');
  assert.equal(
    await page.evaluate(() => document.activeElement === document.body),
    true,
    'closing does not move the focus back to the trigger',
  );

  await openAt({ left: 100, top: 100, buttons: 0, trapFocus: true });
  const before = await focused();
  await page.keyboard.press('Tab');
  assert.equal(await focused(), before, 'with nothing focusable, Tab does nothing');

  await openAt({ left: 100, top: 100, buttons: 3, trapFocus: false });
  assert.equal(await focused(), 'trigger', 'without the trap the focus stays on the trigger');
});

test('the panel follows a window resize', async () => {
  await openAt({ left: 900, top: 100 });
  await page.setViewportSize({ width: 800, height: HEIGHT });
  await page.waitForFunction(() => {
    const r = document.querySelector('.k-popover__panel').getBoundingClientRect();
    return Math.abs(r.right - (800 - 4)) < 0.5;
  });
  await page.setViewportSize({ width: WIDTH, height: HEIGHT });
});
