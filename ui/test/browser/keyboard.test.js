import { test } from 'node:test';
import assert from 'node:assert/strict';
import { settled, useApp, waitForCalls } from '../support/app-fixture.js';
import { signedIn as signedInTo } from '../support/main-fixture.js';

// The keyboard across a hide and a show of the window: the title bar's buttons never take the
// focus, and a window shown again (the web view focused by the shell) gives it back to where the
// user was.
const app = useApp();

const focused = (page) =>
  page.evaluate(() => {
    const a = document.activeElement;
    if (!a || a === document.body) return 'body';
    const name = a.className.split(' ')[0];
    return name === 'winbtn' ? a.getAttribute('aria-label') : name;
  });

// What the shell's show does to the page: the view focused again, the page visible.
const shown = (page) => page.evaluate(() => window.dispatchEvent(new FocusEvent('focus')));

test('a press on a title-bar button leaves the focus in the composer; shown again, the keys go there, and Space minimises nothing', async () => {
  const s = await signedInTo(app);
  await waitForCalls(s, 'mark_read', 1);
  await s.page.click('.composer__field');
  for (const button of ['.winbtn[aria-label="Свернуть"]', '.winbtn[aria-label="Развернуть"]', '.winbtn--close']) {
    await s.page.click(button);
    assert.equal(await focused(s.page), 'composer__field', `after ${button}`);
  }
  await waitForCalls(s, 'window/close', 1);
  await shown(s.page);
  await s.page.keyboard.type('привет ');
  await settled(s.page);
  assert.equal(await s.page.inputValue('.composer__field'), 'привет ');
  assert.equal((await s.calls('window/close')).length, 1, 'Space pressed no window button');
  await s.close();
});

test('shown again with the focus left on a title-bar button (reached by Tab), the focus goes back to the user\'s place', async () => {
  const s = await signedInTo(app);
  await waitForCalls(s, 'mark_read', 1);
  // The user's place: the chat list's row, then the composer.
  for (const [place, label] of [['.row--active', 'row'], ['.composer__field', 'composer__field']]) {
    await s.page.focus(place);
    await s.page.focus('.winbtn--close');
    assert.equal(await focused(s.page), 'Свернуть в трей');
    await shown(s.page);
    assert.equal(await focused(s.page), label, `back to ${place}`);
  }
  // The same when the page becomes visible again (restored from the minimised state).
  await s.page.focus('.winbtn[aria-label="Свернуть"]');
  await s.page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
  assert.equal(await focused(s.page), 'composer__field');
  // With the user's place gone (the composer of the chat left: another chat opened without the
  // focus moving), the open chat's composer takes it.
  const before = await s.page.$eval('.row--active .row__title', (e) => e.textContent);
  await s.page.evaluate(() => document.querySelector('.row:not(.row--active)').click());
  await s.page.waitForFunction((t) => document.querySelector('.row--active .row__title')?.textContent !== t
    && !!document.querySelector('.composer__field'), before);
  await s.page.focus('.winbtn--close');
  await shown(s.page);
  assert.equal(await focused(s.page), 'composer__field');
  await s.page.keyboard.press('Space');
  await settled(s.page);
  assert.equal((await s.calls('window/close')).length, 0);
  await s.close();
});
