import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useApp, waitForCalls } from '../support/app-fixture.js';
import { info, signedIn as signedInTo } from '../support/main-fixture.js';

// The least window the shell allows: every screen of the main window keeps its controls in their
// cards, its placeholders whole and its columns without a sideways scroll, with the update banner
// shown.
const app = useApp();
const update = { value: { available: true, current: '0.1.12', server_version: '0.1.13', server_date: '2026-12-01', error: '' } };

async function smallWindow(layout = null) {
  const s = await signedInTo(app, { check_for_update: update, chat_info: info(11, 'Походный клуб') }, { layout });
  await s.page.setViewportSize({ width: 800, height: 600 });
  await waitForCalls(s, 'mark_read', 1);
  await s.page.waitForSelector('.upd');
  return s;
}

// What does not fit, as lines naming it: a button out of its card (the nearest ancestor drawn with
// a background or a border; the message actions' button sits beside its bubble by design, so its
// card is the message list), a placeholder wider than its field, a column that scrolls sideways,
// a control the update banner lies over.
const misfits = (page) =>
  page.evaluate(() => {
    const found = [];
    const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
    const name = (e) => `${e.className || e.tagName} "${(e.getAttribute('aria-label') ?? e.textContent).trim().slice(0, 24)}"`;
    const drawn = (e) => {
      const cs = getComputedStyle(e);
      return cs.backgroundColor !== 'rgba(0, 0, 0, 0)' || parseFloat(cs.borderTopWidth) > 0 || parseFloat(cs.borderLeftWidth) > 0;
    };
    for (const b of document.querySelectorAll('button')) {
      if (!shown(b)) continue;
      const beside = b.classList.contains('bub__trigger');
      let card = beside ? b.closest('.chatview__feed') : b.parentElement;
      while (!beside && card !== document.body && !drawn(card)) card = card.parentElement;
      const r = b.getBoundingClientRect();
      const q = card.getBoundingClientRect();
      const scrolls = getComputedStyle(card).overflowY !== 'visible';
      const sideways = r.left < q.left - 0.5 || r.right > q.right + 0.5;
      const upright = !scrolls && (r.top < q.top - 0.5 || r.bottom > q.bottom + 0.5);
      if (sideways || upright) found.push(`${name(b)} leaves ${card.className}`);
    }
    const ruler = document.createElement('canvas').getContext('2d');
    for (const f of document.querySelectorAll('input[placeholder], textarea[placeholder]')) {
      if (!shown(f)) continue;
      const cs = getComputedStyle(f);
      ruler.font = `${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
      const room = f.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
      const width = ruler.measureText(f.placeholder).width;
      if (width > room) found.push(`placeholder "${f.placeholder}" ${Math.ceil(width)} px in ${Math.floor(room)} px`);
    }
    for (const sel of ['body', '.rail', '.panelcol', '.contentcol', '.info', '.composer', '.upd']) {
      const e = document.querySelector(sel);
      if (e && shown(e) && e.scrollWidth > e.clientWidth + 1) found.push(`${sel} scrolls sideways: ${e.scrollWidth} > ${e.clientWidth}`);
    }
    // The part of a control its scrolled ancestors leave in sight; a control scrolled out of its
    // list is covered by nothing.
    const inSight = (e) => {
      let { left, top, right, bottom } = e.getBoundingClientRect();
      for (let a = e.parentElement; a && a !== document.documentElement; a = a.parentElement) {
        if (getComputedStyle(a).overflow === 'visible') continue;
        const q = a.getBoundingClientRect();
        [left, top, right, bottom] = [Math.max(left, q.left), Math.max(top, q.top), Math.min(right, q.right), Math.min(bottom, q.bottom)];
      }
      [right, bottom] = [Math.min(right, innerWidth), Math.min(bottom, innerHeight)];
      return right > left && bottom > top ? { left, top, right, bottom } : null;
    };
    // No banner: nothing to cover, but a control out of sight is still found.
    const banner = document.querySelector('.upd')?.getBoundingClientRect() ?? null;
    for (const c of document.querySelectorAll('button, input, textarea, select, [role="separator"]')) {
      if (!shown(c) || c.closest('.upd')) continue;
      const r = inSight(c);
      if (!r) continue;
      const x = (r.left + r.right) / 2;
      const y = (r.top + r.bottom) / 2;
      const over = banner && r.right > banner.left && r.left < banner.right && r.bottom > banner.top && r.top < banner.bottom;
      const hit = document.elementFromPoint(x, y);
      if (over || (hit && hit.closest('.upd'))) found.push(`the banner covers ${name(c)}`);
    }
    return found;
  });

test('at 800 x 600 the main screen, the new-chat panel and the information panel keep every control in its card and clear of the banner', async () => {
  const s = await smallWindow();
  assert.deepEqual(await misfits(s.page), [], 'the main screen');
  // The chat list keeps its floor where its ratio of the columns area is less.
  const column = await s.page.$eval('.panelcol', (e) => [e.getBoundingClientRect().width, parseFloat(getComputedStyle(document.documentElement).fontSize)]);
  assert.equal(column[0], 19.5 * column[1]);

  await s.page.click('.rail__btn[aria-label="Новый чат"]');
  await s.page.click('.group__toggle');
  await s.page.waitForSelector('.group input[placeholder="ID группы для вступления"]');
  assert.deepEqual(await misfits(s.page), [], 'the new-chat panel with the group form open');

  await s.page.click('.rail__btn[aria-label="Чаты"]');
  await s.page.click('.chatview__head');
  await s.page.waitForSelector('.info__name:has-text("Походный клуб")');
  assert.deepEqual(await misfits(s.page), [], 'the information panel');
  const tabs = await s.page.$$eval('.tab', (all) => all.map((t) => Math.round(t.getBoundingClientRect().top)));
  assert.equal(tabs.length, 4);
  assert.equal(new Set(tabs).size, 1, `the media tabs on one row: ${tabs}`);
  await s.close();
});

test('too narrow for three columns, the information panel takes the chat list\'s place until it is closed', async () => {
  const s = await smallWindow({ leftRatio: 0.3, rightRatio: 0.2, infoOpen: true });
  await s.page.waitForSelector('.info__name:has-text("Походный клуб")');
  const seen = () =>
    s.page.evaluate(() => ({
      list: document.querySelector('.panelcol').getClientRects().length > 0,
      leftHandle: document.querySelector('.resize--left')?.getClientRects().length > 0,
      info: document.querySelector('.info')?.getClientRects().length > 0,
      rightHandle: document.querySelector('.resize--right')?.getClientRects().length > 0,
    }));
  assert.deepEqual(await seen(), { list: false, leftHandle: false, info: true, rightHandle: true });
  await s.page.click('.info__close');
  await s.page.waitForSelector('.info', { state: 'detached' });
  assert.deepEqual(await seen(), { list: true, leftHandle: true, info: false, rightHandle: false });
  // A wider window holds all three again.
  await s.page.click('.chatview__head');
  await s.page.waitForSelector('.info');
  await s.page.setViewportSize({ width: 1100, height: 600 });
  await s.page.waitForFunction(() => document.querySelector('.panelcol').getClientRects().length > 0);
  assert.deepEqual(await seen(), { list: true, leftHandle: true, info: true, rightHandle: true });
  await s.close();
});

// The login card and its "Войти" inside the window, nothing scrolled; the controls in their cards.
async function loginFits(s, what) {
  const fit = await s.page.evaluate(() => {
    const box = (sel) => document.querySelector(sel).getBoundingClientRect();
    const screen = document.querySelector('.login');
    return {
      submitBottom: Math.ceil(box('form.card button[type="submit"]').bottom),
      cardBottom: Math.ceil(box('form.card').bottom),
      height: innerHeight,
      scrolls: screen.scrollHeight > screen.clientHeight,
    };
  });
  assert.ok(fit.submitBottom <= fit.height && fit.cardBottom <= fit.height && !fit.scrolls, `${what}: ${JSON.stringify(fit)}`);
  assert.deepEqual(await misfits(s.page), [], what);
}

test('at 800 x 600 the login card fits the window in both themes, also with the update banner below it', async () => {
  for (const colorScheme of ['dark', 'light']) {
    const s = await app.open({ colorScheme, answers: { load_login: { value: null }, connect_and_login: { error: 'сервер отклонил запрос [auth]: неверный пароль' } } });
    await s.page.setViewportSize({ width: 800, height: 600 });
    await s.page.waitForSelector('form.card');
    assert.equal(await s.page.evaluate(() => document.documentElement.getAttribute('data-theme')), colorScheme);
    // With the error line shown as well: its room is kept either way.
    await s.page.click('button[type="submit"]');
    await s.page.waitForSelector('.card__error');
    await loginFits(s, `${colorScheme}, at the start`);
    await s.close();

    // A banner shown while logged in stays below the login screen after "Выйти".
    const t = await smallWindow();
    await t.page.emulateMedia({ colorScheme });
    await t.page.click('.rail__btn--logout');
    await t.page.waitForSelector('form.card');
    await loginFits(t, `${colorScheme}, after "Выйти" with the banner`);
    await t.close();
  }
});
