import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PROFILE, settled, useApp, waitForCalls } from '../support/app-fixture.js';
import { messagePush, openMenu } from '../support/chat-fixture.js';
import { CHATS, MESSAGES, appendedPush, feed, pauseClock, rows, signedIn as signedInTo } from '../support/main-fixture.js';
import { EMOJI } from '../../src/main/composer.js';

// The harness build: the program's own page, and beside it the main screen mounted alone, for a
// composer that starts with an uploaded attachment from the page-wide store.
const app = useApp({ mode: 'harness' });
const signedIn = (...args) => signedInTo(app, ...args);

const FIELD = '.composer__field';
const SEND = '.composer__send';
const sentAnswer = (id, messageId, seq) => ({ value: { container_tenant_id: id, message_id: messageId, seq } });
const field = (page) => page.$eval(FIELD, (e) => e.value);
// The field lets a sent text go once the send's answer is in, which comes after the call.
const emptied = (page) => page.waitForFunction((css) => document.querySelector(css).value === '', FIELD);
const rowOf = async (page, title) => (await rows(page)).find((r) => r.title === title);

/** The main screen alone with chat 11 open and `pending` in the store of uploaded attachments. */
async function screenWith(pending, answers = {}) {
  const s = await app.open({
    path: '/test/harness/harness.html',
    answers: { list_chats: { value: CHATS }, open_chat: { value: MESSAGES }, ...answers },
  });
  await s.page.waitForFunction(() => typeof window.mountScreen === 'function');
  await s.page.evaluate(([profile, p]) => window.mountScreen({ profile, pending: p }), [PROFILE, pending]);
  await waitForCalls(s, 'mark_read', 1);
  await s.page.waitForSelector('.bub');
  return s;
}

const PICTURE = {
  attachment_id: 0,
  media_kind: 'image',
  mini_ref: 'media/11/77/mini',
  full_ref: 'media/11/77/full',
  blur_ref: null,
  blurhash: 'v1:4x3:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA',
  width: 800,
  height: 600,
  duration_ms: null,
  waveform: [],
  size_bytes: 12000,
  filename: 'vid.webp',
};

test('Enter sends the trimmed text and Shift+Enter breaks the line; a blank text sends nothing and stays as it is', async () => {
  const s = await signedIn({ send_message: [sentAnswer(11, 908, 8), sentAnswer(11, 909, 9)] });
  await waitForCalls(s, 'mark_read', 1);
  await s.page.waitForSelector('.bub');
  assert.deepEqual(
    await s.page.$eval(FIELD, (e) => [e.getAttribute('aria-label'), e.placeholder, e.rows]),
    ['Текст сообщения', 'Написать сообщение…', 1],
  );
  assert.deepEqual(await s.page.$eval(SEND, (e) => [e.getAttribute('aria-label'), e.title, e.disabled]), ['Отправить', 'Отправить', true]);

  await s.page.click(FIELD);
  await s.page.keyboard.type('   ');
  assert.equal(await s.page.$eval(SEND, (e) => e.disabled), true, 'only spaces: the button stays disabled');
  await s.page.keyboard.press('Enter');
  assert.equal(await field(s.page), '   ', 'Enter on a blank text sends nothing and breaks no line');

  await s.page.keyboard.type('слово  ');
  assert.equal(await s.page.$eval(SEND, (e) => e.disabled), false);
  await s.page.keyboard.press('Enter');
  await waitForCalls(s, 'send_message', 1);
  assert.deepEqual(await s.calls('send_message'), [{ container_tenant_id: 11, text: 'слово', reply_to: null }]);
  await emptied(s.page);
  await s.page.waitForFunction(() => document.activeElement?.classList.contains('composer__field'));
  await s.page.waitForFunction(() => [...document.querySelectorAll('.bub__text')].some((e) => e.textContent === 'слово'));
  assert.deepEqual(await feed(s.page), [...MESSAGES.map((m) => m.text), 'слово'], 'the echo shows the word alone');
  assert.equal((await rowOf(s.page, 'Походный клуб')).snippet, 'слово');
  assert.equal(await s.page.$eval('.bub[data-mid="908"] .bub__ticks [aria-label]', (e) => e.getAttribute('aria-label')), 'Отправлено');

  // Shift+Enter is a line break; Enter with another modifier still sends (and breaks nothing).
  await s.page.keyboard.type('первая');
  await s.page.keyboard.press('Shift+Enter');
  await s.page.keyboard.type('вторая');
  assert.equal(await field(s.page), 'первая\nвторая');
  assert.equal((await s.calls('send_message')).length, 1);
  await s.page.keyboard.press('Control+Enter');
  await waitForCalls(s, 'send_message', 2);
  assert.equal((await s.calls('send_message'))[1].text, 'первая\nвторая');
  await emptied(s.page);

  // The Enter that ends an input method's composition is the input method's: nothing is sent and
  // the key keeps its default.
  await s.page.keyboard.type('かな');
  const prevented = await s.page.$eval(FIELD, (e) => {
    const event = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true, isComposing: true });
    e.dispatchEvent(event);
    return event.defaultPrevented;
  });
  assert.equal(prevented, false);
  assert.equal(await field(s.page), 'かな');
  assert.equal((await s.calls('send_message')).length, 2);
  await s.close();
});

test('the text area grows to six lines, then scrolls, and is back to one row after a send', async () => {
  const s = await signedIn({ send_message: sentAnswer(11, 908, 8) });
  await waitForCalls(s, 'mark_read', 1);
  const box = () =>
    s.page.$eval(FIELD, (e) => {
      const cs = getComputedStyle(e);
      const px = (v) => parseFloat(v);
      return {
        height: e.getBoundingClientRect().height,
        written: e.style.height,
        overflow: e.style.overflowY,
        line: px(cs.lineHeight),
        extra: px(cs.paddingTop) + px(cs.paddingBottom) + px(cs.borderTopWidth) + px(cs.borderBottomWidth),
        min: px(cs.minHeight),
        max: cs.maxHeight,
      };
    });
  await s.page.click(FIELD);
  await s.page.keyboard.type('x');
  const one = await box();
  assert.equal(one.height, one.min, 'one row is the touch target');
  assert.equal(one.max, `${12 * 16}px`);
  assert.match(one.written, /rem$/);
  const heights = [];
  for (let line = 2; line <= 8; line += 1) {
    await s.page.keyboard.press('Shift+Enter');
    await s.page.keyboard.type('x');
    heights.push(await box());
  }
  const six = heights[4];
  assert.ok(Math.abs(six.height - (6 * six.line + six.extra)) < 0.5, `six lines fully shown: ${JSON.stringify(six)}`);
  assert.equal(six.overflow, 'hidden');
  assert.ok(heights[3].height < six.height, 'it grew up to the sixth line');
  assert.equal(heights[6].height, six.height, 'and no further');
  assert.equal(heights[6].overflow, 'auto');
  await s.page.keyboard.press('Enter');
  await waitForCalls(s, 'send_message', 1);
  await s.page.waitForFunction(() => document.querySelector('.composer__field').style.overflowY === 'hidden');
  const after = await box();
  assert.equal(after.height, after.min);
  await s.close();
});

test('the typing notice under a stopped clock: one start, renewed for 2 s, stops on empty text, blur, send and teardown', async () => {
  const s = await signedIn({ send_message: sentAnswer(11, 908, 8) }, { clock: true });
  await waitForCalls(s, 'mark_read', 1);
  await pauseClock(s.page);
  const typing = () => s.calls('typing');
  const on = (flag, id = 11) => ({ container_tenant_id: id, typing: flag });

  await s.page.click(FIELD);
  await s.page.keyboard.type('п');
  await waitForCalls(s, 'typing', 1);
  await s.page.clock.runFor(1500);
  await s.page.keyboard.type('р');
  await s.page.clock.runFor(1999);
  assert.deepEqual(await typing(), [on(true)], 'one start; the second key renewed the 2 s');
  await s.page.clock.runFor(1);
  await waitForCalls(s, 'typing', 2);
  assert.deepEqual(await typing(), [on(true), on(false)], 'the stop 2 s after the last key');

  await s.page.keyboard.type('и');
  await s.page.keyboard.press('Control+A');
  await s.page.keyboard.press('Backspace');
  await waitForCalls(s, 'typing', 4);
  assert.deepEqual((await typing()).slice(2), [on(true), on(false)], 'an emptied text stops at once');

  await s.page.keyboard.type('в');
  await s.page.$eval(FIELD, (e) => e.blur());
  await waitForCalls(s, 'typing', 6);
  assert.deepEqual((await typing()).slice(4), [on(true), on(false)], 'losing the focus stops');

  await s.page.click(FIELD);
  await s.page.keyboard.type('ет');
  await s.page.keyboard.press('Enter');
  await waitForCalls(s, 'send_message', 1);
  const order = (await s.allCalls()).filter((p) => p === 'typing' || p === 'send_message').slice(-3);
  assert.deepEqual(order, ['typing', 'typing', 'send_message'], 'the stop goes before the message');
  assert.deepEqual((await typing()).slice(6), [on(true), on(false)]);
  // The field takes keys again once the send has ended (until then it is read-only).
  await s.page.waitForFunction(() => {
    const f = document.querySelector('.composer__field');
    return f.value === '' && !f.readOnly;
  });

  // Another chat opened while the notice is up (the field keeps the focus): the composer that
  // goes away stops its notice, addressed to its own chat, not to the one now open.
  await s.page.keyboard.type('ещё');
  await waitForCalls(s, 'typing', 9);
  await s.page.evaluate(() =>
    [...document.querySelectorAll('.row')].find((r) => r.querySelector('.row__title').textContent === 'Борис Петров').click(),
  );
  await s.page.waitForSelector('.chatview[aria-label="Чат: Борис Петров"]');
  await waitForCalls(s, 'typing', 10);
  await s.page.clock.runFor(5000);
  assert.deepEqual((await typing()).slice(8), [on(true), on(false)], 'the stop for chat 11 and nothing for chat 12');
  await s.close();
});

test('the emoji picker: 40 emoji in 8 columns, the focus kept inside; an emoji at the caret of the focused field, else at the end', async () => {
  const s = await signedIn({}, { clock: true });
  await waitForCalls(s, 'mark_read', 1);
  await pauseClock(s.page);
  const trigger = '.emoji__trigger';
  assert.deepEqual(
    await s.page.$eval(trigger, (e) => [e.getAttribute('aria-label'), e.title, e.getAttribute('aria-haspopup'), e.getAttribute('aria-expanded')]),
    ['Эмодзи', 'Эмодзи', 'dialog', 'false'],
  );

  await s.page.click(FIELD);
  await s.page.keyboard.type('привет мир');
  await s.page.$eval(FIELD, (e) => e.setSelectionRange(7, 10));
  await s.page.click(trigger);
  await s.page.waitForFunction(() => document.activeElement?.classList.contains('emoji__item'));
  const grid = await s.page.evaluate(() => {
    const panel = document.querySelector('.k-popover__panel');
    const g = panel.querySelector('.emoji__grid');
    return {
      dialog: [panel.getAttribute('role'), panel.getAttribute('aria-label')],
      label: g.getAttribute('aria-label'),
      columns: getComputedStyle(g).gridTemplateColumns.split(' ').length,
      width: g.getBoundingClientRect().width,
      maxHeight: getComputedStyle(g).maxHeight,
      overflow: getComputedStyle(g).overflowY,
      emoji: [...g.querySelectorAll('button')].map((b) => [b.textContent, b.title]),
      expanded: document.querySelector('.emoji__trigger').getAttribute('aria-expanded'),
    };
  });
  assert.deepEqual(grid, {
    dialog: ['dialog', 'Выбор эмодзи'],
    label: 'Эмодзи',
    columns: 8,
    width: 18 * 16,
    maxHeight: `${14 * 16}px`,
    overflow: 'auto',
    emoji: EMOJI.map((e) => [e, e]),
    expanded: 'true',
  });
  // Tab from the last emoji comes back to the first; Shift+Tab from the first goes to the last.
  await s.page.focus('.emoji__item:last-child');
  await s.page.keyboard.press('Tab');
  assert.equal(await s.page.evaluate(() => document.activeElement.textContent), EMOJI[0]);
  await s.page.keyboard.press('Shift+Tab');
  assert.equal(await s.page.evaluate(() => document.activeElement.textContent), EMOJI[39]);

  await s.page.click('.emoji__item[title="😀"]');
  await s.page.waitForSelector('.k-popover__panel', { state: 'detached' });
  await s.page.waitForFunction(() => document.activeElement?.classList.contains('composer__field'));
  assert.deepEqual(await s.page.$eval(FIELD, (e) => [e.value, e.selectionStart, e.selectionEnd]), ['привет 😀', 9, 9]);

  // With the focus elsewhere the emoji goes at the end, wherever the caret was left.
  await s.page.$eval(FIELD, (e) => e.setSelectionRange(0, 0));
  await s.page.click('.chatview__feed', { position: { x: 60, y: 6 } });
  await s.page.click(trigger);
  await s.page.click('.emoji__item[title="❤️"]');
  assert.equal(await field(s.page), 'привет 😀❤️');
  assert.notEqual(await s.page.evaluate(() => document.activeElement?.className ?? ''), 'composer__field');
  // Typing raised the notice, the press on the picker took the focus and lowered it, each pick
  // raised it again, and leaving the field lowered it.
  await waitForCalls(s, 'typing', 5);
  assert.deepEqual((await s.calls('typing')).map((c) => c.typing), [true, false, true, false, true]);
  await s.close();
});

test('while a send is in flight its text stays, marked and read-only; the push of the own message ends it before the answer; either order shows it once', async () => {
  const s = await signedIn({ send_message: { hold: true } });
  await waitForCalls(s, 'mark_read', 1);
  await s.page.waitForSelector('.bub');
  const mine = (seq, text) => messagePush(11, { ...MESSAGES[0], message_id: 900 + seq, seq, text, timestamp_ms: Date.now() });
  const disabled = () =>
    s.page.evaluate(() => ['.composer__send', '.emoji__trigger', '.composer__attach'].map((q) => document.querySelector(q).disabled));
  const status = () => s.page.evaluate(() => document.querySelector('.composer__status')?.textContent ?? null);

  // The push first, then the answer.
  await s.page.click(FIELD);
  await s.page.keyboard.type('раз');
  await s.page.keyboard.press('Enter');
  await waitForCalls(s, 'send_message', 1);
  await s.page.keyboard.type('следующее');
  assert.deepEqual(await disabled(), [true, true, true]);
  assert.equal(await field(s.page), 'раз', 'the text waits in the field, unchanged, for its answer');
  assert.equal(await status(), 'Отправляется…');
  assert.equal(await s.page.$eval(FIELD, (e) => e.readOnly), true);
  await s.page.keyboard.press('Enter');
  assert.equal((await s.calls('send_message')).length, 1, 'no second send while the first runs');
  await s.emit('push', mine(8, 'раз'));
  await s.page.waitForFunction(() => document.querySelector('.composer__field').value === '');
  assert.equal(await status(), null);
  assert.equal(await s.page.$eval(FIELD, (e) => e.readOnly), false);
  assert.deepEqual(await feed(s.page), [...MESSAGES.map((m) => m.text), 'раз']);
  await s.release('send_message', sentAnswer(11, 908, 8));
  await s.page.keyboard.type('следующее');
  await s.page.waitForFunction(() => !document.querySelector('.composer__send').disabled);
  assert.deepEqual(await disabled(), [false, false, false]);
  assert.equal(await field(s.page), 'следующее', 'the late answer leaves the next text alone');
  assert.deepEqual(await feed(s.page), [...MESSAGES.map((m) => m.text), 'раз']);

  // The answer first, then the push.
  await s.page.$eval(FIELD, (e) => {
    e.value = '';
    e.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await s.page.keyboard.type('два');
  await s.page.keyboard.press('Enter');
  await waitForCalls(s, 'send_message', 2);
  assert.equal(await field(s.page), 'два');
  await s.release('send_message', sentAnswer(11, 909, 9));
  await s.page.waitForFunction(() => [...document.querySelectorAll('.bub__text')].some((e) => e.textContent === 'два'));
  await s.page.waitForFunction(() => document.querySelector('.composer__field').value === '');
  await s.emit('push', mine(9, 'два'));
  await s.page.waitForFunction(() => document.querySelector('.bub[data-mid="909"]'));
  assert.deepEqual(await feed(s.page), [...MESSAGES.map((m) => m.text), 'раз', 'два']);
  await s.close();
});

test('an answer that arrives after another chat was opened changes that chat\'s row and adds nothing to the chat now open', async () => {
  const s = await signedIn({ send_message: { hold: true } });
  await waitForCalls(s, 'mark_read', 1);
  await s.page.waitForSelector('.bub');
  await s.page.click(FIELD);
  await s.page.keyboard.type('поздний ответ');
  await s.page.keyboard.press('Enter');
  await waitForCalls(s, 'send_message', 1);
  await s.page.click('.row:has-text("Книжный клуб")');
  await s.page.waitForSelector('.chatview[aria-label="Чат: Книжный клуб"]');
  await waitForCalls(s, 'open_chat', 2);
  await s.release('send_message', sentAnswer(11, 908, 8));
  await s.page.waitForFunction(() =>
    [...document.querySelectorAll('.row')].some((r) => r.querySelector('.row__snippet').textContent === 'поздний ответ'),
  );
  assert.deepEqual(await feed(s.page), MESSAGES.map((m) => m.text), 'nothing appended to the chat opened since');
  assert.equal((await rowOf(s.page, 'Походный клуб')).snippet, 'поздний ответ');
  assert.equal((await rowOf(s.page, 'Книжный клуб')).snippet, 'последнее в Книжный клуб');
  await s.close();
});

test('a send still running when its chat is left and opened again: the new composer marks its text and lets it go once it arrives', async () => {
  const s = await signedIn({ send_message: { hold: true } });
  await waitForCalls(s, 'mark_read', 1);
  await s.page.click(FIELD);
  await s.page.keyboard.type('в пути');
  await s.page.keyboard.press('Enter');
  await waitForCalls(s, 'send_message', 1);
  await s.page.click('.row:has-text("Книжный клуб")');
  await s.page.waitForSelector('.chatview[aria-label="Чат: Книжный клуб"]');
  await s.page.click('.row:has-text("Походный клуб")');
  await s.page.waitForSelector('.chatview[aria-label="Чат: Походный клуб"] .bub');
  assert.equal(await field(s.page), 'в пути');
  assert.equal(await s.page.textContent('.composer__status'), 'Отправляется…');
  await s.release('send_message', sentAnswer(11, 908, 8));
  await s.page.waitForSelector('.bub[data-mid="908"]');
  await s.page.waitForFunction(() => document.querySelector('.composer__field').value === '');
  assert.equal(await s.page.locator('.composer__status').count(), 0);
  // Nothing of it is left to be sent again by the next Enter.
  await s.page.click('.row:has-text("Книжный клуб")');
  await s.page.click('.row:has-text("Походный клуб")');
  await s.page.waitForSelector('.chatview[aria-label="Чат: Походный клуб"] .bub');
  assert.equal(await field(s.page), '');
  await s.close();
});

test('a typed text is kept per chat and account: across a switch of chats, a lost connection and "Войти заново"; a sent one is forgotten', async () => {
  const OTHER = { ...PROFILE, account_id: 102, tenant_id: 203, display_name: 'Борис Тестов' };
  const s = await signedIn({
    send_message: [
      { error: 'KNET_DISCONNECTED: соединение закрыто (запрос не отправлен)' },
      { hold: true },
      sentAnswer(13, 909, 9),
    ],
    connect_and_login: [{ value: PROFILE }, { value: PROFILE }, { value: PROFILE }, { value: OTHER }],
    logout: { value: null },
  });
  const open = async (title) => {
    await s.page.click(`.row:has-text("${title}")`);
    await s.page.waitForSelector(`.chatview[aria-label="Чат: ${title}"]`);
  };
  const loginAgain = async (opensChats) => {
    await s.page.waitForSelector('form.card');
    await s.page.click('button[type="submit"]');
    await waitForCalls(s, 'open_chat', opensChats);
    await s.page.waitForSelector('.chatview[aria-label="Чат: Походный клуб"]');
  };
  await waitForCalls(s, 'mark_read', 1);
  await s.page.click(FIELD);
  await s.page.keyboard.type('черновик до разрыва');
  await open('Книжный клуб');
  assert.equal(await field(s.page), '', 'another chat has its own composer');
  await s.page.click(FIELD);
  await s.page.keyboard.type('второй черновик');
  await open('Походный клуб');
  assert.equal(await field(s.page), 'черновик до разрыва', 'back in the chat, its text is there');

  // The send finds the connection lost: the banner, the text given back; a new login finds it.
  await s.page.click(FIELD);
  await s.page.keyboard.press('Enter');
  await s.page.waitForSelector('.banner:has-text("Соединение с сервером потеряно")');
  assert.equal(await field(s.page), 'черновик до разрыва');
  await s.page.click('.banner button:has-text("Войти заново")');
  await loginAgain(4);
  assert.equal(await field(s.page), 'черновик до разрыва', 'the draft after "Войти заново"');
  await open('Книжный клуб');
  assert.equal(await field(s.page), 'второй черновик');

  // A send still running when the screen goes keeps its text for the chat it was typed in.
  await s.page.click(FIELD);
  await s.page.keyboard.press('Enter');
  await waitForCalls(s, 'send_message', 2);
  await s.page.click('.rail__btn[aria-label="Выйти"]');
  await s.page.waitForSelector('form.card');
  await s.release('send_message', { error: 'KNET_DISCONNECTED: соединение закрыто (ответ не придёт)' });
  await loginAgain(6);
  await open('Книжный клуб');
  assert.equal(await field(s.page), 'второй черновик');

  // Sent, it is gone from the chat; another account never sees this one's texts.
  await s.page.click(FIELD);
  await s.page.keyboard.press('Enter');
  await waitForCalls(s, 'send_message', 3);
  await s.page.waitForFunction(() => document.querySelector('.composer__field').value === '');
  await open('Походный клуб');
  await open('Книжный клуб');
  assert.equal(await field(s.page), '');
  await s.page.click('.rail__btn[aria-label="Выйти"]');
  await loginAgain(10);
  assert.equal(await field(s.page), '', "another account's composer is empty");
  await s.close();
});

test('a reply: its strip, the reference and the quote in the echo; a failed send gives back the text and the reply', async () => {
  const s = await signedIn({
    send_message: [
      sentAnswer(11, 908, 8),
      { error: 'сервер отклонил запрос [bad_request]: нельзя', status: 500 },
      { error: 'KNET_DISCONNECTED: соединение закрыто', status: 500 },
    ],
  });
  await waitForCalls(s, 'mark_read', 1);
  await s.page.waitForSelector('.bub');
  const replyTo = async (mid) => {
    await openMenu(s.page, mid);
    await s.page.click('.bub-menu__item:has-text("Ответить")');
    await s.page.waitForSelector('.composer__reply');
  };

  await replyTo(505);
  assert.equal(await s.page.textContent('.composer__to'), 'Ответ на: Вера Ким');
  assert.equal(await s.page.textContent('.composer__quote'), 'Я возьму палатку');
  assert.deepEqual(await s.page.$eval('.composer__cancel', (e) => [e.getAttribute('aria-label'), e.title]), ['Отменить ответ', 'Отменить ответ']);
  await s.page.click(FIELD);
  await s.page.keyboard.type('беру');
  await s.page.keyboard.press('Enter');
  await waitForCalls(s, 'send_message', 1);
  assert.deepEqual((await s.calls('send_message'))[0], { container_tenant_id: 11, text: 'беру', reply_to: 505 });
  await s.page.waitForSelector('.bub[data-mid="908"]');
  assert.equal(await s.page.textContent('.bub[data-mid="908"] .bub__preview'), 'Я возьму палатку');
  assert.equal(await s.page.locator('.composer__reply').count(), 0);

  // Refused by the server: the error line says why, and the text and the reply are back.
  await replyTo(504);
  await s.page.click(FIELD);
  await s.page.keyboard.type('  не дойдёт ');
  await s.page.keyboard.press('Enter');
  await waitForCalls(s, 'send_message', 2);
  assert.deepEqual((await s.calls('send_message'))[1], { container_tenant_id: 11, text: 'не дойдёт', reply_to: 504 });
  await s.page.waitForSelector('.contentcol__error');
  assert.equal(await s.page.textContent('.contentcol__error'), 'сервер отклонил запрос [bad_request]: нельзя');
  await s.page.waitForFunction(() => document.querySelector('.composer__field').value !== '');
  assert.equal(await field(s.page), '  не дойдёт ');
  assert.equal(await s.page.textContent('.composer__to'), `Ответ на: ${PROFILE.display_name}`);
  assert.equal(await s.page.locator('.bub').count(), MESSAGES.length + 1, 'nothing appended');
  assert.equal((await rowOf(s.page, 'Походный клуб')).snippet, 'беру', 'the row keeps the last sent');

  // A lost connection: the banner instead of a line, and again nothing lost.
  await s.page.keyboard.press('Enter');
  await waitForCalls(s, 'send_message', 3);
  await s.page.waitForSelector('.banner');
  await s.page.waitForFunction(() => document.querySelector('.composer__field').value !== '');
  assert.equal(await s.page.locator('.contentcol__error').count(), 0);
  assert.equal(await field(s.page), '  не дойдёт ');
  assert.equal(await s.page.locator('.composer__reply').count(), 1);
  await s.close();
});

test('the attach menu: its items in order; the pickers reach the upload', async () => {
  const s = await signedIn({ upload_media_chunked: { value: 4242 } });
  await waitForCalls(s, 'mark_read', 1);
  const attach = '.composer__attach';
  assert.deepEqual(
    await s.page.$eval(attach, (e) => [e.getAttribute('aria-label'), e.title, e.getAttribute('aria-haspopup'), e.getAttribute('aria-expanded')]),
    ['Прикрепить файл', 'Прикрепить файл', 'menu', 'false'],
  );
  await s.page.click(attach);
  await s.page.waitForSelector('.attach');
  assert.deepEqual(
    await s.page.evaluate(() => {
      const menu = document.querySelector('.attach');
      return {
        role: menu.getAttribute('role'),
        label: menu.getAttribute('aria-label'),
        items: [...menu.children].map((e) => (e.getAttribute('role') === 'separator' ? '—' : e.textContent.trim())),
        icons: menu.querySelectorAll('[role="menuitem"] svg').length,
        expanded: document.querySelector('.composer__attach').getAttribute('aria-expanded'),
      };
    }),
    { role: 'menu', label: 'Прикрепить файл', items: ['Фото', 'Аудио', 'Файл', '—', 'Голосовое', 'Кружок'], icons: 5, expanded: 'true' },
  );

  const choose = async (item) => {
    if ((await s.page.locator('.attach').count()) === 0) await s.page.click(attach);
    const [chooser] = await Promise.all([s.page.waitForEvent('filechooser'), s.page.click(`.attach__item:has-text("${item}")`)]);
    assert.equal(await s.page.locator('.attach').count(), 0, 'the menu closes first');
    return chooser;
  };
  const photo = await choose('Фото');
  assert.deepEqual([photo.isMultiple(), await photo.element().getAttribute('accept')], [true, 'image/*']);
  await photo.setFiles([
    { name: 'a.png', mimeType: 'image/png', buffer: Buffer.from('a') },
    { name: 'b.png', mimeType: 'image/png', buffer: Buffer.from('b') },
  ]);
  // Two pictures are an album; these do not decode, so nothing goes up and nothing is kept.
  await s.page.waitForSelector('.composer__error');
  assert.equal(await s.page.textContent('.composer__error'), 'Не удалось загрузить файл.');
  assert.equal(await s.page.locator('.composer__chip').count(), 0);
  const audio = await choose('Аудио');
  assert.deepEqual([audio.isMultiple(), await audio.element().getAttribute('accept')], [false, 'audio/*']);
  const file = await choose('Файл');
  assert.deepEqual([file.isMultiple(), await file.element().getAttribute('accept')], [false, null]);
  await file.setFiles({ name: 'отчёт.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF') });
  await waitForCalls(s, 'upload_media_chunked', 1);
  const [upload] = await s.calls('upload_media_chunked');
  assert.deepEqual(
    [upload.headers['x-container'], upload.headers['x-media-kind'], upload.headers['x-filename'], upload.bytes],
    ['11', 'document', '%D0%BE%D1%82%D1%87%D1%91%D1%82.pdf', [...Buffer.from('%PDF')]],
    'the name travels percent-encoded',
  );
  await s.page.waitForFunction(() => document.querySelector('.composer__chipname')?.textContent === 'отчёт.pdf');
  assert.equal(await s.page.locator('.composer__error').count(), 0, 'the new upload cleared the album\'s error');
  assert.equal(await s.page.$eval('.composer__picker:not([accept])', (e) => e.value), '', 'the picker is cleared');
  await s.page.click('.composer__chip button');

  await s.close();
});

test('an uploaded attachment left in a chat comes back in its composer and is sent with an empty caption, without the reply', async () => {
  const s = await screenWith(
    { 11: { uploadId: 77, attachment: PICTURE, previewName: 'вид.png' } },
    { send_media_message: sentAnswer(11, 908, 8) },
  );
  assert.equal(await s.page.textContent('.composer__chipname'), 'вид.png');
  assert.deepEqual(
    await s.page.$eval('.composer__chip button', (e) => [e.getAttribute('aria-label'), e.title]),
    ['Убрать вложение', 'Убрать'],
  );
  assert.equal(await s.page.$eval(FIELD, (e) => e.placeholder), 'Добавить подпись…');
  assert.equal(await s.page.$eval(SEND, (e) => e.disabled), false, 'an attachment alone can be sent');

  await openMenu(s.page, 505);
  await s.page.click('.bub-menu__item:has-text("Ответить")');
  await s.page.waitForSelector('.composer__reply');
  await s.page.click(FIELD);
  await s.page.keyboard.type('   ');
  await s.page.click(SEND);
  await waitForCalls(s, 'send_media_message', 1);
  assert.deepEqual(await s.calls('send_media_message'), [
    { container_tenant_id: 11, upload_id: 77, caption: '', reply_to: null, blurhash: PICTURE.blurhash },
  ]);
  assert.deepEqual(await s.calls('send_message'), []);
  await s.page.waitForSelector('.bub[data-mid="908"]');
  assert.equal(await s.page.locator('.composer__reply').count(), 0, 'the reply strip is gone');
  assert.equal(await s.page.locator('.composer__chip').count(), 0);
  assert.equal(await s.page.$eval(FIELD, (e) => e.placeholder), 'Написать сообщение…');
  assert.equal(await s.page.evaluate(() => window.pendingUpload(11)), null);
  assert.equal(await s.page.getAttribute('.bub[data-mid="908"] .att-img', 'aria-label'), 'Открыть фото: vid.webp');
  assert.equal(await s.page.locator('.bub[data-mid="908"] .bub__text').count(), 0, 'no caption');
  assert.equal((await rowOf(s.page, 'Походный клуб')).snippet, 'Фото');
  await s.close();
});

test('a failed media send gives back the attachment, the caption and the reply; the chip\'s button then removes it', async () => {
  const entry = { uploadId: 77, attachment: { ...PICTURE, media_kind: 'document', blurhash: null, mini_ref: null }, previewName: 'отчёт.pdf' };
  const s = await screenWith({ 11: entry }, { send_media_message: { error: 'сервер отклонил запрос [gone]: загрузка не найдена', status: 500 } });
  await openMenu(s.page, 505);
  await s.page.click('.bub-menu__item:has-text("Ответить")');
  await s.page.click(FIELD);
  await s.page.keyboard.type('подпись');
  await s.page.keyboard.press('Enter');
  await waitForCalls(s, 'send_media_message', 1);
  assert.deepEqual((await s.calls('send_media_message'))[0], {
    container_tenant_id: 11, upload_id: 77, caption: 'подпись', reply_to: null, blurhash: null,
  });
  await s.page.waitForSelector('.contentcol__error');
  await s.page.waitForSelector('.composer__chip');
  assert.equal(await s.page.textContent('.contentcol__error'), 'сервер отклонил запрос [gone]: загрузка не найдена');
  assert.equal(await s.page.textContent('.composer__chipname'), 'отчёт.pdf');
  assert.equal(await field(s.page), 'подпись');
  assert.equal(await s.page.textContent('.composer__to'), 'Ответ на: Вера Ким');
  assert.deepEqual(await s.page.evaluate(() => window.pendingUpload(11)), entry, 'kept for the chat as well');
  assert.equal(await s.page.locator('.bub').count(), MESSAGES.length);

  await s.page.click('.composer__chip button');
  assert.equal(await s.page.locator('.composer__chip').count(), 0);
  assert.equal(await s.page.evaluate(() => window.pendingUpload(11)), null);
  await s.close();
});

test('a send without an answer in time keeps its text with a note; the own message pushed with that text drops it, a changed text stays', async () => {
  const TIMEOUT = { error: 'истёк таймаут ожидания ответа сервера' };
  const s = await signedIn({ send_message: TIMEOUT });
  await waitForCalls(s, 'mark_read', 1);
  await s.page.waitForSelector('.bub');
  const note = () => s.page.evaluate(() => document.querySelector('.composer__status')?.textContent ?? null);
  const own = (seq, text) => messagePush(11, { ...MESSAGES[0], message_id: 900 + seq, seq, text, timestamp_ms: Date.now() });
  const UNSURE = 'Ответ сервера не пришёл: сообщение могло быть доставлено. Повторная отправка сначала проверит, нет ли его уже в чате.';

  await s.page.click(FIELD);
  await s.page.keyboard.type('раз');
  await s.page.keyboard.press('Enter');
  await waitForCalls(s, 'send_message', 1);
  await s.page.waitForFunction((t) => document.querySelector('.composer__status')?.textContent === t, UNSURE);
  assert.equal(await field(s.page), 'раз');
  assert.equal(await s.page.locator('.contentcol__error').count(), 0, 'the note says it, not the error line');
  // Another user's message with that text is no proof; the user's own is.
  await s.emit('push', appendedPush(11, 8, 'раз'));
  await s.page.waitForFunction(() => document.querySelectorAll('.bub__text').length === 4);
  assert.equal(await field(s.page), 'раз');
  await s.emit('push', own(9, 'раз'));
  await s.page.waitForFunction(() => document.querySelector('.composer__field').value === '');
  assert.equal(await note(), null);

  await s.page.keyboard.type('два');
  await s.page.keyboard.press('Enter');
  await waitForCalls(s, 'send_message', 2);
  await s.page.waitForFunction((t) => document.querySelector('.composer__status')?.textContent === t, UNSURE);
  await s.page.keyboard.type(' и три');
  assert.equal(await note(), null, 'a changed text is a new one');
  await s.emit('push', own(10, 'два'));
  await s.page.waitForFunction(() => document.querySelectorAll('.bub__text').length === 6);
  assert.equal(await field(s.page), 'два и три');
  assert.deepEqual(await feed(s.page), [...MESSAGES.map((m) => m.text), 'раз', 'раз', 'два']);
  await s.close();
});

const TIMEOUT = { error: 'истёк таймаут ожидания ответа сервера' };
const UNSURE_NOTE = 'Ответ сервера не пришёл: сообщение могло быть доставлено. Повторная отправка сначала проверит, нет ли его уже в чате.';
const UNKNOWN_NOTE = 'Сервер не ответил и на проверку: сообщение не отправлено повторно, чтобы не было копии. Попробуйте позже.';
const noteIs = (page, text) => page.waitForFunction((t) => document.querySelector('.composer__status')?.textContent === t, text);
const mine = (seq, text, attachments = []) => ({ ...MESSAGES[0], message_id: 900 + seq, seq, text, attachments, timestamp_ms: Date.now() });

test('a text sent again after no answer first reads the chat: found there, nothing goes; not found, it goes; no answer, nothing goes and the note says so', async () => {
  const s = await signedIn({
    send_message: [TIMEOUT, TIMEOUT, sentAnswer(11, 909, 9), TIMEOUT],
    // The first chat's opening, then each check.
    open_chat: [{ value: MESSAGES }, { value: [...MESSAGES, mine(8, 'раз')] }, { hold: true }, TIMEOUT],
  });
  await waitForCalls(s, 'mark_read', 1);
  await s.page.waitForSelector('.bub');
  const status = () => s.page.evaluate(() => document.querySelector('.composer__status')?.textContent ?? null);
  await s.page.click(FIELD);

  // Found: the first send had arrived (its push missed): nothing is sent again, the text goes, the
  // message shows.
  await s.page.keyboard.type('раз');
  await s.page.keyboard.press('Enter');
  await noteIs(s.page, UNSURE_NOTE);
  await s.page.keyboard.press('Enter');
  await waitForCalls(s, 'open_chat', 2);
  await s.page.waitForFunction(() => document.querySelector('.composer__field').value === '');
  assert.equal(await status(), null);
  assert.equal((await s.calls('send_message')).length, 1, 'not sent a second time');
  assert.deepEqual((await s.calls('open_chat'))[1], { container_tenant_id: 11, limit: 100 });
  assert.deepEqual(await feed(s.page), [...MESSAGES.map((m) => m.text), 'раз']);

  // Not found: an own message of the same text from before the first send does not count.
  await s.page.keyboard.type('Всем привет');
  await s.page.keyboard.press('Enter');
  await noteIs(s.page, UNSURE_NOTE);
  await s.page.keyboard.press('Enter');
  await waitForCalls(s, 'open_chat', 3);
  await noteIs(s.page, 'Проверяем, не доставлено ли сообщение…');
  assert.equal(await s.page.$eval(FIELD, (e) => e.readOnly), true);
  assert.equal(await s.page.$eval(SEND, (e) => e.disabled), true);
  await s.release('open_chat', { value: [...MESSAGES, mine(8, 'раз')] });
  await waitForCalls(s, 'send_message', 3);
  await s.page.waitForSelector('.bub[data-mid="909"]');
  await s.page.waitForFunction(() => document.querySelector('.composer__field').value === '');
  assert.deepEqual((await s.calls('send_message')).map((c) => c.text), ['раз', 'Всем привет', 'Всем привет']);

  // No answer to the check either: nothing is sent, the text stays, the note says so; its push later
  // drops it.
  await s.page.keyboard.type('три');
  await s.page.keyboard.press('Enter');
  await noteIs(s.page, UNSURE_NOTE);
  await s.page.keyboard.press('Enter');
  await noteIs(s.page, UNKNOWN_NOTE);
  assert.equal(await field(s.page), 'три');
  assert.equal((await s.calls('send_message')).length, 4, 'nothing sent on a check without an answer');
  assert.equal(await s.page.locator('.contentcol__error').count(), 0);
  await s.emit('push', messagePush(11, mine(10, 'три')));
  await s.page.waitForFunction(() => document.querySelector('.composer__field').value === '');
  assert.equal(await status(), null);
  assert.deepEqual(await feed(s.page), [...MESSAGES.map((m) => m.text), 'раз', 'Всем привет', 'три']);
  await s.close();
});

test('a picture sent without an answer in time: the chip and the caption come back with the note, not the raw error; its own pushed message drops them', async () => {
  const entry = { uploadId: 77, attachment: PICTURE, previewName: 'вид.png' };
  const s = await screenWith({ 11: entry }, { send_media_message: TIMEOUT });
  await s.page.click(FIELD);
  await s.page.keyboard.type('подпись');
  await s.page.keyboard.press('Enter');
  await waitForCalls(s, 'send_media_message', 1);
  await noteIs(s.page, UNSURE_NOTE);
  assert.equal(await s.page.textContent('.composer__chipname'), 'вид.png');
  assert.equal(await field(s.page), 'подпись');
  assert.equal(await s.page.locator('.contentcol__error').count(), 0, 'no raw time-out text');
  assert.deepEqual(await s.page.evaluate(() => window.pendingUpload(11)), entry);
  // Another upload's message is no proof; this one's is, whatever its caption.
  await s.emit('push', messagePush(11, mine(8, '', [{ ...PICTURE, attachment_id: 908, full_ref: 'media/11/78/full' }])));
  await s.page.waitForSelector('.bub[data-mid="908"]');
  assert.equal(await s.page.textContent('.composer__chipname'), 'вид.png');
  await s.emit('push', messagePush(11, mine(9, 'подпись', [{ ...PICTURE, attachment_id: 909 }])));
  await s.page.waitForSelector('.composer__chip', { state: 'detached' });
  assert.equal(await field(s.page), '');
  assert.equal(await s.page.locator('.composer__status').count(), 0);
  assert.equal(await s.page.evaluate(() => window.pendingUpload(11)), null);
  assert.equal((await s.calls('send_media_message')).length, 1);
  await s.close();
});

test('a picture sent again after no answer is looked for first: found, it is not sent twice and its chip goes', async () => {
  const entry = { uploadId: 77, attachment: PICTURE, previewName: 'вид.png' };
  const found = mine(8, '', [{ ...PICTURE, attachment_id: 908 }]);
  const s = await screenWith({ 11: entry }, { send_media_message: TIMEOUT, open_chat: [{ value: MESSAGES }, { value: [...MESSAGES, found] }] });
  await s.page.click(SEND);
  await noteIs(s.page, UNSURE_NOTE);
  await s.page.click(SEND);
  await waitForCalls(s, 'open_chat', 2);
  await s.page.waitForSelector('.composer__chip', { state: 'detached' });
  assert.equal((await s.calls('send_media_message')).length, 1);
  await s.page.waitForSelector('.bub[data-mid="908"] .att-img');
  assert.equal(await s.page.evaluate(() => window.pendingUpload(11)), null);
  await s.close();
});

test('unsent uploads belong to their account: a logout forgets them, and another user on the page never sees one', async () => {
  const entry = { uploadId: 77, attachment: PICTURE, previewName: 'вид.png' };
  const s = await screenWith({ 11: entry });
  assert.equal(await s.page.textContent('.composer__chipname'), 'вид.png');
  await s.page.click('.rail__btn[aria-label="Выйти"]');
  await waitForCalls(s, 'logout', 1);
  await s.page.waitForFunction((id) => window.pendingUpload(11, id) === null, PROFILE.account_id);

  // Another account on the same page, with an upload of the first account's kept for a chat both share.
  const boris = { account_id: 102, tenant_id: 203, display_name: 'Борис Петров', contour: 'tesmira' };
  await s.page.evaluate(
    ([profile, e, owner]) => window.mountScreen({ profile, pending: { 11: e }, pendingOwner: owner }),
    [boris, entry, PROFILE.account_id],
  );
  await waitForCalls(s, 'mark_read', 2);
  await s.page.waitForSelector('.bub');
  assert.equal(await s.page.locator('.composer__chip').count(), 0, 'the other account\'s upload shows');
  assert.equal(await s.page.$eval(FIELD, (e) => e.placeholder), 'Написать сообщение…');
  await s.close();
});

const ANSWER_LOST = { error: 'KNET_DISCONNECTED: соединение закрыто (ответ не придёт)' };
const NOT_SENT = { error: 'KNET_DISCONNECTED: соединение закрыто (запрос не отправлен)' };

async function chooseFile(page, file) {
  if ((await page.locator('.attach').count()) === 0) await page.click('.composer__attach');
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('.attach__item:has-text("Файл")')]);
  await chooser.setFiles(file);
}

const chipIs = (page, name) => page.waitForFunction((n) => document.querySelector('.composer__chipname')?.textContent === n, name);

test('a ready attachment and an unsure one survive "Войти заново" with their caption, the unsure one with its note; sent again, it is looked for first', async () => {
  const s = await signedIn({
    upload_media_chunked: { value: 64 },
    send_media_message: ANSWER_LOST,
    connect_and_login: { value: PROFILE },
    open_chat: [{ value: MESSAGES }, { value: MESSAGES }, { value: MESSAGES }, { value: [...MESSAGES, mine(8, 'к отчёту', [{ ...PICTURE, media_kind: 'document', full_ref: 'media/11/64/full', attachment_id: 908 }])] }],
  });
  const loginAgain = async (opens) => {
    await s.page.click('.banner button:has-text("Войти заново")');
    await s.page.waitForSelector('form.card');
    await s.page.click('button[type="submit"]');
    await waitForCalls(s, 'open_chat', opens);
    await s.page.waitForSelector('.chatview[aria-label="Чат: Походный клуб"] .bub');
  };
  await waitForCalls(s, 'mark_read', 1);
  await chooseFile(s.page, { name: 'отчёт.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF') });
  await chipIs(s.page, 'отчёт.pdf');
  await s.page.click(FIELD);
  await s.page.keyboard.type('к отчёту');

  // The connection is lost with the attachment ready: the new login finds the chip and the caption.
  await s.emit('connection-lost', {});
  await loginAgain(2);
  await chipIs(s.page, 'отчёт.pdf');
  assert.equal(await field(s.page), 'к отчёту');

  // Sent, and the connection ends before the answer: it may be on the server.
  await s.page.click(FIELD);
  await s.page.keyboard.press('Enter');
  await waitForCalls(s, 'send_media_message', 1);
  await noteIs(s.page, UNSURE_NOTE);
  await s.page.waitForSelector('.banner');
  assert.equal(await s.page.locator('.contentcol__error').count(), 0);
  await loginAgain(3);
  await chipIs(s.page, 'отчёт.pdf');
  assert.equal(await field(s.page), 'к отчёту');
  await noteIs(s.page, UNSURE_NOTE);

  // Enter again: the chat is read first, the first one is there, nothing goes twice.
  await s.page.click(FIELD);
  await s.page.keyboard.press('Enter');
  await waitForCalls(s, 'open_chat', 4);
  await s.page.waitForSelector('.composer__chip', { state: 'detached' });
  await s.page.waitForFunction(() => document.querySelector('.composer__field').value === '');
  assert.equal((await s.calls('send_media_message')).length, 1);
  await s.page.waitForSelector('.bub[data-mid="908"]');
  await s.close();
});

test('a send that never went out is a plain failure: the text comes back without a note', async () => {
  const s = await signedIn({ send_message: NOT_SENT });
  await waitForCalls(s, 'mark_read', 1);
  await s.page.click(FIELD);
  await s.page.keyboard.type('не ушло');
  await s.page.keyboard.press('Enter');
  await waitForCalls(s, 'send_message', 1);
  await s.page.waitForSelector('.banner');
  await s.page.waitForFunction(() => document.querySelector('.composer__field').readOnly === false);
  assert.equal(await field(s.page), 'не ушло');
  assert.equal(await s.page.locator('.composer__status').count(), 0, 'known not sent: nothing to check');
  await s.close();
});

test('a confirmed send takes from the composer only what it carried: a caption beside another upload, or changed, stays', async () => {
  const entry = { uploadId: 77, attachment: PICTURE, previewName: 'вид.png' };
  const s = await screenWith({ 11: entry }, {
    send_media_message: TIMEOUT,
    upload_media_chunked: { value: 78 },
    open_chat: [{ value: MESSAGES }, { value: [...MESSAGES, mine(8, 'смотри', [{ ...PICTURE, attachment_id: 908 }])] }],
  });
  await s.page.click(FIELD);
  await s.page.keyboard.type('смотри');
  await s.page.keyboard.press('Enter');
  await waitForCalls(s, 'send_media_message', 1);
  await noteIs(s.page, UNSURE_NOTE);
  // The picture removed, a document attached beside the same caption; the picture's push comes.
  await s.page.click('.composer__chip button');
  await chooseFile(s.page, { name: 'план.txt', mimeType: 'text/plain', buffer: Buffer.from('план') });
  await chipIs(s.page, 'план.txt');
  await s.emit('push', messagePush(11, mine(8, 'смотри', [{ ...PICTURE, attachment_id: 908 }])));
  await s.page.waitForSelector('.bub[data-mid="908"]');
  // The push ended the send: its note goes, in the same update as whatever it takes from the field.
  await s.page.waitForSelector('.composer__status', { state: 'detached' });
  assert.equal(await field(s.page), 'смотри', 'the caption beside the document was not sent');
  assert.equal(await s.page.textContent('.composer__chipname'), 'план.txt');
  await s.close();

  // The caption changed after an unsure send, then sent again: the check finds the first copy; the
  // upload goes, the changed caption stays.
  const t = await screenWith({ 11: entry }, {
    send_media_message: TIMEOUT,
    open_chat: [{ value: MESSAGES }, { value: [...MESSAGES, mine(8, 'а', [{ ...PICTURE, attachment_id: 908 }])] }],
  });
  await t.page.click(FIELD);
  await t.page.keyboard.type('а');
  await t.page.keyboard.press('Enter');
  await noteIs(t.page, UNSURE_NOTE);
  await t.page.keyboard.type(', б');
  await t.page.keyboard.press('Enter');
  await waitForCalls(t, 'open_chat', 2);
  await t.page.waitForSelector('.composer__chip', { state: 'detached' });
  assert.equal(await field(t.page), 'а, б');
  assert.equal((await t.calls('send_media_message')).length, 1);
  await t.close();
});

test('a check the server refused: the note says what it answered, and the next Enter sends without a check', async () => {
  const s = await signedIn({
    send_message: [TIMEOUT, sentAnswer(11, 909, 9)],
    open_chat: [{ value: MESSAGES }, { error: 'сервер отклонил запрос [internal]: сбой', status: 500 }],
  });
  await waitForCalls(s, 'mark_read', 1);
  await s.page.click(FIELD);
  await s.page.keyboard.type('раз');
  await s.page.keyboard.press('Enter');
  await noteIs(s.page, UNSURE_NOTE);
  await s.page.keyboard.press('Enter');
  await waitForCalls(s, 'open_chat', 2);
  await noteIs(
    s.page,
    'Не удалось проверить, доставлено ли сообщение: сервер отклонил запрос [internal]: сбой. Если его нет в чате, отправьте снова: оно уйдёт без проверки.',
  );
  assert.equal(await field(s.page), 'раз');
  assert.equal((await s.calls('send_message')).length, 1);
  await s.page.keyboard.press('Enter');
  await waitForCalls(s, 'send_message', 2);
  await s.page.waitForSelector('.bub[data-mid="909"]');
  await s.page.waitForFunction(() => document.querySelector('.composer__field').value === '');
  assert.equal((await s.calls('open_chat')).length, 2, 'no second check');
  await s.close();
});

test('a chat whose messages did not load takes no send: the composer says why; loaded by "Повторить", it sends', async () => {
  const s = await signedIn({
    open_chat: [{ error: 'сервер отклонил запрос [internal]: сбой', status: 500 }, { value: MESSAGES }],
    send_message: sentAnswer(11, 909, 9),
  });
  await s.page.waitForSelector('.chatview[aria-label="Чат: Походный клуб"]');
  await s.page.waitForFunction(() => document.querySelector('.composer__status')?.textContent === 'Сообщения чата не загрузились, отправить нельзя: загрузите их кнопкой «Повторить».');
  await s.page.click(FIELD);
  await s.page.keyboard.type('вслепую');
  await s.page.keyboard.press('Enter');
  assert.equal(await s.page.$eval(SEND, (e) => e.disabled), true);
  await settled(s.page, { frames: false });
  assert.equal((await s.calls('send_message')).length, 0);
  assert.equal((await s.calls('mark_read')).length, 0);
  await s.page.click('button:has-text("Повторить")');
  await s.page.waitForSelector('.bub');
  await s.page.waitForFunction(() => document.querySelector('.composer__status') === null);
  assert.equal(await field(s.page), 'вслепую', 'the text waited');
  await s.page.click(FIELD);
  await s.page.keyboard.press('Enter');
  await waitForCalls(s, 'send_message', 1);
  await s.page.waitForSelector('.bub[data-mid="909"]');
  await s.close();
});
