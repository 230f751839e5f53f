import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PROFILE, scrollAndSeen, useApp, waitForCalls } from '../support/app-fixture.js';
import {
  CHATS,
  LAYOUT_KEY,
  appendedPush,
  assertColumns,
  feed,
  info,
  msg,
  pauseClock,
  rowLocator,
  rows,
  signedIn as signedInTo,
} from '../support/main-fixture.js';
import { setDistance } from '../support/chat-fixture.js';

// Apart from the other main-screen tests: a paused clock holds every page of the browser context.
const app = useApp();
const signedIn = (...args) => signedInTo(app, ...args);

test('dragging a splitter: the ratio from the columns area, stopped at 35 %; five moves write the record once, 400 ms after the last', async () => {
  const s = await signedIn({}, { clock: true });
  await waitForCalls(s, 'mark_read', 1);
  await pauseClock(s.page);
  await s.page.evaluate(() => {
    window.__layoutWrites = [];
    const set = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key, value) {
      if (key === 'korvenna.layout.v1') window.__layoutWrites.push(value);
      return set.call(this, key, value);
    };
  });
  const writes = () => s.page.evaluate(() => window.__layoutWrites);
  const area = await s.page.locator('.cols').boundingBox();
  const handle = await s.page.locator('.resize--left').boundingBox();
  const y = handle.y + 200;
  await s.page.mouse.move(handle.x + handle.width / 2, y);
  await s.page.mouse.down();
  assert.equal(await s.page.locator('.resize--drag').count(), 1);
  // Whole pixels, so that the expected ratios are exactly what the page computes.
  const xs = [0.2, 0.25, 0.3, 0.9, 0.28].map((f) => Math.round(area.x + f * area.width));
  const expected = (x) => Math.min(0.35, Math.max(0.16, (x - area.x) / area.width));
  const percent = (r) => `${(r * 100).toFixed(3)}%`;
  for (const x of xs) await s.page.mouse.move(x, y);
  await s.page.mouse.up();
  assert.equal(await s.page.locator('.resize--drag').count(), 0);
  const last = expected(xs.at(-1));
  await assertColumns(s.page, percent(last), null);

  await s.page.clock.runFor(399);
  assert.deepEqual(await writes(), [], 'nothing written before 400 ms');
  await s.page.clock.runFor(1);
  await s.page.waitForFunction(() => window.__layoutWrites.length > 0);
  await s.page.clock.runFor(2000);
  const written = await writes();
  assert.equal(written.length, 1, 'one write for the burst');
  const record = JSON.parse(written[0]);
  assert.deepEqual(Object.keys(record), ['leftRatio', 'rightRatio', 'infoOpen']);
  assert.ok(Math.abs(record.leftRatio - last) < 1e-9, `${record.leftRatio} vs ${last}`);
  assert.deepEqual([record.rightRatio, record.infoOpen], [0.22, false]);

  // Beyond 35 % it stops at 35 %. The handle is where the column ends: at its floor, which
  // outweighs 28 % of this area.
  const from = await s.page.locator('.resize--left').boundingBox();
  await s.page.mouse.move(from.x + from.width / 2, y);
  await s.page.mouse.down();
  await s.page.mouse.move(area.x + area.width - 5, y);
  await s.page.mouse.up();
  await assertColumns(s.page, '35.000%', null);
  assert.equal(await s.page.getAttribute('.resize--left', 'aria-valuenow'), '35');
  // Opening a chat and switching sections write nothing.
  await s.page.clock.runFor(400);
  await s.page.waitForFunction(() => window.__layoutWrites.length === 2);
  await rowLocator(s.page, 'Книжный клуб').click();
  await s.page.click('.rail__btn[aria-label="Настройки"]');
  await s.page.click('.rail__btn[aria-label="Чаты"]');
  await s.page.clock.runFor(2000);
  assert.equal((await writes()).length, 2);
  await s.close();
});

test('a layout change just before a logout is written at once: the next login within 400 ms shows the panel as it was left', async () => {
  const s = await signedIn(
    { chat_info: info(11, 'Походный клуб') },
    { clock: true, layout: { leftRatio: 0.24, rightRatio: 0.3, infoOpen: true } },
  );
  await s.page.waitForSelector('.info .info__close');
  await pauseClock(s.page);
  await s.page.click('.info__close');
  await s.page.click('.rail__btn--logout');
  await s.page.waitForSelector('form.card');
  assert.equal(JSON.parse(await s.page.evaluate((key) => localStorage.getItem(key), LAYOUT_KEY)).infoOpen, false);
  await s.page.fill('.k-field__control', 'anna');
  await s.page.fill('#login-pass', 'pw');
  await s.page.click('button[type="submit"]');
  await s.page.waitForSelector('.screen .rail');
  await waitForCalls(s, 'open_chat', 2);
  assert.equal(await s.page.locator('.info').count(), 0, 'the panel stays closed');
  await s.close();
});

test('pushes: appended to the open chat and marked read, another chat bumped in place, typing for 4 s after the last notice', async () => {
  const s = await signedIn({}, { clock: true });
  await waitForCalls(s, 'mark_read', 1);
  await pauseClock(s.page);
  await s.page.waitForFunction(() => !document.querySelector('.row--active .row__badge'));
  const now = await s.page.evaluate(() => Date.now());

  await s.emit('push', appendedPush(11, 8, 'новое в открытом'));
  await s.emit('push', appendedPush(11, 8, 'дубль'));
  await s.emit('push', appendedPush(13, 3, 'новое в книжном'));
  await waitForCalls(s, 'mark_read', 2);
  assert.deepEqual(await feed(s.page), ['Всем привет', 'Я возьму палатку', 'Отлично', 'новое в открытом']);
  assert.deepEqual((await s.calls('mark_read'))[1], { container_tenant_id: 11, up_to_seq: 8 });
  assert.equal((await s.calls('mark_read')).length, 2, 'a seq already loaded is not marked again');
  const list = await rows(s.page);
  assert.deepEqual(list.map((r) => r.title), CHATS.map((c) => c.title), 'the list is not re-sorted');
  assert.deepEqual([list[0].snippet, list[0].badge], ['дубль', null]);
  assert.deepEqual([list[2].snippet, list[2].badge], ['новое в книжном', '2']);
  const clockTime = await s.page.evaluate((t) => new Intl.DateTimeFormat('ru-RU', { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }).format(new Date(t)), now);
  assert.equal(list[2].time, clockTime, 'the row time is the page clock, not the message time');

  const typing = (by, on) => ({ Typing: { container_tenant_id: 11, by_account_id: by, by_name: 'Вера Ким', typing: on } });
  const line = () => s.page.evaluate(() => document.querySelector('.chatview__status--typing')?.textContent ?? null);
  await s.emit('push', typing(PROFILE.account_id, true));
  assert.equal(await line(), null, 'the own account is ignored');
  await s.emit('push', typing(303, true));
  await s.page.waitForSelector('.chatview__status--typing');
  assert.equal(await line(), 'Вера Ким печатает…');
  await s.page.clock.runFor(3000);
  await s.emit('push', typing(303, true));
  await s.page.clock.runFor(3900);
  assert.equal(await line(), 'Вера Ким печатает…', 'still shown 3.9 s after the second notice');
  await s.page.clock.runFor(200);
  await s.page.waitForSelector('.chatview__status--typing', { state: 'detached' });
  await s.emit('push', typing(303, true));
  await s.page.waitForSelector('.chatview__status--typing');
  await s.emit('push', typing(303, false));
  await s.page.waitForSelector('.chatview__status--typing', { state: 'detached' });
  await s.emit('push', typing(303, true));
  await s.page.waitForSelector('.chatview__status--typing');
  await s.emit('push', appendedPush(11, 9, 'и ещё'));
  await s.page.waitForSelector('.chatview__status--typing', { state: 'detached' });

  await s.emit('push', { MessageRemoved: { container_tenant_id: 11, message_id: 505 } });
  await s.page.waitForFunction(() => ![...document.querySelectorAll('.bub__text')].some((e) => e.textContent === 'Я возьму палатку'));
  assert.deepEqual(s.pageErrors, []);
  await s.close();
});

test('go to message: smooth and centred, flashed for 1600 ms, again on a repeated request; a message not loaded changes nothing', async () => {
  const picture = (id, mid) => ({
    attachment_id: id, media_kind: 'image', mini_ref: null, full_ref: `media/11/${id}/full`, blur_ref: null, blurhash: null,
    width: null, height: null, duration_ms: null, waveform: [], size_bytes: 10, filename: `фото ${mid}`,
  });
  const loaded = Array.from({ length: 40 }, (_, i) => msg(10 + i, 'other', `сообщение ${i}`));
  loaded[15].attachments = [picture(1, 525)];
  loaded[30].attachments = [picture(2, 540)];
  const s = await signedIn({ open_chat: { value: loaded } }, { clock: true });
  // The clock an earlier test paused holds this page too; it runs until the flash is timed.
  await s.page.clock.resume();
  await waitForCalls(s, 'mark_read', 1);
  await s.page.waitForSelector('.bub[data-mid="549"]');
  const flashed = () => s.page.$$eval('.bub-flash', (list) => list.map((e) => e.dataset.mid));
  // Opens the lightbox of a message's picture.
  const lightboxOf = async (mid) => {
    await s.page.click(`.bub[data-mid="${mid}"] .att-img`);
    await s.page.waitForSelector('.lightbox');
  };
  // Presses "К сообщению" and answers, at the moment the flash begins, how far the feed had moved.
  const goTo = () =>
    s.page.evaluate(
      () =>
        new Promise((resolve) => {
          const feed = document.querySelector('.chatview__feed');
          const start = feed.scrollTop;
          const seen = new MutationObserver(() => {
            const el = feed.querySelector('.bub-flash');
            if (!el) return;
            seen.disconnect();
            resolve({ mid: el.dataset.mid, movedAtOnce: Math.abs(feed.scrollTop - start) });
          });
          seen.observe(feed, { subtree: true, attributes: true, attributeFilter: ['class'] });
          document.querySelector('.lightbox button[aria-label="Перейти к сообщению"]').click();
        }),
    );
  const centred = () =>
    s.page.waitForFunction(() => {
      const feed = document.querySelector('.chatview__feed').getBoundingClientRect();
      const el = document.querySelector('.bub[data-mid="525"]').getBoundingClientRect();
      return Math.abs(el.top + el.height / 2 - (feed.top + feed.height / 2)) < 1;
    });

  await lightboxOf(525);
  await setDistance(s.page, 0);
  await pauseClock(s.page);
  const first = await goTo();
  assert.deepEqual(first, { mid: '525', movedAtOnce: 0 }, 'the scroll is animated, not a jump');
  await s.page.waitForSelector('.lightbox', { state: 'detached' });
  await centred();
  assert.equal(await s.page.$eval('.bub-flash', (e) => getComputedStyle(e).borderRadius), '8px');
  await s.page.clock.runFor(1599);
  assert.deepEqual(await flashed(), ['525']);
  await s.page.clock.runFor(1);
  assert.deepEqual(await flashed(), []);

  // Asked for again while it still flashes, it flashes again for the full time.
  await lightboxOf(525);
  await goTo();
  await s.page.clock.runFor(1000);
  await lightboxOf(525);
  assert.equal((await goTo()).mid, '525');
  await s.page.clock.runFor(1599);
  assert.deepEqual(await flashed(), ['525'], 'the second request starts the time again');
  await s.page.clock.runFor(1);
  assert.deepEqual(await flashed(), []);

  // A message that left the feed while its picture was open is not found: nothing moves or flashes.
  await lightboxOf(540);
  await s.emit('push', { MessageRemoved: { container_tenant_id: 11, message_id: 540 } });
  await s.page.waitForSelector('.bub[data-mid="540"]', { state: 'detached' });
  const before = await s.page.$eval('.chatview__feed', (e) => e.scrollTop);
  await s.page.click('.lightbox button[aria-label="Перейти к сообщению"]');
  await s.page.waitForSelector('.lightbox', { state: 'detached' });
  await s.page.clock.runFor(100);
  assert.deepEqual(await flashed(), []);
  assert.equal(await s.page.$eval('.chatview__feed', (e) => e.scrollTop), before);
  assert.deepEqual(s.pageErrors, []);
  await s.close();
});

test('a long feed: the newest messages first, the older ones above them a frame apart with the view kept still; going to a message not drawn yet draws them all; a taller window more of the newest at once', async () => {
  const loaded = Array.from({ length: 100 }, (_, i) => msg(10 + i, i % 3 === 0 ? 'me' : 'other', `сообщение ${i}`));
  // The oldest message has a picture, so the information panel offers it to be gone to.
  loaded[0].attachments = [
    {
      attachment_id: 1, media_kind: 'image', mini_ref: null, full_ref: 'media/11/1/full', blur_ref: null, blurhash: null,
      width: null, height: null, duration_ms: null, waveform: [], size_bytes: 10, filename: 'первое.png',
    },
  ];
  const range = (from, to) => Array.from({ length: to - from }, (_, i) => from + i);
  const feedNow = () =>
    s.page.evaluate(() => {
      const f = document.querySelector('.chatview__feed');
      return {
        mids: [...f.querySelectorAll('.bub')].map((b) => Number(b.dataset.mid)),
        distance: f.scrollHeight - f.scrollTop - f.clientHeight,
        overflows: f.scrollHeight > f.clientHeight,
      };
    });
  const topOf = (mid) => s.page.$eval(`.bub[data-mid="${mid}"]`, (e) => e.getBoundingClientRect().top);
  const s = await signedIn(
    { open_chat: { hold: true }, chat_info: info(11, 'Походный клуб') },
    { clock: true, layout: { leftRatio: 0.24, rightRatio: 0.3, infoOpen: true } },
  );
  const openHeld = async (calls) => {
    await waitForCalls(s, 'open_chat', calls);
    await pauseClock(s.page);
    await s.release('open_chat', { value: loaded });
    await s.page.waitForSelector('.bub[data-mid="609"]');
  };

  await openHeld(1);
  const first = await feedNow();
  assert.ok(first.mids.length < loaded.length && first.overflows, `${first.mids.length} drawn at first, filling the view`);
  assert.deepEqual(first.mids, range(610 - first.mids.length, 610), 'the newest, in order');
  assert.ok(first.distance < 1, 'at the bottom');
  // Scrolled up before the older ones come: they go above without moving what is in view. Without
  // scroll anchoring, as in WebKit, where Chromium's would keep the view still by itself.
  const away = await s.page.evaluate(() => {
    const f = document.querySelector('.chatview__feed');
    f.style.overflowAnchor = 'none';
    return f.scrollHeight - f.clientHeight - 150;
  });
  await scrollAndSeen(s.page, '.chatview__feed', away);
  const seen = await topOf(600);
  await s.page.clock.runFor(1000);
  const all = await feedNow();
  assert.deepEqual(all.mids, range(510, 610));
  assert.ok(Math.abs(all.distance - 150) < 1, `still 150 px above the bottom: ${all.distance}`);
  assert.ok(Math.abs((await topOf(600)) - seen) < 1, 'the message in view did not move');

  // At the bottom, the bottom is kept while the older ones come.
  await rowLocator(s.page, 'Книжный клуб').click();
  await openHeld(2);
  await s.page.clock.runFor(1000);
  const kept = await feedNow();
  assert.deepEqual(kept.mids, range(510, 610));
  assert.ok(kept.distance < 1, `at the bottom: ${kept.distance}`);

  // The oldest message asked for from the panel before it was drawn.
  await rowLocator(s.page, 'Походный клуб').click();
  await openHeld(3);
  assert.ok((await feedNow()).mids.length < loaded.length);
  await s.page.waitForSelector('.tile');
  await s.page.dispatchEvent('.tile >> nth=0', 'contextmenu', { button: 2 });
  await s.page.waitForSelector('.bub[data-mid="510"].bub-flash');
  assert.deepEqual((await feedNow()).mids, range(510, 610));

  // A window taller than the first drawing fills: more of the newest at once, still not all.
  await s.page.setViewportSize({ width: 1100, height: 1300 });
  await rowLocator(s.page, 'Книжный клуб').click();
  await openHeld(4);
  const tall = await feedNow();
  assert.ok(tall.mids.length > first.mids.length && tall.mids.length < loaded.length && tall.overflows,
    `${tall.mids.length} drawn at first in the tall window`);
  assert.deepEqual(tall.mids, range(610 - tall.mids.length, 610));
  assert.ok(tall.distance < 1, 'at the bottom');
  await s.page.clock.runFor(1000);
  assert.deepEqual((await feedNow()).mids, range(510, 610));
  assert.deepEqual(s.pageErrors, []);
  await s.close();
});
