// Many chats, long feeds, huge messages. The chat list puts only what is in view in the page, and
// yet every chat can be reached by scrolling, by the keyboard and by the search, and its row works
// as any other; a bubble draws a huge text's first part and its hidden trigger's icon only once
// the pointer or the focus comes to it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useApp, waitForCalls } from '../support/app-fixture.js';
import { chat, msg, rowLocator, signedIn as signedInTo, titles } from '../support/main-fixture.js';

const app = useApp();

const THEMES = ['Походы', 'Книги', 'Кино', 'Дача'];
const many = (n) =>
  Array.from({ length: n }, (_, i) => chat(1000 + i, `${THEMES[i % THEMES.length]} ${i + 1}`, i % 3 === 0 ? 'd' : 'g'));

const signedIn = async (n, answers = {}) => {
  const s = await signedInTo(app, { list_chats: { value: many(n) }, ...answers });
  await waitForCalls(s, 'open_chat', 1);
  await s.page.waitForSelector('.row--active');
  return s;
};

// Scrolls the list so that the row at `index` is in the middle of the view, two frames given.
const scrollTo = (page, index) =>
  page.evaluate(async (i) => {
    const list = document.querySelector('.chatlist__list');
    const height = document.querySelector('.row').getBoundingClientRect().height;
    list.scrollTop = i * height - list.clientHeight / 2;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  }, index);

const rowCount = (page) => page.evaluate(() => document.querySelectorAll('.chatlist__list .row').length);

test('thousands of chats: a screenful of rows in the page; a row scrolled to opens and stays marked', async () => {
  const s = await signedIn(5000);
  const count = await rowCount(s.page);
  assert.ok(count > 5 && count < 100, `rows in the page: ${count}`);
  // The list is as high as all its rows, so the scroll bar tells where one is.
  const [scrollHeight, rowHeight] = await s.page.evaluate(() => [
    document.querySelector('.chatlist__list').scrollHeight,
    document.querySelector('.row').getBoundingClientRect().height,
  ]);
  assert.ok(Math.abs(scrollHeight - 5000 * rowHeight) < 2, `${scrollHeight} for rows of ${rowHeight}`);

  await scrollTo(s.page, 4321);
  await rowLocator(s.page, 'Походы 4321').click();
  await waitForCalls(s, 'open_chat', 2);
  assert.deepEqual((await s.calls('open_chat'))[1], { container_tenant_id: 1000 + 4320, limit: 100 });
  await s.page.waitForSelector('.chatview[aria-label="Чат: Походы 4321"]');
  assert.equal(await s.page.textContent('.row--active .row__title'), 'Походы 4321');
  // Away to the top and back: the row is drawn again, still marked, at the same place.
  const before = await rowLocator(s.page, 'Походы 4321').boundingBox();
  // (the focus elsewhere: a row holding it stays in the page)
  await s.page.focus('.chatlist__input');
  await scrollTo(s.page, 0);
  assert.equal(await s.page.locator('.row--active').count(), 0, 'the marked row left the page with the view');
  await scrollTo(s.page, 4321);
  assert.equal(await s.page.textContent('.row--active .row__title'), 'Походы 4321');
  assert.deepEqual(await rowLocator(s.page, 'Походы 4321').boundingBox(), before);
  assert.ok((await rowCount(s.page)) < 100);
  assert.deepEqual(s.pageErrors, []);
  await s.close();
});

test('Tab and Shift+Tab reach every chat in order, the focused row kept while the list scrolls away', async () => {
  const n = 150;
  const s = await signedIn(n);
  await s.page.focus('.row');
  const focused = () => s.page.evaluate(() => document.activeElement?.querySelector?.('.row__title')?.textContent ?? null);
  for (let i = 0; i < n; i++) {
    assert.equal(await focused(), `${THEMES[i % THEMES.length]} ${i + 1}`, `Tab ${i}`);
    if (i < n - 1) await s.page.keyboard.press('Tab');
  }
  for (let i = n - 1; i > n - 30; i--) {
    await s.page.keyboard.press('Shift+Tab');
    assert.equal(await focused(), `${THEMES[(i - 1) % THEMES.length]} ${i}`, `Shift+Tab ${i}`);
  }
  // Scrolled far from it, the focused row stays in the page, and Tab and Shift+Tab go on from it.
  const title = await focused();
  await scrollTo(s.page, 0);
  assert.equal(await focused(), title);
  await s.page.keyboard.press('Tab');
  assert.equal(await focused(), `${THEMES[(n - 30 + 1) % THEMES.length]} ${n - 30 + 2}`);
  await scrollTo(s.page, 0);
  await s.page.keyboard.press('Shift+Tab');
  await s.page.keyboard.press('Shift+Tab');
  assert.equal(await focused(), `${THEMES[(n - 31) % THEMES.length]} ${n - 30}`);
  await s.page.keyboard.press('Enter');
  await waitForCalls(s, 'open_chat', 2);
  assert.equal((await s.calls('open_chat'))[1].container_tenant_id, 1000 + n - 31);
  await s.close();
});

test('a search finds a chat far down the list, its row opens it; emptied, the list is whole again', async () => {
  const list = many(5000);
  list[4700] = chat(9999, 'Единственный такой', 'g');
  const t = await signedInTo(app, { list_chats: { value: list } });
  await waitForCalls(t, 'open_chat', 1);
  await t.page.fill('.chatlist__input', 'ЕДИНСТВЕННЫЙ');
  assert.deepEqual(await titles(t.page), ['Единственный такой']);
  await rowLocator(t.page, 'Единственный такой').click();
  await waitForCalls(t, 'open_chat', 2);
  assert.deepEqual((await t.calls('open_chat'))[1], { container_tenant_id: 9999, limit: 100 });
  // Typed while scrolled to the very end, a query that leaves fewer rows still shows them.
  await t.page.fill('.chatlist__input', '');
  await scrollTo(t.page, 4990);
  await t.page.fill('.chatlist__input', 'кино');
  const shown = await titles(t.page);
  assert.ok(shown.length > 0 && shown.every((x) => x.startsWith('Кино ')), JSON.stringify(shown));
  await t.page.fill('.chatlist__input', 'Кино 4999');
  assert.deepEqual(await titles(t.page), ['Кино 4999']);
  await t.close();
});

test('the context menu on a row scrolled into view: its own items, "Открыть" and "Покинуть" act on it', async () => {
  const s = await signedIn(3000, { leave_group: { value: null } });
  await scrollTo(s.page, 2998);
  // "Кино 2999" is a group, "Книги 2998" (index 2997) a direct chat.
  await rowLocator(s.page, 'Книги 2998').click({ button: 'right' });
  assert.deepEqual(
    await s.page.evaluate(() => [...document.querySelectorAll('.menu [role="menuitem"]')].map((e) => e.textContent.trim())),
    ['Открыть'],
  );
  await s.page.keyboard.press('Escape');
  await rowLocator(s.page, 'Кино 2999').click({ button: 'right' });
  await s.page.click('.menu__item:has-text("Открыть")');
  await waitForCalls(s, 'open_chat', 2);
  assert.deepEqual((await s.calls('open_chat'))[1], { container_tenant_id: 1000 + 2998, limit: 100 });
  await rowLocator(s.page, 'Кино 2999').click({ button: 'right' });
  await s.page.click('.menu__item:has-text("Покинуть")');
  await waitForCalls(s, 'leave_group', 1);
  assert.deepEqual(await s.calls('leave_group'), [{ container_tenant_id: 1000 + 2998 }]);
  await s.page.waitForFunction(() => ![...document.querySelectorAll('.row__title')].some((e) => e.textContent === 'Кино 2999'));
  await s.close();
});

test('a huge message shows its first part and "Показать полностью", which brings the rest in parts a frame apart, the reader kept in place', async () => {
  const huge = 'Очень длинное сообщение. '.repeat(120_000);
  const s = await signedInTo(app, { open_chat: { value: [msg(4, 'other', 'Короткое'), msg(5, 'other', huge)] } });
  await s.page.waitForSelector('.bub__more');
  const texts = () => s.page.evaluate(() => [...document.querySelectorAll('.bub__text')].map((e) => e.textContent));
  const [short, cut] = await texts();
  assert.equal(short, 'Короткое');
  assert.equal(cut, `${huge.slice(0, 4000)}…`);
  assert.equal(await s.page.textContent('.bub__more'), 'Показать полностью');
  assert.equal(await s.page.locator('.bub__more').count(), 1);

  // The feed shows its bottom, as after opening; the button is brought into view the way a reader
  // would reach it, and where the text's top is in the feed is noted.
  const place = () =>
    s.page.evaluate(() => {
      const feed = document.querySelector('.chatview__feed');
      return Math.round(document.querySelectorAll('.bub__text')[1].getBoundingClientRect().top - feed.getBoundingClientRect().top);
    });
  await s.page.evaluate(() => {
    const feed = document.querySelector('.chatview__feed');
    feed.scrollTop = feed.scrollHeight;
  });
  const before = await place();
  // What the text holds at each frame from the click on, until it is whole.
  const watched = s.page.evaluate(
    (length) =>
      new Promise((resolve) => {
        const lengths = [];
        const gaps = [];
        let last = null;
        const frame = (now) => {
          if (last !== null) gaps.push(now - last);
          last = now;
          lengths.push(document.querySelectorAll('.bub__text')[1]?.textContent.length ?? 0);
          if (lengths.at(-1) === length) resolve({ lengths, longest: gaps.length > 0 ? Math.max(...gaps) : 0 });
          else requestAnimationFrame(frame);
        };
        document.querySelector('.bub__more').addEventListener('click', () => requestAnimationFrame(frame));
      }),
    huge.length,
  );
  await s.page.click('.bub__more');
  const { lengths, longest } = await watched;
  console.info(`[test] the whole text in ${lengths.length} frames, the longest gap between them ${longest.toFixed(1)} ms`);
  assert.equal(await s.page.locator('.bub__more').count(), 0);
  assert.equal((await texts())[1], huge, 'the whole text, every character in order');
  const steps = new Set(lengths).size;
  assert.ok(steps >= 4, `the text came in steps, not at once: ${steps} lengths over ${lengths.length} frames`);
  assert.ok(lengths[0] < huge.length / 2, `the first frame holds a part only: ${lengths[0]}`);
  assert.equal(await place(), before, 'the reader stays where the cut was; the feed did not run to the end');
  // The end of the text is reachable: scrolled to, its last part is laid out and shows the last words.
  const end = await s.page.evaluate(async () => {
    const last = [...document.querySelectorAll('.bub__text')[1].children].at(-1);
    last.scrollIntoView({ block: 'end' });
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const r = last.getBoundingClientRect();
    return { height: r.height, text: last.textContent.slice(-25) };
  });
  assert.ok(end.height > 20, `the last part laid out: ${end.height}`);
  assert.equal(end.text, 'Очень длинное сообщение. ');
  await s.close();
});

test('the trigger of a bubble gets its icon on the first hover or focus; its menu opens as before', async () => {
  const s = await signedInTo(app);
  await s.page.waitForSelector('.bub[data-mid="507"]');
  const icons = () => s.page.evaluate(() => [...document.querySelectorAll('.bub')].map((b) => b.querySelectorAll('.bub__trigger svg').length));
  assert.deepEqual(await icons(), [0, 0, 0]);
  await s.page.hover('.bub[data-mid="505"] .bub__text');
  assert.deepEqual(await icons(), [0, 1, 0]);
  await s.page.focus('.bub[data-mid="507"] .bub__trigger');
  assert.deepEqual(await icons(), [0, 1, 1]);
  await s.page.click('.bub[data-mid="504"] .bub__trigger');
  await s.page.waitForSelector('.bub-menu');
  assert.deepEqual(await icons(), [1, 1, 1]);
  await s.close();
});
