import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PROFILE, settled, useApp, waitForCalls } from '../support/app-fixture.js';
import { bubbles, feedState, menuOf, messagePush, openMenu, setDistance, tall } from '../support/chat-fixture.js';
import { AT_0905, msg, rowLocator, signedIn as signedInTo } from '../support/main-fixture.js';

const app = useApp();
const signedIn = (...args) => signedInTo(app, ...args);

const DAY = 86_400_000;
const reactions = (...list) => list.map(([emoji, count, mine]) => ({ emoji, count, mine }));
const image = (id, filename) => ({
  attachment_id: id,
  media_kind: 'image',
  mini_ref: `media/11/${id}/mini`,
  full_ref: `media/11/${id}/full`,
  blur_ref: null,
  blurhash: null,
  width: 80,
  height: 60,
  duration_ms: null,
  waveform: [],
  size_bytes: 1000,
  filename,
});

test('the feed: day separators, author runs, sides, quotes only with both fields, times, ticks by the peer\'s read mark', async () => {
  const now = Date.now();
  const messages = [
    { ...msg(1, 'other', 'в прошлом году'), timestamp_ms: AT_0905 - 400 * DAY },
    { ...msg(2, 'other', 'позавчера'), timestamp_ms: AT_0905 },
    { ...msg(3, 'other', 'без времени'), timestamp_ms: 0 },
    { ...msg(4, 'other', 'снова в тот же день'), timestamp_ms: AT_0905 + 60_000, reply_to: 502, reply_preview: 'позавчера' },
    { ...msg(5, 'other', 'ответ без превью'), timestamp_ms: AT_0905 + 120_000, reply_to: 502 },
    { ...msg(6, 'me', 'превью без ответа'), timestamp_ms: now, reply_preview: 'ничей' },
    { ...msg(7, 'me', 'моё второе'), timestamp_ms: now, reply_to: 506, reply_preview: 'превью без ответа' },
    { ...msg(8, 'other', 'и снова Вера'), timestamp_ms: now },
  ];
  const s = await signedIn({ open_chat: { value: messages } });
  await waitForCalls(s, 'mark_read', 1);
  await s.page.waitForSelector('.bub');

  const order = await s.page.evaluate(() =>
    [...document.querySelector('.chatview__feed').children].map((el) =>
      el.classList.contains('chatview__day') ? `— ${el.textContent} —` : `${el.dataset.mid}`,
    ),
  );
  assert.deepEqual(order, [
    '— 12 декабря 2023 г. —', '501',
    '— 15 января 2025 г. —', '502',
    '503',
    '— 15 января 2025 г. —', '504', '505',
    '— Сегодня —', '506', '507', '508',
  ]);

  const want = [
    // mid, side, author name shown, avatar shown, quote, time, ticks
    [501, 'left', true, true, null, '09:05', null],
    [502, 'left', true, true, null, '09:05', null],
    [503, 'left', true, true, null, null, null],
    [504, 'left', true, true, 'позавчера', '09:06', null],
    [505, 'left', false, false, null, '09:07', null],
    [506, 'right', false, false, null, 'now', 'Отправлено'],
    [507, 'right', false, false, 'превью без ответа', 'now', 'Отправлено'],
    [508, 'left', true, true, null, 'now', null],
  ];
  const nowTime = new Intl.DateTimeFormat('ru-RU', { hour: '2-digit', minute: '2-digit', hourCycle: 'h23', timeZone: 'Europe/Moscow' }).format(now);
  const got = await bubbles(s.page);
  assert.deepEqual(
    got.map((b) => [b.mid, b.side, b.author, b.avatar, b.quote, b.time, b.ticks]),
    want.map((w) => w.map((v) => (v === 'now' ? nowTime : v))),
  );
  for (const b of got) {
    assert.ok(b.width <= b.feedWidth * 0.8 + 0.5, `${b.mid} is at most 80 % of the feed: ${b.width} of ${b.feedWidth}`);
  }
  // Others' bubbles all start after the avatar column (2rem and the row's gap), shown or not.
  assert.deepEqual([...new Set(got.filter((b) => b.side === 'left').map((b) => Math.round(b.indent)))], [40]);
  assert.deepEqual([...new Set(got.filter((b) => b.side === 'right').map((b) => Math.round(b.indent)))], [0]);
  assert.equal(got.find((b) => b.mid === 505).sideHidden, true, 'a later message of a run keeps an invisible avatar column');
  assert.equal(await s.page.getAttribute('.bub[data-mid="501"]', 'role'), 'group');
  assert.equal(await s.page.getAttribute('.bub[data-mid="501"] .bub__avatar', 'aria-label'), 'Профиль: Вера Ким');

  // The read mark of another account turns the own messages up to it into "Прочитано".
  await s.emit('push', { ReadStateChanged: { container_tenant_id: 11, by_account_id: 999, up_to_seq: 6 } });
  await s.page.waitForSelector('.bub[data-mid="506"] [aria-label="Прочитано"]');
  assert.deepEqual((await bubbles(s.page)).filter((b) => b.side === 'right').map((b) => [b.mid, b.ticks]), [
    [506, 'Прочитано'],
    [507, 'Отправлено'],
  ]);

  // The avatar opens the author's card as the name does.
  await s.page.click('.bub[data-mid="508"] .bub__avatar');
  await s.page.waitForSelector('.peer');
  assert.equal(await s.page.textContent('.peer__name'), 'Вера Ким');
  assert.deepEqual(s.pageErrors, []);
  await s.close();
});

test('texts from the server stay text: previews, attachment names and reactions too', async () => {
  const evil = '<img src=x onerror="window.__pwned=1"><b>жирный</b>';
  const s = await signedIn({
    open_chat: {
      value: [
        { ...msg(1, 'other', `${evil}\n  вторая строка`), reply_to: 1, reply_preview: evil, reactions: reactions([evil, 2, false]),
          attachments: [{ ...image(1, evil), media_kind: evil }] },
      ],
    },
  });
  await s.page.waitForSelector('.bub__text');
  assert.equal(await s.page.textContent('.bub__text'), `${evil}\n  вторая строка`);
  assert.equal(await s.page.$eval('.bub__text', (e) => getComputedStyle(e).whiteSpace), 'pre-wrap');
  assert.equal(await s.page.textContent('.bub__preview'), evil);
  assert.equal(await s.page.textContent('.bub__atts'), `Вложение: ${evil}`);
  assert.equal(await s.page.getAttribute('.bub__chip', 'aria-label'), `Поставить реакцию ${evil}, всего 2`);
  assert.equal(await s.page.locator('.screen img, .screen b').count(), 0);
  assert.equal(await s.page.evaluate(() => window.__pwned), undefined);
  await s.close();
});

test('following the bottom at three distances; a reaction change close to the bottom is followed; the jump button', async () => {
  const loaded = Array.from({ length: 30 }, (_, i) => msg(10 + i, 'other', `сообщение ${i}`));
  loaded[29].reactions = reactions(['👍', 1, false]);
  const s = await signedIn({ open_chat: { value: loaded } });
  await waitForCalls(s, 'mark_read', 1);
  await s.page.waitForSelector('.bub[data-mid="539"]');
  assert.ok((await feedState(s.page)).distance < 1, 'a chat opens at its bottom');

  let seq = 100;
  const append = async (text) => {
    seq += 1;
    await s.emit('push', messagePush(11, msg(seq, 'other', text)));
    await s.page.waitForSelector(`.bub[data-mid="${500 + seq}"]`);
    return s.page.$eval(`.bub[data-mid="${500 + seq}"]`, (e) => e.getBoundingClientRect().height);
  };
  let likes = 1;
  const react = async () => {
    likes += 1;
    await s.emit('push', { ReactionChanged: { container_tenant_id: 11, message_id: 539, reactions: reactions(['👍', likes, true]) } });
    await s.page.waitForFunction((n) => document.querySelector('.bub[data-mid="539"] .bub__count')?.textContent === String(n), likes);
    return 0;
  };
  const GAP = await s.page.$eval('.chatview__feed', (e) => parseFloat(getComputedStyle(e).rowGap));
  const cases = [
    { what: 'at the bottom, a short message is followed', at: 0, change: () => append('коротко'), follows: true },
    { what: 'at the bottom, a tall message is followed as well', at: 0, change: () => append(tall(12)), follows: true, tall: true },
    { what: '120 px up: not followed, and no button', at: 120, change: () => append('коротко'), follows: false },
    { what: '300 px up: the button, and not followed', at: 300, change: () => append('коротко'), follows: false },
    { what: 'a reaction change 50 px up is followed', at: 50, change: react, follows: true },
    { what: 'a reaction change 120 px up is not', at: 120, change: react, follows: false },
  ];
  for (const { what, at, change, follows, tall: isTall = false } of cases) {
    const before = await setDistance(s.page, at);
    assert.ok(Math.abs(before.distance - at) < 1, `${what}: placed at ${before.distance}`);
    assert.equal(before.jump, at > 200, `${what}: the jump button before the change`);
    const added = await change();
    // The added item's height plus the feed's gap decides at the bottom: the fixture must sit on the
    // intended side of 80 px.
    if (at === 0) assert.equal(added + GAP < 80, !isTall, `${what}: ${added} px added`);
    const after = await feedState(s.page);
    if (follows) {
      assert.ok(after.distance < 1, `${what}: at the bottom, ${after.distance} px left`);
      assert.equal(after.jump, false, what);
    } else {
      assert.ok(Math.abs(after.scrollTop - before.scrollTop) < 1, `${what}: not moved, ${before.scrollTop} → ${after.scrollTop}`);
      // The button shows whenever the bottom is more than 200 px away, also after a change that was not followed.
      assert.equal(after.jump, after.distance > 200, `${what}: the jump button after the change (${after.distance} px)`);
    }
  }

  // The button: a circle at the corner of the feed, labelled; a click goes to the bottom and hides it.
  await setDistance(s.page, 600);
  const jump = s.page.locator('.chatview__jump');
  assert.equal(await jump.getAttribute('aria-label'), 'К новым сообщениям');
  assert.equal(await jump.getAttribute('title'), 'Вниз');
  assert.equal(await s.page.getAttribute('.chatview__jump svg', 'aria-label'), 'Вниз');
  await jump.click();
  await s.page.waitForSelector('.chatview__jump', { state: 'detached' });
  assert.ok((await feedState(s.page)).distance < 1);
  // Scrolling back within 200 px hides it too.
  await setDistance(s.page, 250);
  assert.equal((await feedState(s.page)).jump, true);
  await setDistance(s.page, 150);
  assert.equal((await feedState(s.page)).jump, false);
  await s.close();
});

test('coming back from the settings and opening another chat both end at the bottom, even after a go-to-message', async () => {
  const loaded = Array.from({ length: 40 }, (_, i) => msg(10 + i, 'other', `сообщение ${i}`));
  loaded[5].attachments = [image(3, 'старое.png')];
  const s = await signedIn({ open_chat: { value: loaded } });
  await waitForCalls(s, 'mark_read', 1);
  await s.page.waitForSelector('.bub[data-mid="549"]');
  // The older messages are drawn a frame apart above the newest, and the picture loads only once
  // it is scrolled to: it is clicked once all are drawn and it has loaded or failed, or a step drawn
  // or the picture's own size taken between Playwright's look at it and its click moves it away.
  await s.page.waitForFunction(() => document.querySelectorAll('.bub').length === 40);
  await s.page.locator('.bub[data-mid="515"] .att-img').scrollIntoViewIfNeeded();
  await s.page.waitForFunction(() => {
    const picture = document.querySelector('.bub[data-mid="515"] .att-img');
    return picture?.querySelector('.att-img__failed') || picture?.querySelector('.att-img__pic')?.complete;
  });
  await settled(s.page);
  // A go-to-message request to the top of the feed, handled by this view.
  await s.page.click('.bub[data-mid="515"] .att-img');
  await s.page.click('.lightbox button[aria-label="Перейти к сообщению"]');
  await s.page.waitForSelector('.bub[data-mid="515"].bub-flash');
  // Left while it still flashes.
  await s.page.click('.rail__btn[aria-label="Настройки"]');
  await s.page.click('.rail__btn[aria-label="Чаты"]');
  await s.page.waitForSelector('.bub[data-mid="549"]');
  assert.ok((await feedState(s.page)).distance < 1, 'back from the settings');
  assert.equal(await s.page.locator('.bub-flash').count(), 0, 'the earlier request is not taken up again');
  await rowLocator(s.page, 'Книжный клуб').click();
  await waitForCalls(s, 'mark_read', 2);
  await s.page.waitForSelector('.chatview[aria-label="Чат: Книжный клуб"] .bub');
  assert.ok((await feedState(s.page)).distance < 1, 'another chat');
  await s.close();
});

test('the header: the status line by chat kind and typing, the online mark, the panel toggle', async () => {
  const s = await signedIn();
  await waitForCalls(s, 'mark_read', 1);
  const head = () =>
    s.page.evaluate(() => {
      const h = document.querySelector('.chatview__head');
      return {
        view: document.querySelector('.chatview').getAttribute('aria-label'),
        label: h.getAttribute('aria-label'),
        expanded: h.getAttribute('aria-expanded'),
        title: h.querySelector('.chatview__title').textContent,
        status: h.querySelector('.chatview__status').textContent,
        typing: h.querySelector('.chatview__status').classList.contains('chatview__status--typing'),
        online: !!h.querySelector('.avatar__online'),
      };
    });
  const typing = (id, on) => ({ Typing: { container_tenant_id: id, by_account_id: 303, by_name: 'Вера Ким', typing: on } });
  const open = async (title) => {
    await rowLocator(s.page, title).click();
    await s.page.waitForSelector(`.chatview[aria-label="Чат: ${title}"]`);
  };

  const group = { view: 'Чат: Походный клуб', label: 'Информация: Походный клуб', expanded: 'false', title: 'Походный клуб', status: '', typing: false, online: false };
  assert.deepEqual(await head(), group);
  await s.emit('push', typing(11, true));
  await s.page.waitForSelector('.chatview__status--typing');
  assert.deepEqual(await head(), { ...group, status: 'Вера Ким печатает…', typing: true });

  await open('Борис Петров');
  const direct = { view: 'Чат: Борис Петров', label: 'Информация: Борис Петров', expanded: 'false', title: 'Борис Петров', status: 'в сети', typing: false, online: true };
  assert.deepEqual(await head(), direct);
  await s.emit('push', typing(12, true));
  await s.page.waitForSelector('.chatview__status--typing');
  assert.deepEqual(await head(), { ...direct, status: 'Вера Ким печатает…', typing: true });
  await s.emit('push', typing(12, false));
  await s.page.waitForSelector('.chatview__status--typing', { state: 'detached' });
  assert.deepEqual(await head(), direct);

  await open('Избранное');
  const notes = { view: 'Чат: Избранное', label: 'Информация: Избранное', expanded: 'false', title: 'Избранное', status: 'Избранное', typing: false, online: false };
  assert.deepEqual(await head(), notes);
  await s.emit('push', typing(15, true));
  assert.deepEqual(await head(), notes, 'the notes chat shows "Избранное" while a typing name is set');

  await s.page.click('.chatview__head');
  await s.page.waitForSelector('.info');
  assert.equal((await head()).expanded, 'true');
  await s.page.click('.chatview__head');
  await s.page.waitForSelector('.info', { state: 'detached' });
  assert.equal((await head()).expanded, 'false');
  await s.close();
});

test('the drop zone: only file drags, the depth counter, the first of three files goes to the composer', async () => {
  const s = await signedIn({ upload_media_chunked: { value: 91 } });
  await waitForCalls(s, 'mark_read', 1);
  await s.page.waitForSelector('.bub');
  // Drag events dispatched on elements of the view; each answers whether its default was prevented
  // and the drop effect it left.
  const drag = (type, target, what) =>
    s.page.evaluate(
      ([t, sel, w]) => {
        const dt = new DataTransfer();
        if (w === 'text') dt.setData('text/plain', 'перетащенный текст');
        else for (const name of w) dt.items.add(new File([name], name, { type: 'text/plain' }));
        // Outside a real drag the browser keeps "none"; what the page sets is recorded instead.
        let effect = 'none';
        Object.defineProperty(dt, 'dropEffect', { get: () => effect, set: (v) => (effect = v) });
        const event = new DragEvent(t, { dataTransfer: dt, bubbles: true, cancelable: true });
        document.querySelector(sel).dispatchEvent(event);
        return { prevented: event.defaultPrevented, effect };
      },
      [type, target, what],
    );
  const overlay = () => s.page.evaluate(() => document.querySelector('.chatview__drop')?.textContent.trim() ?? null);
  const files = ['первый.txt', 'второй.txt', 'третий.txt'];

  assert.deepEqual(await drag('dragenter', '.chatview__feed', 'text'), { prevented: false, effect: 'none' });
  assert.deepEqual(await drag('dragover', '.chatview__feed', 'text'), { prevented: false, effect: 'none' });
  assert.equal(await overlay(), null, 'dragged text shows nothing');
  assert.deepEqual(await drag('drop', '.chatview__feed', 'text'), { prevented: false, effect: 'none' });
  assert.equal(await s.page.locator('.composer__error').count(), 0);

  assert.equal((await drag('dragenter', '.chatview__feed', files)).prevented, true);
  assert.equal(await overlay(), 'Перетащите файл сюда');
  assert.deepEqual(await drag('dragover', '.bub__text', files), { prevented: true, effect: 'copy' });
  // Entering a child before leaving its parent: the overlay stays until the count is back at 0.
  await drag('dragenter', '.bub__text', files);
  await drag('dragleave', '.chatview__feed', files);
  assert.equal(await overlay(), 'Перетащите файл сюда');
  await drag('dragleave', '.bub__text', files);
  assert.equal(await overlay(), null);
  // Leaving more often than entering does not leave the count below 0: after one more leave, an
  // enter and a child's enter and leave still leave the overlay up.
  await drag('dragleave', '.chatview__feed', files);
  await drag('dragenter', '.chatview__feed', files);
  assert.equal(await overlay(), 'Перетащите файл сюда');
  await drag('dragenter', '.bub__text', files);
  await drag('dragleave', '.bub__text', files);
  assert.equal(await overlay(), 'Перетащите файл сюда');
  assert.equal(await s.page.$eval('.chatview__drop', (e) => getComputedStyle(e).pointerEvents), 'none');

  assert.equal((await drag('drop', '.bub__text', files)).prevented, true);
  assert.equal(await overlay(), null);
  // The first file goes up by its own type's kind (a text file is a document), under its name.
  await waitForCalls(s, 'upload_media_chunked', 1);
  const uploads = await s.calls('upload_media_chunked');
  assert.deepEqual(
    uploads.map((c) => [c.headers['x-media-kind'], c.bytes]),
    [['document', [...Buffer.from('первый.txt')]]],
  );
  await s.page.waitForFunction(() => document.querySelector('.composer__chipname')?.textContent === 'первый.txt');
  await drag('dragenter', '.chatview__feed', files);
  assert.equal(await overlay(), 'Перетащите файл сюда', 'the count starts again from 0 after a drop');
  await drag('dragleave', '.chatview__feed', files);
  assert.equal(await overlay(), null);
  await s.close();
});

test('a drop from a file manager as the desktop web view shows it: the zone for a URI list, the files from the shell\'s event where it fell', async () => {
  const s = await signedIn({
    upload_media_chunked: { value: 92 },
    read_dropped_file: [
      { bytes: [1, 2, 3, 4] },
      { error: 'не удалось прочитать файл б.pdf: Permission denied (os error 13)', status: 500 },
      { error: 'too_large: файл в.bin больше 256 МБ', status: 500 },
    ],
  });
  await waitForCalls(s, 'mark_read', 1);
  await s.page.waitForSelector('.bub');
  // The web view's drag of a file from outside: a URI list and a link, no file.
  const drag = (type) =>
    s.page.evaluate((t) => {
      const dt = new DataTransfer();
      dt.setData('text/uri-list', 'file:///home/anna/%D0%B0.pdf');
      dt.setData('text/html', '<a href="file:///home/anna/%D0%B0.pdf">file:///home/anna/%D0%B0.pdf</a>');
      const event = new DragEvent(t, { dataTransfer: dt, bubbles: true, cancelable: true });
      document.querySelector('.chatview__feed').dispatchEvent(event);
      return event.defaultPrevented;
    }, type);
  const overlay = () => s.page.evaluate(() => !!document.querySelector('.chatview__drop'));
  const centre = (sel) =>
    s.page.$eval(sel, (e) => {
      const r = e.getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    });
  assert.equal(await drag('dragenter'), true);
  assert.equal(await overlay(), true);
  // Its own drop brings no file: kept from the web view (no navigation), nothing taken.
  assert.equal(await drag('drop'), true);
  assert.equal(await overlay(), false);
  await drag('dragenter');
  // The shell's word of a drop on the chat list: not this view's, and the zone goes.
  const list = await centre('.chatlist');
  await s.emit('files-dropped', { drop: 7, ...list, files: [{ name: 'а.pdf', type: 'application/pdf', size: 4 }] });
  await settled(s.page);
  assert.equal(await overlay(), false);
  assert.equal((await s.calls('read_dropped_file')).length, 0);
  // On the feed: the first of two files is read and goes up under its name; the note counts the other.
  const feed = await centre('.chatview__feed');
  const files = [
    { name: 'а.pdf', type: 'application/pdf', size: 4 },
    { name: 'б.pdf', type: 'application/pdf', size: 9 },
  ];
  await s.emit('files-dropped', { drop: 8, ...feed, files });
  await waitForCalls(s, 'upload_media_chunked', 1);
  assert.deepEqual(await s.calls('read_dropped_file'), [{ drop: 8, index: 0 }]);
  const [upload] = await s.calls('upload_media_chunked');
  assert.deepEqual([upload.headers['x-media-kind'], upload.headers['x-filename'], upload.bytes], ['document', encodeURIComponent('а.pdf'), [1, 2, 3, 4]]);
  await s.page.waitForFunction(() => document.querySelector('.composer__chipname')?.textContent === 'а.pdf');
  // A file that cannot be read (a folder too): the composer's error line, as for a file that does not go up.
  const error = (text) => s.page.waitForFunction((t) => document.querySelector('.composer__error')?.textContent === t, text);
  await s.emit('files-dropped', { drop: 9, ...feed, files: [files[1]] });
  await error('Не удалось загрузить файл.');
  assert.deepEqual((await s.calls('read_dropped_file'))[1], { drop: 9, index: 0 });
  assert.equal(await s.page.locator('.composer__chip').count(), 0);
  // One larger than the shell reads.
  await s.emit('files-dropped', { drop: 10, ...feed, files: [{ name: 'в.bin', type: '', size: 268435457 }] });
  await error('Файл слишком большой.');
  assert.equal((await s.calls('upload_media_chunked')).length, 1);
  // A drop of nothing but a text: nothing is read.
  await s.emit('files-dropped', { drop: 11, ...feed, files: [] });
  await settled(s.page);
  assert.equal((await s.calls('read_dropped_file')).length, 3);
  await s.close();
});

test('the action menu: items, the picker always adds, chips toggle, reply, copy, delete', async () => {
  const messages = [
    { ...msg(1, 'other', 'с реакциями'), reactions: reactions(['🔥', 2, true], ['👍', 1, false]) },
    { ...msg(2, 'other', ''), attachments: [image(7, 'les.png')] },
    msg(3, 'me', 'моё'),
  ];
  const s = await signedIn({ open_chat: { value: messages }, react: { value: reactions(['🔥', 3, true]) }, delete_message: { value: 503 } });
  await waitForCalls(s, 'mark_read', 1);
  await s.page.waitForSelector('.bub[data-mid="503"]');
  await s.page.evaluate(() => {
    window.__copied = [];
    navigator.clipboard.writeText = (text) => {
      window.__copied.push(text);
      return Promise.resolve();
    };
  });

  // Chips: the emoji and the count, own ones pressed; a click sets or removes the user's reaction.
  const chips = await s.page.$$eval('.bub[data-mid="501"] .bub__chip', (list) =>
    list.map((c) => [c.textContent.replace(/\s+/g, ' ').trim(), c.getAttribute('aria-pressed'), c.getAttribute('aria-label'), c.classList.contains('bub__chip--mine')]),
  );
  assert.deepEqual(chips, [
    ['🔥 2', 'true', 'Снять реакцию 🔥, всего 2', true],
    ['👍 1', 'false', 'Поставить реакцию 👍, всего 1', false],
  ]);
  assert.equal(await s.page.getAttribute('.bub[data-mid="501"] .bub__reactions', 'aria-label'), 'Реакции');
  await s.page.click('.bub[data-mid="501"] .bub__chip:nth-child(2)');
  await waitForCalls(s, 'react', 1);
  await s.page.waitForFunction(() => document.querySelectorAll('.bub[data-mid="501"] .bub__chip').length === 1);
  await s.page.click('.bub[data-mid="501"] .bub__chip');
  await waitForCalls(s, 'react', 2);

  // Items: own messages add "Удалить".
  const items = async (mid) => {
    await openMenu(s.page, mid);
    return menuOf(s.page);
  };
  assert.deepEqual(await items(501), { label: 'Действия с сообщением', items: ['Реакция', 'Ответить', 'Копировать'], separators: 1 });
  assert.equal(await s.page.getAttribute('.bub[data-mid="501"] .bub__trigger', 'aria-expanded'), 'true');
  assert.equal(await s.page.getAttribute('.bub[data-mid="501"] .bub__trigger', 'aria-haspopup'), 'menu');

  // "Реакция" opens the six-emoji picker; the chosen one is added even though it is the user's own.
  const reaction = s.page.locator('.bub-menu__item:has-text("Реакция")');
  assert.equal(await reaction.getAttribute('aria-expanded'), 'false');
  await reaction.click();
  assert.equal(await reaction.getAttribute('aria-expanded'), 'true');
  const picker = await s.page.$$eval('.bub-menu__picker button', (list) => list.map((b) => [b.textContent, b.getAttribute('aria-label'), b.title]));
  const six = ['👍', '❤️', '😂', '😮', '😢', '🔥'];
  assert.deepEqual(picker, six.map((e) => [e, `Реакция ${e}`, e]));
  assert.equal(await s.page.getAttribute('.bub-menu__picker', 'aria-label'), 'Выбор реакции');
  await s.page.click('.bub-menu__emoji[title="🔥"]');
  await s.page.waitForSelector('.bub-menu', { state: 'detached' });
  await waitForCalls(s, 'react', 3);
  assert.deepEqual(await s.calls('react'), [
    { container_tenant_id: 11, message_id: 501, emoji: '👍', on: true },
    { container_tenant_id: 11, message_id: 501, emoji: '🔥', on: false },
    { container_tenant_id: 11, message_id: 501, emoji: '🔥', on: true },
  ]);

  // "Ответить" hands the message to the composer; its cancel drops it.
  await openMenu(s.page, 501);
  await s.page.click('.bub-menu__item:has-text("Ответить")');
  await s.page.waitForSelector('.composer__reply');
  assert.equal(await s.page.textContent('.composer__to'), 'Ответ на: Вера Ким');
  assert.equal(await s.page.textContent('.composer__quote'), 'с реакциями');
  assert.equal(await s.page.locator('.bub-menu').count(), 0);
  await s.page.click('.composer__cancel');
  await s.page.waitForSelector('.composer__reply', { state: 'detached' });

  // "Копировать": the text as it is, and the empty text for a message without one.
  await openMenu(s.page, 501);
  await s.page.click('.bub-menu__item:has-text("Копировать")');
  await openMenu(s.page, 502);
  await s.page.click('.bub-menu__item:has-text("Копировать")');
  await s.page.waitForFunction(() => window.__copied.length === 2);
  assert.deepEqual(await s.page.evaluate(() => window.__copied), ['с реакциями', '']);
  // A refused write is dropped without a trace.
  await s.page.evaluate(() => (navigator.clipboard.writeText = () => Promise.reject(new DOMException('запрещено', 'NotAllowedError'))));
  await openMenu(s.page, 501);
  await s.page.click('.bub-menu__item:has-text("Копировать")');

  // "Удалить", on an own message only, with no confirmation.
  assert.deepEqual(await items(503), { label: 'Действия с сообщением', items: ['Реакция', 'Ответить', 'Копировать', 'Удалить'], separators: 2 });
  await s.page.click('.bub-menu__item:has-text("Удалить")');
  await s.page.waitForSelector('.bub[data-mid="503"]', { state: 'detached' });
  assert.deepEqual(await s.calls('delete_message'), [{ container_tenant_id: 11, message_id: 503 }]);

  // A picture opens the lightbox, which loads the full image.
  await s.page.click('.bub[data-mid="502"] .att-img');
  await s.page.waitForSelector('.lightbox');
  await s.page.waitForFunction(() => window.__fakeShell.mediaLoads.some((l) => l.r === 'media/11/7/full'));
  assert.deepEqual(s.pageErrors, []);
  await s.close();
});

test('the action menu\'s place: above the trigger near the bottom, 4 px inside near the right edge, again on scroll', async () => {
  const loaded = [...Array.from({ length: 20 }, (_, i) => msg(10 + i, 'other', `сообщение ${i}`)), msg(40, 'other', 'длинное '.repeat(12))];
  const s = await signedIn({ open_chat: { value: loaded } });
  await s.page.setViewportSize({ width: 900, height: 600 });
  await waitForCalls(s, 'mark_read', 1);
  await s.page.waitForSelector('.bub[data-mid="540"]');
  await setDistance(s.page, 0);

  const { trigger, menu, w, h } = await openMenu(s.page, 540);
  assert.ok(trigger.bottom + 4 + menu.height > h - 4, `the fixture leaves no room below: ${JSON.stringify({ trigger, menu, h })}`);
  assert.ok(trigger.left + menu.width > w - 4, `the fixture's trigger is near the right edge: ${JSON.stringify({ trigger, menu, w })}`);
  assert.ok(Math.abs(menu.bottom - (trigger.top - 4)) < 0.5, `above the trigger: ${JSON.stringify({ trigger, menu })}`);
  assert.ok(Math.abs(menu.right - (w - 4)) < 0.5, `ends 4 px inside: ${JSON.stringify({ menu, w })}`);

  // Opening the picker does not move it; a scroll of the feed does, with the trigger.
  await s.page.click('.bub-menu__item:has-text("Реакция")');
  const grown = await s.page.$eval('.bub-menu', (e) => e.getBoundingClientRect().toJSON());
  assert.equal(grown.top, menu.top);
  // A scroll of 40 px moves the trigger down; the menu is placed again above it at its grown size.
  const moved = await s.page.evaluate(
    () =>
      new Promise((resolve) => {
        const feed = document.querySelector('.chatview__feed');
        feed.addEventListener('scroll', () => requestAnimationFrame(() => resolve({
          menu: document.querySelector('.bub-menu').getBoundingClientRect().toJSON(),
          trigger: document.querySelector('.bub[data-mid="540"] .bub__trigger').getBoundingClientRect().toJSON(),
        })), { once: true });
        feed.scrollTop -= 40;
      }),
  );
  assert.ok(Math.abs(moved.trigger.top - (trigger.top + 40)) < 1, `the trigger went down with the scroll: ${JSON.stringify(moved.trigger)}`);
  assert.ok(moved.menu.height > menu.height, 'the picker made the menu taller');
  assert.equal(moved.menu.width, menu.width, 'the picker wraps inside the menu\'s width');
  assert.ok(Math.abs(moved.menu.bottom - (moved.trigger.top - 4)) < 0.5, `placed again above the trigger: ${JSON.stringify(moved)}`);
  assert.ok(Math.abs(moved.menu.right - (w - 4)) < 0.5, JSON.stringify({ moved, menu, w }));
  await s.close();
});

test('the action menu closes by Escape without reaching the document, by a press outside, by another message\'s menu', async () => {
  const s = await signedIn();
  await waitForCalls(s, 'mark_read', 1);
  await s.page.waitForSelector('.bub[data-mid="507"]');
  await s.page.evaluate(() => {
    window.__keys = [];
    document.addEventListener('keydown', (e) => window.__keys.push(`document ${e.key}`));
    window.addEventListener('keydown', (e) => window.__keys.push(`window ${e.key}`));
  });
  const expanded = () => s.page.$$eval('.bub__trigger', (list) => list.map((t) => t.getAttribute('aria-expanded')));

  await openMenu(s.page, 505);
  await s.page.keyboard.press('Escape');
  await s.page.waitForSelector('.bub-menu', { state: 'detached' });
  assert.deepEqual(await s.page.evaluate(() => window.__keys), [], 'the key went no further');
  await s.page.keyboard.press('Escape');
  assert.deepEqual(await s.page.evaluate(() => window.__keys), ['document Escape', 'window Escape'], 'with no menu the key passes');

  // Presses inside the row, the trigger included, keep it open; the trigger does not toggle.
  await openMenu(s.page, 505);
  await s.page.click('.bub[data-mid="505"] .bub__text');
  assert.equal(await s.page.locator('.bub-menu').count(), 1, 'a press on the text');
  await s.page.click('.bub[data-mid="505"] .bub__trigger');
  assert.equal(await s.page.locator('.bub-menu').count(), 1, 'a press on the trigger');
  await s.page.click('.chatlist__title');
  await s.page.waitForSelector('.bub-menu', { state: 'detached' });
  assert.equal((await s.calls('open_chat')).length, 1, 'the press did nothing else');

  // A secondary click on the row opens it too, with the web view's own menu suppressed; one on
  // another message closes the first before the second opens.
  const suppressed = await s.page.evaluate(() =>
    !document.querySelector('.bub[data-mid="507"] .bub__text').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true })),
  );
  assert.equal(suppressed, true);
  await s.page.waitForSelector('.bub-menu');
  assert.deepEqual(await expanded(), ['false', 'false', 'true']);
  await s.page.click('.bub[data-mid="504"] .bub__text', { button: 'right' });
  await s.page.waitForFunction(() => document.querySelectorAll('.bub-menu').length === 1 && document.querySelector('.bub[data-mid="504"] .bub__trigger').getAttribute('aria-expanded') === 'true');
  assert.deepEqual(await expanded(), ['true', 'false', 'false']);
  assert.deepEqual((await menuOf(s.page)).items, ['Реакция', 'Ответить', 'Копировать', 'Удалить']);
  // A menu item closes it.
  await s.page.click('.bub-menu__item:has-text("Ответить")');
  await s.page.waitForSelector('.bub-menu', { state: 'detached' });
  assert.equal(await s.page.textContent('.composer__to'), `Ответ на: ${PROFILE.display_name}`);
  await s.close();
});

test('a feed at its bottom stays there while its content grows, on opening and after a new message; one scrolled up stays put', async () => {
  const loaded = Array.from({ length: 30 }, (_, i) => msg(10 + i, 'other', `сообщение ${i}`));
  const s = await signedIn({ open_chat: { value: loaded } });
  await waitForCalls(s, 'mark_read', 1);
  await s.page.waitForSelector('.bub[data-mid="539"]');
  // A picture or a player that arrives after the bubble was drawn: the bubble grows.
  const grow = (mid, px) =>
    s.page.$eval(`.bub[data-mid="${mid}"]`, (e, add) => {
      e.style.minHeight = `${e.getBoundingClientRect().height + add}px`;
    }, px);
  assert.ok((await feedState(s.page)).distance < 1, 'opened at the bottom');
  await grow(539, 300);
  assert.ok((await feedState(s.page)).distance < 1, 'still at the bottom once the last bubble grew');

  await s.emit('push', messagePush(11, msg(60, 'other', 'коротко')));
  await s.page.waitForSelector('.bub[data-mid="560"]');
  assert.ok((await feedState(s.page)).distance < 1, 'a short message is followed');
  await grow(560, 250);
  const grown = await feedState(s.page);
  assert.ok(grown.distance < 1, `the new message grew: ${grown.distance} px below`);
  assert.equal(grown.jump, false);

  // Scrolled up by the user: growth below moves nothing, and the button shows once the bottom is far.
  const before = await setDistance(s.page, 150);
  assert.equal(before.jump, false);
  await grow(560, 100);
  const after = await feedState(s.page);
  assert.ok(Math.abs(after.scrollTop - before.scrollTop) < 1, `moved from ${before.scrollTop} to ${after.scrollTop}`);
  assert.ok(after.distance > 200, `${after.distance} px below`);
  assert.equal(after.jump, true, 'the jump button for a bottom 250 px away');
  await s.close();
});

test('a feed at its bottom stays there through a settling of a pixel or two and a growth its scroll event came after; the user\'s wheel or a line\'s scroll leaves it', async () => {
  const loaded = Array.from({ length: 30 }, (_, i) => msg(10 + i, 'other', `сообщение ${i}`));
  const s = await signedIn({ open_chat: { value: loaded } });
  await waitForCalls(s, 'mark_read', 1);
  await s.page.waitForSelector('.bub[data-mid="539"]');
  assert.ok((await feedState(s.page)).distance < 1, 'opened at the bottom');
  for (const px of [1, 2, 4]) {
    const settled = await setDistance(s.page, px);
    assert.ok(settled.distance < 1, `back at the bottom after ${px} px: ${settled.distance} px below`);
  }
  // The last bubble grows; the page follows it to the bottom, and the bubble grows again before the
  // scroll event of that follow is dispatched, as a picture's last rows on a busy machine: the
  // event finds the feed where the page put it, so the second growth is followed too.
  await s.page.$eval(
    '.bub[data-mid="539"]',
    (e) =>
      new Promise((done) => {
        const grow = (px) => (e.style.minHeight = `${e.getBoundingClientRect().height + px}px`);
        let told = 0;
        // Made after the feed's own observer, so told after it: the second time, the page has
        // just put the feed at its new bottom.
        const sizes = new ResizeObserver(() => {
          told += 1;
          if (told === 1) grow(100);
          if (told < 2) return;
          grow(200);
          sizes.disconnect();
          done();
        });
        sizes.observe(e);
      }),
  );
  const grown = await feedState(s.page);
  assert.ok(grown.distance < 1, `still at the bottom after the growth: ${grown.distance} px below`);
  // The user's own wheel, by a few pixels only, leaves it there.
  const feedBox = await s.page.locator('.chatview__feed').boundingBox();
  await s.page.mouse.move(feedBox.x + feedBox.width / 2, feedBox.y + feedBox.height / 2);
  await s.page.mouse.wheel(0, -3);
  await s.page.waitForFunction(() => {
    const f = document.querySelector('.chatview__feed');
    return f.scrollHeight - f.scrollTop - f.clientHeight >= 1;
  });
  const wheeled = await feedState(s.page);
  assert.ok(wheeled.distance >= 1 && wheeled.distance <= 4, `the wheel's few pixels stay: ${wheeled.distance} px below`);

  const scrolled = await setDistance(s.page, 40);
  await s.page.$eval('.bub[data-mid="539"]', (e) => (e.style.minHeight = `${e.getBoundingClientRect().height + 100}px`));
  const after = await feedState(s.page);
  assert.ok(Math.abs(after.scrollTop - scrolled.scrollTop) < 1, `moved from ${scrolled.scrollTop} to ${after.scrollTop}`);
  assert.ok(after.distance > 100, `${after.distance} px below`);
  await s.close();
});

test('"Ответить" leaves the focus in the composer, ready for the answer', async () => {
  const s = await signedIn();
  await waitForCalls(s, 'mark_read', 1);
  await s.page.waitForSelector('.bub[data-mid="505"]');
  await openMenu(s.page, 505);
  await s.page.click('.bub-menu__item:has-text("Ответить")');
  await s.page.waitForSelector('.composer__reply');
  await s.page.waitForFunction(() => document.activeElement?.classList.contains('composer__field'));
  await s.page.keyboard.type('да');
  assert.equal(await s.page.inputValue('.composer__field'), 'да');
  await s.close();
});

test('the user\'s own message ends at the bottom however tall, also sent from further up; the feed keeps its bottom while the composer grows', async () => {
  const loaded = Array.from({ length: 30 }, (_, i) => msg(10 + i, 'other', `сообщение ${i}`));
  const long = 'Длинное сообщение. '.repeat(60).slice(0, 1000);
  const s = await signedIn({
    open_chat: { value: loaded },
    send_message: [
      { value: { container_tenant_id: 11, message_id: 990, seq: 90 } },
      { value: { container_tenant_id: 11, message_id: 991, seq: 91 } },
    ],
  });
  await waitForCalls(s, 'mark_read', 1);
  await s.page.waitForSelector('.bub[data-mid="539"]');
  assert.ok((await feedState(s.page)).distance < 1);
  await s.page.click('.composer__field');
  for (const line of ['строка один', 'строка два', 'строка три']) {
    if (line !== 'строка один') await s.page.keyboard.press('Shift+Enter');
    await s.page.keyboard.type(line);
  }
  const typed = await feedState(s.page);
  assert.ok(typed.distance < 1, `the composer grew by two lines: ${typed.distance} px of the feed hidden`);
  // Keys typed quickly grow it again before the scroll event of the view's last scroll to the
  // bottom comes (a frame later): that event finds the bottom further away, with the view put.
  await s.page.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const area = document.querySelector('.composer__field');
        const feedEl = document.querySelector('.chatview__feed');
        // Called after the view's own observer, which scrolls the feed to the bottom when it shrinks:
        // grown once at the first call, once more at the next, done at the third.
        let calls = 0;
        const watch = new ResizeObserver(() => {
          calls += 1;
          if (calls < 3) area.style.height = `${area.offsetHeight + 24}px`;
          else watch.disconnect() || resolve();
        });
        watch.observe(feedEl);
        setTimeout(() => reject(new Error(`the feed changed size ${calls} times`)), 10000);
      }),
  );
  const grown = await feedState(s.page);
  assert.ok(grown.distance < 1, `the composer grew twice within a frame: ${grown.distance} px of the feed hidden`);
  await s.page.keyboard.press('Enter');
  await s.page.waitForSelector('.bub[data-mid="990"]');
  const sent = await feedState(s.page);
  assert.ok(sent.distance < 1 && !sent.jump, `three lines sent: ${JSON.stringify(sent)}`);

  await setDistance(s.page, 300);
  await s.page.fill('.composer__field', long);
  await s.page.keyboard.press('Enter');
  await s.page.waitForSelector('.bub[data-mid="991"]');
  const after = await feedState(s.page);
  assert.ok(after.distance < 1 && !after.jump, `1,000 characters sent from 300 px up: ${JSON.stringify(after)}`);
  // Others' messages follow as before: a tall one at the bottom, none from further up.
  await s.emit('push', messagePush(11, msg(92, 'other', tall(6))));
  await s.page.waitForSelector('.bub[data-mid="592"]');
  assert.ok((await feedState(s.page)).distance < 1);
  await s.close();
});
