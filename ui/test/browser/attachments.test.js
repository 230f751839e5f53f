import { test } from 'node:test';
import assert from 'node:assert/strict';
import { scrollAndSeen, settled, useApp, waitForCalls, watchRevokes } from '../support/app-fixture.js';
import { msg, signedIn as signedInTo } from '../support/main-fixture.js';
import { HIDDEN_NAME_CASES } from '../support/hidden-characters.js';

const app = useApp();
const signedIn = (...args) => signedInTo(app, ...args);

const att = (id, kind, fields = {}) => ({
  attachment_id: id,
  media_kind: kind,
  mini_ref: kind === 'image' ? `media/11/${id}/mini` : null,
  full_ref: `media/11/${id}/full`,
  blur_ref: null,
  blurhash: null,
  width: null,
  height: null,
  duration_ms: null,
  waveform: [],
  size_bytes: 1536,
  filename: null,
  ...fields,
});
const withAtts = (seq, attachments, text = '') => ({ ...msg(seq, 'other', text), attachments });
const opened = (messages) => ({ open_chat: { value: messages } });

// A 1 x 1 PNG and a short silent WAV, as the media scheme would answer them.
const PIXEL = { type: 'image/png', base64: 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==' };
function wav(n = 1600) {
  const b = Buffer.alloc(44 + n, 128);
  b.write('RIFF', 0, 'latin1');
  b.writeUInt32LE(36 + n, 4);
  b.write('WAVEfmt ', 8, 'latin1');
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(8000, 24);
  b.writeUInt32LE(8000, 28);
  b.writeUInt16LE(1, 32);
  b.writeUInt16LE(8, 34);
  b.write('data', 36, 'latin1');
  b.writeUInt32LE(n, 40);
  return { type: 'audio/wav', base64: b.toString('base64') };
}
// The tiny preview of 4 x 3 mid-grey pixels.
const GREY = `v1:4x3:${Buffer.alloc(36, 128).toString('base64')}`;

const box = (page, selector) => page.$eval(selector, (e) => {
  const r = e.getBoundingClientRect();
  return { w: Math.round(r.width), h: Math.round(r.height), x: Math.round(r.left), y: Math.round(r.top) };
});

test('picture tiles: the mini image (the full one without it), the blurred preview until it loads, the reserved ratio, "Фото недоступно"', async () => {
  const s = await signedIn(
    opened([
      withAtts(1, [att(1, 'image', { blurhash: GREY, width: 800, height: 400, filename: 'вид.png' })]),
      withAtts(2, [att(2, 'image', { mini_ref: null, blurhash: 'v1:4x3:плохо' })]),
      withAtts(3, [att(3, 'image', { width: 0, height: 300, blurhash: GREY })]),
    ]),
    { media: { 'media/11/1/mini': PIXEL, 'media/11/2/full': PIXEL } },
  );
  await waitForCalls(s, 'mark_read', 1);
  const tile = (mid) => `.bub[data-mid="${mid}"] .att-img`;
  await s.page.waitForFunction(() => document.querySelectorAll('.att-img').length === 3);
  assert.deepEqual(
    await s.page.$$eval('.att-img', (list) => list.map((e) => [e.tagName, e.getAttribute('aria-label')])),
    [
      ['BUTTON', 'Открыть фото: вид.png'],
      ['BUTTON', 'Открыть фото'],
      ['BUTTON', 'Открыть фото'],
    ],
  );
  assert.deepEqual(await s.page.$$eval('.bub[data-mid="501"] img, .bub[data-mid="502"] img', (l) => l.map((e) => e.alt)), ['вид.png', 'Фото']);
  // Loaded: the placeholder is gone; sized by the record before the picture came.
  await s.page.waitForFunction(() => !document.querySelector('.bub[data-mid="501"] .att-img__blur'));
  assert.equal(await s.page.$eval(`${tile(501)} img`, (e) => e.loading), 'lazy');
  const sized = await box(s.page, tile(501));
  assert.deepEqual([sized.w, sized.h], [256, 128], '16rem wide at 800 / 400');
  assert.equal(await s.page.$eval(`${tile(501)} img`, (e) => getComputedStyle(e).objectFit), 'cover');
  // Without the mini reference the full one; a malformed preview draws nothing.
  const loads = (await s.mediaLoads()).filter((l) => l.by === 'img').map((l) => l.r);
  assert.deepEqual(loads.sort(), ['media/11/1/mini', 'media/11/2/full', 'media/11/3/mini']);
  assert.equal(await s.page.locator(`${tile(502)} .att-img__blur`).count(), 0);
  // A tile whose picture fails: the error box and the console line, and no placeholder left.
  await s.page.waitForSelector(`${tile(503)} .att-img__failed`);
  assert.equal(await s.page.textContent(`${tile(503)} .att-img__failed`), 'Фото недоступно');
  assert.deepEqual([...Object.values(await box(s.page, `${tile(503)} .att-img__failed`))].slice(0, 2), [192, 128]);
  assert.equal(await s.page.locator(`${tile(503)} img, ${tile(503)} .att-img__blur`).count(), 0);
  assert.equal(await s.page.$eval(tile(503), (e) => e.style.aspectRatio), '', 'a side of 0 is unsized');
  const line = s.consoleLines.find((l) => l.text.startsWith('[вложение] фото не загрузилось:'));
  assert.equal(line?.type, 'error');
  assert.match(line.text, /^\[вложение\] фото не загрузилось: media\/11\/3\/mini /);
  await s.close();
});

test('the placeholder: the tiny preview blurred and enlarged over the tile while the picture is on its way', async () => {
  const s = await signedIn(opened([withAtts(1, [att(1, 'image', { blurhash: GREY, width: 400, height: 300 })])]), {
    media: { 'media/11/1/mini': { pending: true } },
  });
  await waitForCalls(s, 'mark_read', 1);
  await s.page.waitForSelector('.att-img__blur');
  const blur = await s.page.$eval('.att-img__blur', (e) => {
    const cs = getComputedStyle(e);
    return { filter: cs.filter, transform: cs.transform, image: cs.backgroundImage.slice(0, 27), size: cs.backgroundSize };
  });
  assert.deepEqual(blur, {
    filter: 'blur(14.4px)',
    transform: 'matrix(1.15, 0, 0, 1.15, 0, 0)',
    image: 'url("data:image/png;base64,',
    size: 'cover',
  });
  await s.close();
});

test('mosaic and stacking: two pictures and a document share a two-column grid; one picture and a document stack', async () => {
  const s = await signedIn(
    opened([
      withAtts(1, [att(1, 'image', { width: 400, height: 300 }), att(2, 'document', { filename: 'план.pdf' })]),
      withAtts(2, [att(3, 'image', { width: 400, height: 200 }), att(4, 'image'), att(5, 'document')]),
      withAtts(3, [att(6, 'audio'), att(7, 'image'), att(8, 'voice')]),
      withAtts(4, [
        att(9, 'image'),
        att(10, 'document', { filename: `${'очень-длинное-имя-'.repeat(8)}.pdf` }),
        att(11, 'image'),
        att(12, 'voice'),
      ]),
    ]),
  );
  await waitForCalls(s, 'mark_read', 1);
  const layout = (mid) =>
    s.page.$eval(`.bub[data-mid="${mid}"] .bub__atts`, (e) => {
      const cs = getComputedStyle(e);
      return { mosaic: e.classList.contains('bub__atts--mosaic'), display: cs.display, columns: cs.gridTemplateColumns.split(' ').length, gap: cs.gap };
    });
  assert.deepEqual(await layout(501), { mosaic: false, display: 'flex', columns: 1, gap: '8px' });
  assert.deepEqual(await layout(502), { mosaic: true, display: 'grid', columns: 2, gap: '4px' });
  assert.deepEqual(await layout(503), { mosaic: false, display: 'flex', columns: 1, gap: '8px' }, 'other kinds do not count');
  const cells = await s.page.$$eval('.bub[data-mid="502"] .bub__atts > *', (list) =>
    list.map((e) => {
      const r = e.getBoundingClientRect();
      return { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) };
    }),
  );
  const grid = await box(s.page, '.bub[data-mid="502"] .bub__atts');
  assert.ok(grid.w <= 352, `at most 22rem: ${grid.w}`);
  assert.equal(cells[0].y, cells[1].y, 'the pictures share the first row');
  assert.ok(cells[2].y > cells[0].y && cells[2].x === cells[0].x, 'the document starts the second row');
  assert.equal(cells[0].w, cells[1].w);
  assert.equal(cells[0].h, Math.round(cells[0].w / 2), 'a sized tile keeps its ratio in the cell');
  assert.equal(cells[1].h, cells[1].w, 'an unsized one is square');
  // A long name or a player does not widen its column: the two stay equal.
  const columns = await s.page.$eval('.bub[data-mid="504"] .bub__atts', (e) => getComputedStyle(e).gridTemplateColumns.split(' '));
  assert.equal(columns.length, 2);
  assert.equal(columns[0], columns[1], `equal columns: ${columns}`);
  const widths = await s.page.$$eval('.bub[data-mid="504"] .bub__atts > *', (list) => list.map((e) => Math.round(e.getBoundingClientRect().width)));
  const half = Math.round(parseFloat(columns[0]));
  assert.ok(widths.every((w) => w <= half), `no cell wider than its column (${half}): ${widths}`);
  // Stacked: the document below the picture, the picture 16rem wide.
  const stacked = await s.page.$$eval('.bub[data-mid="501"] .bub__atts > *', (list) => list.map((e) => Math.round(e.getBoundingClientRect().top)));
  assert.ok(stacked[1] > stacked[0]);
  assert.equal((await box(s.page, '.bub[data-mid="501"] .att-img')).w, 256);
  await s.close();
});

test('a failing picture still opens the lightbox, which loads the full image; its looks, status texts and closing', async () => {
  const s = await signedIn(
    opened([withAtts(1, [att(1, 'image', { filename: 'вид.webp', width: 40, height: 30 })]), withAtts(2, [att(2, 'image')])]),
    { media: { 'media/11/1/full': PIXEL } },
  );
  await waitForCalls(s, 'mark_read', 1);
  await s.page.waitForSelector('.bub[data-mid="501"] .att-img__failed');
  await s.page.click('.bub[data-mid="501"] .att-img');
  await s.page.waitForSelector('.lightbox');
  await s.page.waitForFunction(() => document.activeElement?.classList.contains('lightbox__frame'));
  assert.deepEqual(
    (await s.mediaLoads()).filter((l) => l.by === 'img').map((l) => l.r),
    ['media/11/1/mini', 'media/11/2/mini', 'media/11/1/full'],
  );
  await s.page.waitForFunction(() => !document.querySelector('.lightbox__status'));
  const looks = await s.page.evaluate(() => {
    const back = document.querySelector('.lightbox');
    const frame = back.querySelector('[role="dialog"]');
    const pic = frame.querySelector('img');
    const cs = getComputedStyle(back);
    return {
      dialog: [frame.getAttribute('aria-label'), frame.tabIndex],
      back: [cs.position, cs.backgroundColor, cs.zIndex, cs.padding],
      pic: [pic.alt, getComputedStyle(pic).objectFit, getComputedStyle(pic).maxWidth, getComputedStyle(pic).maxHeight],
      buttons: [...frame.querySelectorAll('button')].map((b) => [b.getAttribute('aria-label'), b.title, b.textContent.trim()]),
    };
  });
  assert.deepEqual(looks, {
    dialog: ['Просмотр фото', -1],
    back: ['fixed', 'rgba(0, 0, 0, 0.85)', '2000', '24px'],
    pic: ['вид.webp', 'contain', '990px', '646px'],
    buttons: [
      ['Закрыть', 'Закрыть', 'Закрыть'],
      ['Перейти к сообщению', 'К сообщению', 'К сообщению К сообщению'],
    ],
  });
  // A click on the picture keeps it; one on the backdrop closes it.
  await s.page.click('.lightbox__pic');
  assert.equal(await s.page.locator('.lightbox').count(), 1);
  await s.page.mouse.click(5, 5);
  await s.page.waitForSelector('.lightbox', { state: 'detached' });

  // Its full image fails too: the text instead of the picture, and the console line.
  await s.page.click('.bub[data-mid="502"] .att-img');
  await s.page.waitForFunction(() => document.querySelector('.lightbox__status')?.textContent === 'Не удалось загрузить изображение.');
  assert.equal(await s.page.locator('.lightbox__pic').count(), 0);
  assert.match(s.consoleLines.find((l) => l.text.startsWith('[лайтбокс]'))?.text ?? '', /^\[лайтбокс\] фото не загрузилось: media\/11\/2\/full /);
  await s.page.click('.lightbox__close');
  await s.page.waitForSelector('.lightbox', { state: 'detached' });
  await s.close();
});

test('while the full image comes the lightbox says "Загрузка…"; "К сообщению" closes it and brings the message into view', async () => {
  const many = Array.from({ length: 30 }, (_, i) => msg(10 + i, 'other', `сообщение ${i}`));
  const s = await signedIn(opened([withAtts(1, [att(1, 'image', { width: 40, height: 30 })]), ...many]), {
    media: { 'media/11/1/mini': PIXEL, 'media/11/1/full': { pending: true } },
  });
  await waitForCalls(s, 'mark_read', 1);
  await s.page.evaluate(() => {
    const f = document.querySelector('.chatview__feed');
    f.scrollTop = 0;
  });
  await s.page.click('.bub[data-mid="501"] .att-img');
  await s.page.waitForSelector('.lightbox__status');
  // The full image does not arrive, so the status stays.
  assert.equal(await s.page.textContent('.lightbox__status'), 'Загрузка…');
  assert.equal(await s.page.$eval('.lightbox__pic', (e) => getComputedStyle(e).display), 'none');
  await scrollAndSeen(s.page, '.chatview__feed', 1e6);
  await s.page.click('.lightbox__goto');
  await s.page.waitForSelector('.lightbox', { state: 'detached' });
  await s.page.waitForFunction(() => {
    const f = document.querySelector('.chatview__feed').getBoundingClientRect();
    const b = document.querySelector('.bub[data-mid="501"]').getBoundingClientRect();
    return b.top >= f.top - 1 && b.bottom <= f.bottom + 1;
  });
  await s.close();
});

test('a full image that loads or fails only after the lightbox was left ("К сообщению", a close) is let go without a page error', async () => {
  // While it loads the frame is as small as its status line, the two buttons over each other.
  const goTo = (page) => page.click('.lightbox__goto');
  const escape = (page) => page.keyboard.press('Escape');
  const cases = [
    { leave: goTo, arrives: PIXEL, what: 'loaded after "К сообщению"' },
    { leave: goTo, arrives: null, what: 'failed after "К сообщению"' },
    { leave: escape, arrives: PIXEL, what: 'loaded after a close' },
    { leave: escape, arrives: null, what: 'failed after a close' },
  ];
  for (const { leave, arrives, what } of cases) {
    const s = await signedIn(opened([withAtts(1, [att(1, 'image', { width: 40, height: 30 })])]), {
      media: { 'media/11/1/mini': PIXEL, 'media/11/1/full': { hold: true } },
    });
    await waitForCalls(s, 'mark_read', 1);
    await s.page.click('.bub[data-mid="501"] .att-img');
    await s.page.waitForSelector('.lightbox__status');
    await s.mediaAsked('media/11/1/full');
    // The element is gone with the lightbox; its request is not, and its event follows.
    await s.page.evaluate(() => {
      window.__lateEvents = [];
      const pic = document.querySelector('.lightbox__pic');
      for (const kind of ['load', 'error']) pic.addEventListener(kind, () => window.__lateEvents.push(kind));
    });
    await s.page.waitForFunction(() => document.activeElement?.classList.contains('lightbox__frame'));
    await leave(s.page);
    await s.page.waitForSelector('.lightbox', { state: 'detached' });
    await s.releaseMedia('media/11/1/full', arrives);
    await s.page.waitForFunction(() => window.__lateEvents.length > 0);
    await settled(s.page);
    assert.deepEqual(await s.page.evaluate(() => window.__lateEvents), [arrives ? 'load' : 'error'], what);
    assert.deepEqual(s.pageErrors, [], what);
    assert.equal(s.consoleLines.filter((l) => l.text.startsWith('[лайтбокс]')).length, 0, `${what}: a picture no longer shown is not reported`);
    await s.close();
  }
});

test('Escape closes the lightbox and the profile card without reaching the window\'s handlers', async () => {
  const s = await signedIn(opened([withAtts(1, [att(1, 'image')], 'с фото')]));
  await waitForCalls(s, 'mark_read', 1);
  await s.page.evaluate(() => {
    window.__windowKeys = [];
    window.addEventListener('keydown', (e) => window.__windowKeys.push(e.key));
  });
  await s.page.click('.bub[data-mid="501"] .att-img');
  await s.page.waitForFunction(() => document.activeElement?.classList.contains('lightbox__frame'));
  await s.page.keyboard.press('Escape');
  await s.page.waitForSelector('.lightbox', { state: 'detached' });
  await s.page.click('.bub[data-mid="501"] .bub__author');
  await s.page.waitForFunction(() => document.activeElement?.classList.contains('peer'));
  await s.page.keyboard.press('Escape');
  await s.page.waitForSelector('.peer', { state: 'detached' });
  assert.deepEqual(await s.page.evaluate(() => window.__windowKeys), []);
  // With neither open the key reaches the window again.
  await s.page.keyboard.press('Escape');
  assert.deepEqual(await s.page.evaluate(() => window.__windowKeys), ['Escape']);
  await s.close();
});

test('a closed dialog gives the focus back to what opened it: the picture, the author\'s name', async () => {
  const s = await signedIn(opened([withAtts(1, [att(1, 'image')], 'с фото')]));
  await waitForCalls(s, 'mark_read', 1);
  const focused = () => s.page.evaluate(() => {
    const a = document.activeElement;
    return a === document.body ? 'body' : `${a.className.split(' ')[0]} ${a.closest('.bub')?.dataset.mid ?? ''}`.trim();
  });
  for (const [opener, dialog, close] of [
    ['.bub[data-mid="501"] .att-img', 'lightbox__frame', () => s.page.keyboard.press('Escape')],
    ['.bub[data-mid="501"] .att-img', 'lightbox__frame', () => s.page.click('.lightbox__close')],
    ['.bub[data-mid="501"] .bub__author', 'peer', () => s.page.keyboard.press('Escape')],
  ]) {
    await s.page.click(opener);
    await s.page.waitForFunction((c) => document.activeElement?.classList.contains(c), dialog);
    const before = await s.page.$eval(opener, (e) => e.className.split(' ')[0]);
    await close();
    await s.page.waitForSelector(`.${dialog}`, { state: 'detached' });
    assert.equal(await focused(), `${before} 501`, `${opener} after ${dialog} closed`);
  }
  await s.close();
});

test('the profile card: name, "в сети", closing by button and backdrop, "Написать" starts the chat through the main screen', async () => {
  const s = await signedIn({
    ...opened([msg(1, 'other', 'привет')]),
    start_chat: { value: 12 },
  });
  await waitForCalls(s, 'mark_read', 1);
  await s.page.click('.bub[data-mid="501"] .bub__author');
  await s.page.waitForSelector('.peer');
  const card = await s.page.evaluate(() => {
    const d = document.querySelector('.peer');
    const back = d.parentElement;
    return {
      dialog: [d.getAttribute('role'), d.getAttribute('aria-modal'), d.getAttribute('aria-label'), d.tabIndex],
      back: [getComputedStyle(back).position, getComputedStyle(back).backgroundColor, getComputedStyle(back).zIndex],
      width: Math.round(d.getBoundingClientRect().width),
      name: d.querySelector('.peer__name').textContent,
      status: d.querySelector('.peer__status').textContent,
      buttons: [...d.querySelectorAll('button')].map((b) => [b.getAttribute('aria-label'), b.textContent.trim()]),
    };
  });
  assert.deepEqual(card, {
    dialog: ['dialog', 'true', 'Профиль', -1],
    back: ['fixed', 'rgba(0, 0, 0, 0.5)', '2000'],
    width: 352,
    name: 'Вера Ким',
    status: 'в сети',
    buttons: [
      ['Закрыть', 'Закрыть'],
      [null, 'Написать'],
    ],
  });
  await s.page.click('.peer__name');
  assert.equal(await s.page.locator('.peer').count(), 1, 'a click inside keeps it');
  await s.page.mouse.click(5, 5);
  await s.page.waitForSelector('.peer', { state: 'detached' });
  await s.page.click('.bub[data-mid="501"] .bub__author');
  await s.page.click('.peer__close');
  await s.page.waitForSelector('.peer', { state: 'detached' });

  await s.page.click('.bub[data-mid="501"] .bub__author');
  await s.page.click('.peer button:has-text("Написать")');
  await waitForCalls(s, 'start_chat', 1);
  assert.deepEqual(await s.calls('start_chat'), [{ with_tenant_id: 303 }]);
  await s.page.waitForSelector('.chatview[aria-label="Чат: Борис Петров"]');
  assert.equal(await s.page.locator('.peer').count(), 0);
  assert.equal((await s.calls('list_chats')).length, 2, 'the list is loaded again');
  await s.close();
});

test('the document row: "Файл" and its size; "Скачать" downloads once at a time, saved under its name or "файл"', async () => {
  const s = await signedIn({
    ...opened([
      withAtts(1, [att(1, 'document', { filename: 'отчёт за год.pdf', size_bytes: 1536 })]),
      withAtts(2, [att(2, 'document', { size_bytes: 12 })]),
    ]),
    download_media: { hold: true },
  });
  await waitForCalls(s, 'mark_read', 1);
  const row = (mid) => `.bub[data-mid="${mid}"] .att-doc`;
  assert.deepEqual(
    await s.page.$$eval('.att-doc', (list) =>
      list.map((e) => [e.querySelector('.att-doc__name').textContent, e.querySelector('.att-doc__size').textContent]),
    ),
    [
      ['отчёт за год.pdf', '1.5 КБ'],
      ['Файл', '12 Б'],
    ],
  );
  const button = `${row(501)} .att-doc__get`;
  assert.deepEqual(await s.page.$eval(button, (e) => [e.getAttribute('aria-label'), e.title, e.querySelector('svg title')?.textContent]), [
    'Скачать файл',
    'Скачать',
    'Скачать',
  ]);
  await s.page.click(button);
  await waitForCalls(s, 'download_media', 1);
  assert.deepEqual(await s.page.$eval(button, (e) => [e.disabled, getComputedStyle(e).opacity, getComputedStyle(e).cursor]), [true, '0.5', 'progress']);
  // The second press while the first runs: nothing more is asked for.
  await s.page.$eval(button, (e) => {
    e.disabled = false;
    e.click();
  });
  assert.equal((await s.calls('download_media')).length, 1);
  assert.deepEqual(await s.calls('download_media'), [{ container_tenant_id: 11, storage_ref: 'media/11/1/full' }]);
  const [download] = await Promise.all([
    s.page.waitForEvent('download'),
    s.release('download_media', { bytes: [0, 1, 2, 250, 255] }),
  ]);
  assert.equal(download.suggestedFilename(), 'отчёт за год.pdf');
  const saved = await download.createReadStream();
  const chunks = [];
  for await (const c of saved) chunks.push(c);
  assert.deepEqual([...Buffer.concat(chunks)], [0, 1, 2, 250, 255]);
  await s.page.waitForFunction((b) => !document.querySelector(b).disabled, button);
  assert.equal(await s.page.locator('body > a').count(), 0, 'the link is gone again');

  // Without a name: saved as "файл". A failed download writes its line and frees the button.
  await s.page.click(`${row(502)} .att-doc__get`);
  await waitForCalls(s, 'download_media', 2);
  const [unnamed] = await Promise.all([s.page.waitForEvent('download'), s.release('download_media', { bytes: [7] })]);
  assert.equal(unnamed.suggestedFilename(), 'файл');
  await s.setAnswer('download_media', { error: 'KNET_DISCONNECTED: нет связи', status: 500 });
  await s.page.waitForFunction((b) => !document.querySelector(b).disabled, `${row(502)} .att-doc__get`);
  await s.page.click(`${row(502)} .att-doc__get`);
  await s.page.waitForFunction(() => window.__fakeShell.calls.filter((c) => c.path === 'download_media').length === 3);
  await s.page.waitForFunction((b) => !document.querySelector(b).disabled, `${row(502)} .att-doc__get`);
  const line = s.consoleLines.find((l) => l.text.startsWith('[вложение] скачивание документа не удалось:'));
  assert.equal(line?.text, '[вложение] скачивание документа не удалось: KNET_DISCONNECTED: нет связи');
  assert.equal(await s.page.locator('.banner').count(), 0, 'a lost connection is not reported here');
  await s.close();
});

// WCAG's contrast ratio of two computed colours "rgb(r, g, b)".
const contrast = (fg, bg) => {
  const lum = (c) => {
    const [r, g, b] = c.match(/[\d.]+/g).slice(0, 3).map((v) => {
      const x = Number(v) / 255;
      return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [hi, lo] = [lum(fg), lum(bg)].sort((a, b) => b - a);
  return (hi + 0.05) / (lo + 0.05);
};

test('the document row stays legible in the own bubble and the other\'s, in both themes', async () => {
  const s = await signedIn(
    opened([
      { ...msg(1, 'me', ''), attachments: [att(1, 'document', { filename: 'моё.pdf' })] },
      withAtts(2, [att(2, 'document', { filename: 'чужое.pdf' })]),
    ]),
  );
  await waitForCalls(s, 'mark_read', 1);
  for (const theme of ['light', 'dark']) {
    await s.page.evaluate((t) => (document.documentElement.dataset.theme = t), theme);
    const colours = await s.page.$$eval('.att-doc', (list) =>
      list.map((e) => ({
        row: getComputedStyle(e).backgroundColor,
        name: getComputedStyle(e.querySelector('.att-doc__name')).color,
        size: getComputedStyle(e.querySelector('.att-doc__size')).color,
      })),
    );
    assert.equal(colours.length, 2);
    for (const [i, c] of colours.entries()) {
      const who = `${theme}, ${i === 0 ? 'own' : 'other'} bubble`;
      assert.ok(contrast(c.name, c.row) >= 4.5, `${who}: the name ${c.name} on ${c.row}`);
      assert.ok(contrast(c.size, c.row) >= 3, `${who}: the size ${c.size} on ${c.row}`);
    }
  }
  await s.close();
});

test('audio, voice and the round video fetch their medium on the first play only, play it from a typed object URL, and release it when they go away', async () => {
  const sound = wav();
  const s = await signedIn(
    opened([
      withAtts(1, [att(1, 'audio', { filename: 'песня.wav' }), att(2, 'voice'), att(3, 'video_message')]),
      withAtts(2, [att(4, 'audio')]),
    ]),
    { media: { 'media/11/1/full': sound, 'media/11/2/full': sound, 'media/11/3/full': sound } },
  );
  await waitForCalls(s, 'mark_read', 1);
  await watchRevokes(s.page);
  const players = '.bub[data-mid="501"] audio, .bub[data-mid="501"] video';
  await s.page.waitForSelector('.bub[data-mid="502"] audio');
  const fetched = async () => (await s.mediaLoads()).filter((l) => l.by === 'fetch').map((l) => l.r).sort();
  // Opening the chat fetches nothing: the players wait, without an address, for a play.
  assert.deepEqual(await fetched(), []);
  assert.deepEqual(
    await s.page.$$eval(players, (list) =>
      list.map((e) => [e.tagName, e.getAttribute('src'), e.controls, e.preload, e.getAttribute('aria-label')]),
    ),
    [
      ['AUDIO', null, true, 'metadata', null],
      ['AUDIO', null, true, 'metadata', null],
      ['VIDEO', null, true, 'metadata', 'Видео-кружок'],
    ],
  );

  // The first play fetches the medium once and plays it from an object URL typed as the answer.
  await s.page.$$eval(players, (list) => list.forEach((e) => e.play().catch(() => {})));
  await s.page.waitForFunction(
    (q) => [...document.querySelectorAll(q)].every((e) => e.src.startsWith('blob:') && e.readyState >= 1),
    players,
  );
  const types = await s.page.$$eval(players, (list) => Promise.all(list.map(async (e) => (await (await fetch(e.src)).blob()).type)));
  assert.deepEqual(types, ['audio/wav', 'audio/wav', 'audio/wav']);
  // The play asked for before the bytes came goes on once they are there.
  await s.page.waitForFunction((q) => [...document.querySelectorAll(q)].every((e) => !e.paused), players);
  await s.page.$$eval(players, (list) => list.forEach((e) => e.pause()));
  await s.page.$$eval(players, (list) => list.forEach((e) => e.play().catch(() => {})));
  assert.deepEqual(await fetched(), ['media/11/1/full', 'media/11/2/full', 'media/11/3/full'], 'one fetch a player');

  assert.equal(await s.page.textContent('.bub[data-mid="501"] .att-audio__name'), 'песня.wav');
  assert.equal(await s.page.locator('.bub[data-mid="501"] .att-voice svg').count(), 1);
  assert.deepEqual(await box(s.page, '.att-round').then((b) => [b.w, b.h]), [192, 192]);
  assert.equal(await s.page.$eval('.att-round', (e) => getComputedStyle(e).borderRadius), '50%');

  // The medium that is not there: one console line, and the player in its own error state.
  const missing = '.bub[data-mid="502"] audio';
  await s.page.$eval(missing, (e) => e.play().catch(() => {}));
  await s.page.waitForFunction((q) => document.querySelector(q).error !== null, missing);
  const lines = s.consoleLines.filter((l) => l.text.startsWith('[вложение] аудио не загрузилось:'));
  assert.equal(lines.length, 1, JSON.stringify(lines));
  assert.match(lines[0].text, /^\[вложение\] аудио не загрузилось: media\/11\/4\/full /);

  const urls = await s.page.$$eval('.bub audio, .bub video', (list) => list.map((e) => e.src));
  await s.page.click('.row:has-text("Борис Петров")');
  await s.page.waitForSelector('.chatview[aria-label="Чат: Борис Петров"]');
  await s.page.waitForFunction((n) => window.__revoked.length >= n, urls.length);
  assert.deepEqual((await s.page.evaluate(() => window.__revoked)).sort(), [...urls].sort());
  await s.close();
});

test('voice and round-video players show the record\'s length before the first play, then the medium\'s own', async () => {
  // 2.5 s of silence, while the records claim other lengths: what shows tells which one it is.
  const sound = wav(20_000);
  const s = await signedIn(
    opened([
      withAtts(1, [att(1, 'voice', { duration_ms: 65_400 }), att(2, 'video_message', { duration_ms: 3_999 })]),
      withAtts(2, [att(3, 'voice'), att(4, 'video_message'), att(5, 'audio', { duration_ms: 7_000 })]),
    ]),
    { media: { 'media/11/1/full': sound, 'media/11/2/full': sound, 'media/11/3/full': sound } },
  );
  await waitForCalls(s, 'mark_read', 1);
  await s.page.waitForSelector('.bub[data-mid="502"] video');
  const lengths = (mid) =>
    s.page.$$eval(`.bub[data-mid="${mid}"] .att-voice, .bub[data-mid="${mid}"] .att-roundbox, .bub[data-mid="${mid}"] .att-audio`, (list) =>
      list.map((e) => e.querySelector('.att-length')?.textContent ?? null),
    );
  assert.deepEqual(await lengths(501), ['1:05', '0:03'], 'the records\' lengths, nothing fetched yet');
  assert.deepEqual(await lengths(502), [null, null, null], 'no length without one in the record; audio files show their own player alone');
  assert.deepEqual((await s.mediaLoads()).filter((l) => l.by === 'fetch'), []);
  // The length sits beside the voice player and under the circle, never over a control.
  const inside = await s.page.$eval('.bub[data-mid="501"] .att-roundbox', (box) => {
    const v = box.querySelector('video').getBoundingClientRect();
    const t = box.querySelector('.att-length').getBoundingClientRect();
    return t.top >= v.bottom;
  });
  assert.equal(inside, true);

  const players = '.bub[data-mid="501"] audio, .bub[data-mid="501"] video';
  await s.page.$$eval(players, (list) => list.forEach((e) => e.play().catch(() => {})));
  await s.page.waitForFunction(
    () => [...document.querySelectorAll('.bub[data-mid="501"] .att-length')].every((e) => e.textContent === '0:02'),
  );
  assert.deepEqual(await lengths(501), ['0:02', '0:02'], 'the medium\'s own once it is known');
  await s.close();
});

test('other kinds: "Вложение: " with the name, else the kind, else nothing', async () => {
  const s = await signedIn(
    opened([withAtts(1, [att(1, 'sticker', { filename: 'кот.tgs' }), att(2, 'sticker'), att(3, null)])]),
  );
  await waitForCalls(s, 'mark_read', 1);
  assert.deepEqual(await s.page.$$eval('.att-other', (l) => l.map((e) => e.textContent)), [
    'Вложение: кот.tgs',
    'Вложение: sticker',
    'Вложение: ',
  ]);
  assert.equal(await s.page.$eval('.att-other', (e) => getComputedStyle(e).borderStyle), 'dashed');
  await s.close();
});

test('no name from the server passes for another: bubbles, tiles, players and saved files hold no hidden format character; a blank name is "Файл"', async () => {
  // A document for each case of the names table, then the blank, the named kinds and the download.
  const table = HIDDEN_NAME_CASES.map(([what, name, kept], i) => ({ what, mid: 501 + i, name, kept }));
  const n = table.length;
  const s = await signedIn(
    {
      ...opened([
      ...table.map(({ name }, i) => withAtts(i + 1, [att(i + 1, 'document', { filename: name })])),
      withAtts(n + 1, [att(n + 1, 'document', { filename: '   ' })]),
      withAtts(n + 2, [att(n + 2, 'image', { filename: 'вид\u202egnp.exe', width: 40, height: 30 })]),
      withAtts(n + 3, [att(n + 3, 'image', { filename: '\u200b', width: 40, height: 30 })]),
      withAtts(n + 4, [att(n + 4, 'audio', { filename: '\u2067песня\u2069.wav' }), att(n + 5, 'audio', { filename: '\u200e' })]),
      withAtts(n + 5, [att(n + 6, 'sticker', { filename: 'кот\u202e.tgs' }), att(n + 7, 'sticker', { filename: ' \u2066 ' })]),
      withAtts(n + 6, [att(n + 8, 'document', { filename: 'счёт\u202efdp.exe' })]),
    ]),
      download_media: { bytes: [1, 2, 3] },
    },
    { media: Object.fromEntries([n + 2, n + 3].flatMap((id) => [[`media/11/${id}/mini`, PIXEL], [`media/11/${id}/full`, PIXEL]])) },
  );
  await waitForCalls(s, 'mark_read', 1);
  const last = 500 + n + 6;
  // The feed draws its newest messages first and the older ones a frame apart.
  await s.page.waitForFunction((count) => document.querySelectorAll('.att-doc').length === count, n + 2);
  const docName = (mid) => s.page.textContent(`.bub[data-mid="${mid}"] .att-doc__name`);
  for (const { what, mid, kept } of table) assert.equal(await docName(mid), kept || 'Файл', what);
  assert.equal(await docName(500 + n + 1), 'Файл', 'a blank name');
  assert.equal(await docName(last), 'счётfdp.exe');
  const picture = (mid) =>
    s.page.$eval(`.bub[data-mid="${mid}"] .att-img`, (b) => [b.getAttribute('aria-label'), b.querySelector('img').alt]);
  assert.deepEqual(await picture(500 + n + 2), ['Открыть фото: видgnp.exe', 'видgnp.exe']);
  assert.deepEqual(await picture(500 + n + 3), ['Открыть фото', 'Фото']);
  assert.deepEqual(await s.page.$$eval(`.bub[data-mid="${500 + n + 4}"] .att-audio`, (l) => l.map((a) => a.querySelector('.att-audio__name')?.textContent ?? null)), [
    'песня.wav',
    null,
  ]);
  assert.deepEqual(await s.page.$$eval(`.bub[data-mid="${500 + n + 5}"] .att-other`, (l) => l.map((e) => e.textContent)), [
    'Вложение: кот.tgs',
    'Вложение: sticker',
  ]);

  // Saved under the name shown; a blank one as "файл".
  const [named] = await Promise.all([s.page.waitForEvent('download'), s.page.click(`.bub[data-mid="${last}"] .att-doc__get`)]);
  assert.equal(named.suggestedFilename(), 'счётfdp.exe');
  const [blank] = await Promise.all([s.page.waitForEvent('download'), s.page.click(`.bub[data-mid="${500 + n + 1}"] .att-doc__get`)]);
  assert.equal(blank.suggestedFilename(), 'файл');
  // The picture's lightbox.
  await s.page.click(`.bub[data-mid="${500 + n + 2}"] .att-img`);
  assert.equal(await s.page.getAttribute('.lightbox__pic', 'alt'), 'видgnp.exe');
  await s.close();
});
