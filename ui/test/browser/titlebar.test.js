import { test } from 'node:test';
import assert from 'node:assert/strict';
import { settled, useApp, waitForCalls } from '../support/app-fixture.js';

const app = useApp();

const windowCalls = async (s) =>
  s.page.evaluate(() =>
    window.__fakeShell.calls.filter((c) => c.path.startsWith('window/')).map((c) => [c.path, c.body]),
  );

const buttons = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('.titlebar .winbtn')].map((b) => [b.getAttribute('aria-label'), b.getAttribute('title')]),
  );

test('the title bar: brand, the three window buttons and their operations', async () => {
  const s = await app.open();
  await s.page.waitForSelector('.titlebar');
  await waitForCalls(s, 'window/is_maximized', 1);
  assert.equal(await s.page.textContent('.titlebar__name'), 'Корвенна');
  assert.equal(await s.page.getAttribute('.titlebar__icon', 'src'), '/korvenna.png');
  assert.deepEqual(await buttons(s.page), [
    ['Свернуть', 'Свернуть'],
    ['Развернуть', 'Развернуть'],
    ['Свернуть в трей', 'Свернуть в трей'],
  ]);
  await s.page.click('.winbtn[aria-label="Свернуть"]');
  await s.page.click('.winbtn[aria-label="Развернуть"]');
  await s.page.click('.winbtn--close');
  await waitForCalls(s, 'window/close', 1);
  assert.deepEqual(await windowCalls(s), [
    ['window/is_maximized', '{}'],
    ['window/minimize', '{}'],
    ['window/toggle_maximize', '{}'],
    ['window/close', '{}'],
  ]);
  await s.close();
});

test('the maximise button follows is-maximised, asked again on every resize; failures change nothing', async () => {
  const s = await app.open({ answers: { 'window/is_maximized': { value: true } } });
  await s.page.waitForSelector('.winbtn[aria-label="Восстановить"]');
  await s.setAnswer('window/is_maximized', { value: false });
  await s.emit('window-resized', { width: 900, height: 700 });
  await s.page.waitForSelector('.winbtn[aria-label="Развернуть"]');
  await s.setAnswer('window/is_maximized', { error: 'нет окна' });
  await s.emit('window-resized', { width: 901, height: 700 });
  await waitForCalls(s, 'window/is_maximized', 3);
  assert.equal(await s.page.locator('.winbtn[aria-label="Развернуть"]').count(), 1);
  await s.setAnswer('window/is_maximized', { value: true });
  await s.emit('window-resized', { width: 1100, height: 760 });
  await s.page.waitForSelector('.winbtn[aria-label="Восстановить"]');
  assert.deepEqual(s.pageErrors, []);
  await s.close();
});

test('window operations that fail are ignored', async () => {
  const s = await app.open({
    answers: { 'window/minimize': { error: 'x' }, 'window/close': { network: true }, 'window/is_maximized': { network: true } },
  });
  await s.page.waitForSelector('.titlebar');
  await s.page.click('.winbtn[aria-label="Свернуть"]');
  await s.page.click('.winbtn--close');
  await waitForCalls(s, 'window/close', 1);
  await settled(s.page);
  assert.deepEqual(s.pageErrors, []);
  assert.equal(await s.page.locator('.winbtn[aria-label="Развернуть"]').count(), 1);
  await s.close();
});

test('the drag region: a press moves the window, a double click toggles maximise, buttons stay buttons', async () => {
  const s = await app.open();
  await s.page.waitForSelector('.titlebar');
  await waitForCalls(s, 'window/is_maximized', 1);
  const drags = async () => (await windowCalls(s)).filter(([p]) => p === 'window/start_drag' || p === 'window/toggle_maximize');

  const cases = [
    ['.titlebar__name', 'left', [['window/start_drag', '{"button":1}']]],
    ['.titlebar__icon', 'left', [['window/start_drag', '{"button":1}']]],
    ['.titlebar__brand', 'left', [['window/start_drag', '{"button":1}']]],
    ['.titlebar__name', 'right', []],
    ['.titlebar__name', 'middle', []],
    ['.card__title', 'left', []],
  ];
  for (const [selector, button, want] of cases) {
    const before = (await drags()).length;
    const box = await s.page.locator(selector).boundingBox();
    await s.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await s.page.mouse.down({ button });
    await s.page.mouse.up({ button });
    await settled(s.page);
    assert.deepEqual((await drags()).slice(before), want, `${button} press on ${selector}`);
  }

  // The window buttons sit in the bar but are no drag region.
  const before = (await drags()).length;
  await s.page.click('.winbtn[aria-label="Свернуть"]');
  await waitForCalls(s, 'window/minimize', 1);
  assert.deepEqual((await drags()).slice(before), []);

  const beforeDouble = (await drags()).length;
  await s.page.dblclick('.titlebar__name');
  await waitForCalls(s, 'window/toggle_maximize', 1);
  assert.deepEqual((await drags()).slice(beforeDouble), [
    ['window/start_drag', '{"button":1}'],
    ['window/toggle_maximize', '{}'],
  ]);
  await s.close();
});

test('the web view\'s own context menu never opens; the page still sees the event', async () => {
  const s = await app.open();
  await s.page.waitForSelector('form.card');
  const result = await s.page.evaluate(() => {
    let seen = false;
    const target = document.querySelector('.card__title');
    target.addEventListener('contextmenu', () => (seen = true));
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 });
    const notCancelled = target.dispatchEvent(event);
    return { seen, cancelled: !notCancelled };
  });
  assert.deepEqual(result, { seen: true, cancelled: true });
  await s.close();
});

test('pushes and unknown events from the shell do not disturb the page', async () => {
  const s = await app.open();
  await s.page.waitForSelector('form.card');
  await s.emit('push', { MessageAppended: null });
  await s.emit('push', 'garbage');
  await s.emit('update-available', { available: true });
  await s.emit('no-such-event', 1);
  assert.deepEqual(s.pageErrors, []);
  assert.equal(await s.page.locator('.upd').count(), 0, 'update-available is not listened to');
  await s.close();
});
