import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PROFILE, settled, useApp, waitForCalls } from '../support/app-fixture.js';
import { msg, signedIn as signedInTo } from '../support/main-fixture.js';

const app = useApp();
const signedIn = (...args) => signedInTo(app, ...args);
const INFO_OPEN = { layout: { leftRatio: 0.24, rightRatio: 0.3, infoOpen: true } };

async function newChat(s) {
  await waitForCalls(s, 'open_chat', 1);
  await s.page.click('.rail__btn[aria-label="Новый чат"]');
  await s.page.waitForSelector('.newchat');
}

async function openGroupSection(s) {
  await s.page.click('.group__toggle');
  await s.page.waitForSelector('.group__body');
}

const TITLE = 'input[aria-label="Название группы/канала"]';
const JOIN = 'input[aria-label="ID группы"]';
const CREATE = '.group__body .k-btn--primary';
const JOIN_BUTTON = '.group__body .k-btn--ghost';
const alertText = (page) => page.locator('.newchat__error[role="alert"]').textContent();

// --- New chat -----------------------------------------------------------------------------

test('new chat: the title, the closed group section and its toggle, the fields, the kinds and the hint', async () => {
  const s = await signedIn();
  await newChat(s);
  assert.equal(await s.page.textContent('.newchat__title'), 'Новый чат');
  assert.equal(await s.page.textContent('.group__label'), 'Создать группу или канал');
  assert.equal(await s.page.getAttribute('.group__toggle', 'aria-expanded'), 'false');
  assert.equal(await s.page.locator('.group__body').count(), 0);
  assert.equal(await s.page.getAttribute('.search__input', 'placeholder'), 'Имя или никнейм');
  assert.equal(await s.page.getAttribute('.search__input', 'aria-label'), 'Поиск пользователя');
  assert.equal(await s.page.textContent('.results__hint'), 'Введите имя или никнейм собеседника (минимум 2 символа).');

  await openGroupSection(s);
  assert.equal(await s.page.getAttribute('.group__toggle', 'aria-expanded'), 'true');
  const caret = await s.page.evaluate(() => getComputedStyle(document.querySelector('.group__caret')).transform);
  assert.notEqual(caret, 'none', 'the caret turns while open');
  assert.equal(await s.page.getAttribute(TITLE, 'placeholder'), 'Название');
  assert.equal(await s.page.getAttribute(JOIN, 'placeholder'), 'ID группы для вступления');
  assert.equal(await s.page.getAttribute(JOIN, 'inputmode'), 'numeric');
  assert.equal(await s.page.textContent('.group__kind-label'), 'Тип');
  const kinds = await s.page.evaluate(() =>
    [...document.querySelectorAll('.group__kind option')].map((o) => [o.textContent, o.value, o.selected]),
  );
  assert.deepEqual(kinds, [
    ['Чат', 'g', true],
    ['Чат с темами', 'gt', false],
    ['Канал', 'c', false],
  ]);
  assert.deepEqual(
    [await s.page.textContent(CREATE), await s.page.isDisabled(CREATE)],
    ['Создать', true],
  );
  assert.deepEqual(
    [await s.page.textContent(JOIN_BUTTON), await s.page.isDisabled(JOIN_BUTTON)],
    ['Вступить', true],
  );
  await s.page.click('.group__toggle');
  await s.page.waitForSelector('.group__body', { state: 'detached' });
  assert.deepEqual(s.pageErrors, []);
  await s.close();
});

test('creating: at most 80 characters, nothing for blanks, the trimmed title and kind sent once, then the chat opens', async () => {
  const s = await signedIn({
    create_group: { hold: true },
    list_chats: [{ value: [] }, { value: [] }],
    open_chat: { value: [] },
  });
  await s.page.click('.rail__btn[aria-label="Новый чат"]');
  await openGroupSection(s);
  await s.page.fill(TITLE, '');
  await s.page.type(TITLE, 'Я'.repeat(100));
  assert.equal((await s.page.inputValue(TITLE)).length, 80, 'typing stops at 80 characters');

  await s.page.fill(TITLE, '     ');
  assert.equal(await s.page.isDisabled(CREATE), true, 'a title of spaces cannot be created');
  await s.page.press(TITLE, 'Enter');
  await settled(s.page);
  assert.equal((await s.calls('create_group')).length, 0);

  await s.page.fill(TITLE, '  Поход на Эльбрус  ');
  await s.page.selectOption('.group__kind select', 'c');
  await s.page.press(TITLE, 'Enter');
  await waitForCalls(s, 'create_group', 1);
  assert.equal(await s.page.textContent(CREATE), 'Создаю…');
  assert.equal(await s.page.isDisabled(CREATE), true);
  await s.page.press(TITLE, 'Enter');
  await settled(s.page);
  assert.deepEqual(await s.calls('create_group'), [{ title: 'Поход на Эльбрус', kind: 'c' }]);

  await s.release('create_group', { value: 77 });
  await waitForCalls(s, 'open_chat', 1);
  assert.deepEqual(await s.calls('open_chat'), [{ container_tenant_id: 77, limit: 100 }]);
  assert.equal((await s.calls('list_chats')).length, 2, 'the list is loaded again');
  await s.page.waitForSelector('.chatlist');
  await s.close();
});

test('joining: the leading digits of the field, above 0; anything else sends nothing', async () => {
  const cases = [
    ['0', null],
    ['-3', null],
    ['', null],
    ['abc', null],
    ['12abc', 12],
    [' 7', 7],
  ];
  const s = await signedIn({ join_group: { hold: true }, open_chat: { value: [] } });
  await newChat(s);
  let joins = 0;
  for (const [text, id] of cases) {
    if (!(await s.page.locator('.group__body').count())) {
      await s.page.click('.rail__btn[aria-label="Новый чат"]');
      await openGroupSection(s);
    }
    await s.page.fill(JOIN, text);
    assert.equal(await s.page.isDisabled(JOIN_BUTTON), text.trim() === '', `"${text}": the button`);
    await s.page.press(JOIN, 'Enter');
    // A second way in while the first runs: the disabled button takes no click.
    await s.page.click(JOIN_BUTTON, { force: true });
    if (id === null) {
      await settled(s.page);
      assert.equal((await s.calls('join_group')).length, joins, `"${text}" sends nothing`);
      assert.equal(await s.page.inputValue(JOIN), text, `"${text}" stays`);
      continue;
    }
    joins += 1;
    await waitForCalls(s, 'join_group', joins);
    assert.equal(await s.page.textContent(JOIN_BUTTON), 'Вступаю…');
    assert.equal(await s.page.isDisabled(JOIN_BUTTON), true);
    await settled(s.page);
    assert.deepEqual((await s.calls('join_group')).at(-1), { container_tenant_id: id }, `"${text}"`);
    assert.equal((await s.calls('join_group')).length, joins, `"${text}": Enter and the click join once`);
    await s.release('join_group', { value: id });
    await s.page.waitForFunction((n) => window.__fakeShell.of('open_chat').some((c) => c.container_tenant_id === n), id);
    await s.page.waitForSelector('.chatlist');
  }
  await s.close();
});

test('failures: the server text or the fallback in the alert line, the fields kept; a lost connection raises the banner', async () => {
  const ops = [
    ['create_group', 'Не удалось создать группу.', async (p) => {
      await p.fill(TITLE, 'Поход');
      await p.click(CREATE);
    }, TITLE, 'Поход'],
    ['join_group', 'Не удалось вступить.', async (p) => {
      await p.fill(JOIN, '12');
      await p.click(JOIN_BUTTON);
    }, JOIN, '12'],
  ];
  for (const [command, fallback, act, field, typed] of ops) {
    for (const [answer, shown] of [
      [{ error: 'сервер отклонил запрос [not_found]: чат не найден' }, 'сервер отклонил запрос [not_found]: чат не найден'],
      [{ network: true }, fallback],
    ]) {
      const s = await signedIn({ [command]: answer });
      await newChat(s);
      await openGroupSection(s);
      await act(s.page);
      await s.page.waitForSelector('.newchat__error');
      assert.equal(await alertText(s.page), shown, `${command} ${JSON.stringify(answer)}`);
      assert.equal(await s.page.inputValue(field), typed, `${command}: the field keeps its text`);
      assert.equal(await s.page.locator('.banner').count(), 0);
      await s.close();
    }
    const s = await signedIn({ [command]: { error: 'KNET_DISCONNECTED: соединение закрыто' } });
    await newChat(s);
    await openGroupSection(s);
    await act(s.page);
    await s.page.waitForSelector('.banner');
    assert.equal(await s.page.textContent('.banner__text'), 'Соединение с сервером потеряно');
    assert.equal(await s.page.locator('.newchat__error').count(), 0, `${command}: no line for a lost connection`);
    await s.close();
  }
});

// --- Chat information ---------------------------------------------------------------------

const member = (tenant_id, display_name, fields = {}) => ({
  tenant_id,
  account_id: tenant_id + 1000,
  display_name,
  nickname: null,
  role: null,
  is_owner: false,
  ...fields,
});

const groupInfo = (members) => ({
  value: { container_tenant_id: 11, title: 'Походный клуб', type_code: 'g', is_self: false, peer: null, members },
});

const sectionTitle = async (page, section) =>
  (await page.textContent(`${section} .section__title`)).replace(/\s+/g, ' ').trim();

const head = (page) =>
  page.evaluate(() => ({
    title: document.querySelector('.info__name')?.textContent ?? null,
    subtitle: document.querySelector('.head__subtitle')?.textContent ?? null,
    online: !!document.querySelector('.head .avatar__online'),
  }));

test('chat information: the members with their names and roles, the count, the group subtitle', async () => {
  const members = [
    member(5, '', { is_owner: true }),
    member(6, 'Вера Ким', { nickname: 'vera', role: 'subscriber' }),
    member(7, 'Глеб Орлов'),
  ];
  const s = await signedIn({ chat_info: groupInfo(members) }, INFO_OPEN);
  await s.page.waitForSelector('.member');
  assert.deepEqual(await head(s.page), { title: 'Походный клуб', subtitle: 'Групповой чат', online: false });
  assert.equal(await sectionTitle(s.page, '.about'), 'Участники 3');
  const rows = await s.page.evaluate(() =>
    [...document.querySelectorAll('.member')].map((m) => ({
      name: m.querySelector('.member__name').textContent,
      nick: m.querySelector('.member__nick')?.textContent ?? null,
      role: m.querySelector('.member__role').textContent,
      owner: m.querySelector('.member__role').classList.contains('member__role--owner'),
    })),
  );
  assert.deepEqual(rows, [
    { name: '(без имени)', nick: null, role: 'Владелец', owner: true },
    { name: 'Вера Ким', nick: '@vera', role: 'subscriber', owner: false },
    { name: 'Глеб Орлов', nick: null, role: 'Участник', owner: false },
  ]);
  assert.equal(await s.page.textContent('.info__title'), 'Информация');
  assert.equal(await s.page.textContent('.info__close'), '×');
  await s.close();

  const empty = await signedIn({ chat_info: groupInfo([]) }, INFO_OPEN);
  await empty.page.waitForSelector('.about__note');
  assert.equal(await empty.page.textContent('.about__note'), 'Участников пока нет.');
  assert.equal(await sectionTitle(empty.page, '.about'), 'Участники');
  await empty.close();

  // A list that names a member twice shows both rows.
  const twice = await signedIn({ chat_info: groupInfo([member(6, 'Вера Ким'), member(6, 'Вера Ким')]) }, INFO_OPEN);
  await twice.page.waitForSelector('.member');
  assert.equal(await twice.page.locator('.member').count(), 2);
  assert.deepEqual(twice.pageErrors, []);
  await twice.close();

  const none = await signedIn({ chat_info: { error: 'сервер отклонил запрос [forbidden]: нет доступа' } }, INFO_OPEN);
  await none.page.waitForSelector('.info__hint:has-text("Нет данных.")');
  await none.close();
});

test('chat information of a direct chat and of the own notes', async () => {
  const peer = (bio, nickname) => ({
    value: {
      container_tenant_id: 11,
      title: 'Борис Петров',
      type_code: 'd',
      is_self: false,
      peer: { tenant_id: 2, account_id: 12, display_name: 'Борис Петров', nickname, bio },
      members: [],
    },
  });
  const cases = [
    [peer('Люблю горы', 'boris'), '@boris', [['О себе', 'Люблю горы', false], ['Никнейм', '@boris', false]]],
    [peer(null, ''), 'Личный чат', [['О себе', 'Не заполнено', true]]],
    [peer('', 'boris'), '@boris', [['О себе', 'Не заполнено', true], ['Никнейм', '@boris', false]]],
  ];
  for (const [answer, subtitle, about] of cases) {
    const s = await signedIn({ chat_info: answer }, INFO_OPEN);
    await s.page.waitForSelector('.about__row');
    assert.deepEqual(await head(s.page), { title: 'Борис Петров', subtitle, online: true });
    const rows = await s.page.evaluate(() =>
      [...document.querySelectorAll('.about__row')].map((r) => [
        r.querySelector('.about__key').textContent,
        r.querySelector('.about__value').textContent,
        r.querySelector('.about__value').classList.contains('about__value--muted'),
      ]),
    );
    assert.deepEqual(rows, about, JSON.stringify(answer.value.peer));
    assert.equal(await s.page.locator('.member').count(), 0);
    await s.close();
  }

  const self = await signedIn(
    {
      chat_info: {
        value: { container_tenant_id: 11, title: 'Избранное', type_code: 'd', is_self: true, peer: null, members: [] },
      },
    },
    INFO_OPEN,
  );
  await self.page.waitForSelector('.about__note');
  assert.deepEqual(await head(self.page), { title: 'Избранное', subtitle: 'Избранное', online: false });
  assert.equal(await self.page.textContent('.about__note'), 'Избранное — личные заметки. Сообщения видны только вам.');
  await self.close();
});

const att = (attachment_id, media_kind, fields = {}) => ({
  attachment_id,
  media_kind,
  mini_ref: null,
  full_ref: `media/11/${attachment_id}/full`,
  blur_ref: null,
  blurhash: null,
  width: null,
  height: null,
  duration_ms: null,
  waveform: null,
  size_bytes: 2048,
  filename: null,
  ...fields,
});

const withAttachments = (m, attachments) => ({ ...m, attachments });

// Two pictures of different messages with the same attachment id, a document, a voice message,
// an audio file, a round video and a kind no tab shows.
const SHARED = [
  withAttachments(msg(4, 'me', 'фото'), [att(1, 'image', { mini_ref: 'media/11/1/mini', filename: 'les.png' })]),
  withAttachments(msg(5, 'other', 'ещё'), [att(1, 'image', { full_ref: 'media/11/9/full' }), att(2, 'document', { filename: 'план.pdf', size_bytes: 1536 })]),
  withAttachments(msg(7, 'me', 'звук'), [
    att(3, 'voice', { size_bytes: 900 }),
    att(4, 'audio', { filename: 'песня.mp3', size_bytes: 3 * 1048576 }),
    att(5, 'audio'),
    att(6, 'video_message'),
    att(7, 'sticker'),
  ]),
];

const tabs = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('.tabs [role="tab"]')].map((t) => ({
      label: t.firstChild.textContent.trim(),
      badge: t.querySelector('.badge')?.textContent ?? null,
      selected: t.getAttribute('aria-selected'),
    })),
  );

const chooseTab = (page, label) => page.click(`.tabs [role="tab"]:has-text("${label}")`);

test('shared media: the tabs with their counts, the grid of both pictures whose ids coincide, files, voice and links', async () => {
  const s = await signedIn({ open_chat: { hold: true }, chat_info: groupInfo([]), download_media: { bytes: [1, 2, 3] } }, INFO_OPEN);
  // Each picture's alt text and loading mode are read as it is put in.
  await waitForCalls(s, 'open_chat', 1);
  await s.page.evaluate(() => {
    window.__tileImages = [];
    new MutationObserver((records) => {
      for (const r of records) {
        for (const node of r.addedNodes) {
          const images = node.nodeType === 1 ? [...(node.matches('.tile img') ? [node] : []), ...node.querySelectorAll('.tile img')] : [];
          for (const img of images) window.__tileImages.push({ src: img.getAttribute('src'), alt: img.getAttribute('alt'), lazy: img.loading });
        }
      }
    }).observe(document.body, { childList: true, subtree: true });
  });
  await s.release('open_chat', { value: SHARED });
  await s.page.waitForSelector('.tile');
  assert.equal(await s.page.textContent('.shared .section__title'), 'Общие медиа');
  assert.equal(await s.page.getAttribute('.tabs', 'aria-label'), 'Общие медиа');
  assert.deepEqual(await tabs(s.page), [
    { label: 'Медиа', badge: '2', selected: 'true' },
    { label: 'Файлы', badge: '1', selected: 'false' },
    { label: 'Ссылки', badge: null, selected: 'false' },
    { label: 'Голос', badge: '3', selected: 'false' },
  ]);

  // Both pictures, in message order, each from its small picture when it has one.
  const tiles = await s.page.evaluate(() =>
    [...document.querySelectorAll('.tile')].map((t) => [t.getAttribute('aria-label'), t.getAttribute('title')]),
  );
  assert.deepEqual(tiles, [
    ['Открыть фото: les.png', 'ЛКМ — открыть, ПКМ — перейти к сообщению'],
    ['Открыть фото', 'ЛКМ — открыть, ПКМ — перейти к сообщению'],
  ]);
  // The fake shell stands in for the media scheme and keeps every address a picture asked for:
  // each tile loads its small picture when it has one, else the full one.
  assert.deepEqual(
    await s.page.evaluate(() => window.__tileImages.map(({ alt, lazy }) => ({ alt, lazy }))),
    [
      { alt: 'les.png', lazy: 'lazy' },
      { alt: 'Фото', lazy: 'lazy' },
    ],
  );
  assert.deepEqual(
    await s.page.evaluate(() => {
      // An address can be asked for more than once as the image settles; each counts once.
      const seen = new Set();
      return window.__fakeShell.mediaLoads.filter((l) => l.by === 'img' && !seen.has(l.r) && seen.add(l.r));
    }),
    [
      { c: '11', r: 'media/11/1/mini', by: 'img' },
      { c: '11', r: 'media/11/9/full', by: 'img' },
    ],
  );
  const columns = await s.page.evaluate(() => getComputedStyle(document.querySelector('.grid')).gridTemplateColumns.split(' ').length);
  assert.equal(columns, 3);

  // The browser has no media scheme: both pictures fail, each shows "!" and writes its line.
  await s.page.waitForFunction(() => document.querySelectorAll('.tile__error').length === 2);
  assert.deepEqual(await s.page.locator('.tile__error').allTextContents(), ['!', '!']);
  const lines = s.consoleLines.filter((l) => l.type === 'error' && l.text.startsWith('[медиа-сетка] превью не загрузилось:'));
  assert.deepEqual(
    // The two failures arrive in either order.
    lines.map((l) => l.text.split(' ')[4]).sort(),
    ['media/11/1/mini', 'media/11/9/full'],
  );

  // A left click opens the lightbox with the picture and its message; a right click goes to it.
  // The lightbox always asks for the full picture, though the tile showed the small one.
  await s.page.click('.tile >> nth=0');
  await s.page.waitForSelector('.lightbox');
  await s.page.waitForFunction(() => window.__fakeShell.mediaLoads.some((l) => l.by === 'img' && l.r === 'media/11/1/full'));
  assert.equal(await s.page.locator('.lightbox button[aria-label="Перейти к сообщению"]').count(), 1);
  await s.page.click('.lightbox button[aria-label="Закрыть"]');
  const prevented = await s.page.evaluate(() => {
    const tile = document.querySelectorAll('.tile')[0];
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 });
    tile.dispatchEvent(event);
    return event.defaultPrevented;
  });
  assert.equal(prevented, true, 'the native menu is suppressed');
  await s.page.waitForSelector('.bub[data-mid="504"].bub-flash');

  await chooseTab(s.page, 'Файлы');
  assert.deepEqual((await tabs(s.page)).map((t) => t.selected), ['false', 'true', 'false', 'false']);
  const fileRows = () =>
    s.page.evaluate(() =>
      [...document.querySelectorAll('.file')].map((f) => ({
        name: f.querySelector('.file__name').textContent,
        size: f.querySelector('.file__size').textContent,
        button: f.querySelector('.file__download')?.getAttribute('aria-label') ?? null,
        soon: f.querySelector('.file__soon')?.textContent ?? null,
      })),
    );
  assert.deepEqual(await fileRows(), [{ name: 'план.pdf', size: '1.5 КБ', button: 'Скачать файл', soon: null }]);
  const [download] = await Promise.all([s.page.waitForEvent('download'), s.page.click('.file__download')]);
  assert.equal(download.suggestedFilename(), 'план.pdf');
  assert.deepEqual(await s.calls('download_media'), [{ container_tenant_id: 11, storage_ref: 'media/11/2/full' }]);
  assert.equal(await s.page.locator('a[download]').count(), 0, 'the temporary link is gone');

  await chooseTab(s.page, 'Голос');
  assert.deepEqual(await fileRows(), [
    { name: 'Голосовое сообщение', size: '900 Б', button: null, soon: 'Скоро' },
    { name: 'песня.mp3', size: '3.0 МБ', button: 'Скачать аудио', soon: null },
    { name: 'Аудио', size: '2.0 КБ', button: 'Скачать аудио', soon: null },
  ]);
  assert.equal(await s.page.getAttribute('.file__download', 'title'), 'Скачать');
  const [nameless] = await Promise.all([s.page.waitForEvent('download'), s.page.click('.file__download >> nth=1')]);
  assert.equal(nameless.suggestedFilename(), 'файл');

  await chooseTab(s.page, 'Ссылки');
  assert.deepEqual(
    await s.page.locator('.tabpanel p').allTextContents(),
    ['Ссылок в переписке пока нет.', 'Сбор ссылок из переписки — в разработке.'],
  );
  assert.equal((await tabs(s.page))[2].badge, null);
  assert.deepEqual(s.pageErrors, []);
  await s.close();
});

test('shared media: no file name passes for another in the panel, a blank one shows the kind and is saved as "файл"', async () => {
  const named = [
    withAttachments(msg(4, 'other', ''), [
      att(1, 'image', { mini_ref: 'media/11/1/mini', filename: 'вид\u202egnp.exe' }),
      att(2, 'image', { filename: '\u200b\u200b' }),
    ]),
    withAttachments(msg(5, 'other', ''), [
      att(3, 'document', { filename: 'счёт\u202efdp.exe' }),
      att(4, 'document', { filename: '   ' }),
      att(5, 'audio', { filename: '\u2066\u2069' }),
    ]),
  ];
  // A 1 x 1 PNG for both pictures, so that their tiles keep the picture and its alt text.
  const pixel = { type: 'image/png', base64: 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==' };
  const s = await signedIn(
    { open_chat: { value: named }, chat_info: groupInfo([]), download_media: { bytes: [1] } },
    { ...INFO_OPEN, media: { 'media/11/1/mini': pixel, 'media/11/2/full': pixel } },
  );
  await s.page.waitForSelector('.tile');
  assert.deepEqual(
    await s.page.$$eval('.tile', (list) => list.map((t) => [t.getAttribute('aria-label'), t.querySelector('img')?.alt ?? null])),
    [
      ['Открыть фото: видgnp.exe', 'видgnp.exe'],
      ['Открыть фото', 'Фото'],
    ],
  );
  await chooseTab(s.page, 'Файлы');
  assert.deepEqual(await s.page.locator('.file__name').allTextContents(), ['счётfdp.exe', 'Файл']);
  const [first] = await Promise.all([s.page.waitForEvent('download'), s.page.click('.file__download >> nth=0')]);
  assert.equal(first.suggestedFilename(), 'счётfdp.exe');
  const [second] = await Promise.all([s.page.waitForEvent('download'), s.page.click('.file__download >> nth=1')]);
  assert.equal(second.suggestedFilename(), 'файл');
  await chooseTab(s.page, 'Голос');
  assert.deepEqual(await s.page.locator('.file__name').allTextContents(), ['Аудио']);
  await s.close();
});

test('shared media: the empty texts; a failed download shows nothing; the tab stays when another chat is opened', async () => {
  const s = await signedIn(
    {
      open_chat: [{ value: [msg(4, 'me', 'пусто')] }, { value: SHARED }],
      chat_info: [groupInfo([]), groupInfo([])],
      download_media: { error: 'сервер отклонил запрос [not_found]: медиа не найдено' },
    },
    INFO_OPEN,
  );
  await s.page.waitForSelector('.tabpanel');
  const empties = [];
  for (const label of ['Медиа', 'Файлы', 'Ссылки', 'Голос']) {
    await chooseTab(s.page, label);
    empties.push(await s.page.textContent('.tabpanel .info__hint'));
  }
  assert.deepEqual(empties, ['Общих фото пока нет.', 'Общих файлов пока нет.', 'Ссылок в переписке пока нет.', 'Голосовых и аудио пока нет.']);
  assert.deepEqual((await tabs(s.page)).map((t) => t.badge), [null, null, null, null]);

  await chooseTab(s.page, 'Файлы');
  await s.page.click('.row:has-text("Книжный клуб")');
  await s.page.waitForSelector('.file');
  assert.deepEqual((await tabs(s.page)).map((t) => t.selected), ['false', 'true', 'false', 'false']);
  await s.page.click('.file__download');
  await waitForCalls(s, 'download_media', 1);
  await settled(s.page);
  assert.equal(await s.page.locator('.banner, [role="alert"]').count(), 0, 'a failed download is silent');
  assert.deepEqual(s.pageErrors, []);
  await s.close();
});

// --- Own profile --------------------------------------------------------------------------

const PROFILE_DTO = {
  account_id: PROFILE.account_id,
  tenant_id: 909,
  display_name: 'Анна Смирнова',
  nickname: 'anna',
  bio: 'Люблю горы',
  contour: 'tesmira',
};

const BIO = '#profile-bio';
const SAVE = '.profile__actions .k-btn--primary';

async function openProfile(s) {
  await waitForCalls(s, 'open_chat', 1);
  await s.page.click('.rail__btn[aria-label="Профиль"]');
  await s.page.waitForSelector('.profile');
}

test('profile: loading, the loaded card, "Сохранить" only for a real change, the text sent as typed, "Сохранено" until the next edit', async () => {
  const s = await signedIn({ get_profile: { hold: true }, update_profile: { hold: true } });
  await openProfile(s);
  assert.equal(await s.page.textContent('.profile__title'), 'Профиль');
  assert.equal(await s.page.textContent('.profile__hint'), 'Загрузка профиля…');
  assert.equal(await s.page.textContent('.profile__name'), PROFILE.display_name, 'the login\'s name until loaded');
  await s.release('get_profile', { value: PROFILE_DTO });
  await s.page.waitForSelector(BIO);
  assert.equal(await s.page.textContent('.profile__name'), 'Анна Смирнова');
  assert.equal(await s.page.textContent('.profile__nick'), '@anna');
  assert.equal(await s.page.textContent('label[for="profile-bio"]'), 'О себе');
  assert.equal(await s.page.getAttribute(BIO, 'placeholder'), 'Расскажите о себе');
  assert.equal(await s.page.inputValue(BIO), 'Люблю горы');
  assert.deepEqual([await s.page.textContent(SAVE), await s.page.isDisabled(SAVE)], ['Сохранить', true]);

  await s.page.fill(BIO, '  Люблю горы   ');
  assert.equal(await s.page.isDisabled(SAVE), true, 'only blanks added');
  await s.page.fill(BIO, ' Люблю горы и книги\n');
  assert.equal(await s.page.isDisabled(SAVE), false);
  await s.page.click(SAVE);
  await waitForCalls(s, 'update_profile', 1);
  assert.deepEqual([await s.page.textContent(SAVE), await s.page.isDisabled(SAVE)], ['Сохранение…', true]);
  assert.equal(await s.page.isDisabled(BIO), true);
  assert.deepEqual(await s.calls('update_profile'), [{ bio: ' Люблю горы и книги\n' }]);
  await s.release('update_profile', { value: { ...PROFILE_DTO, bio: 'Люблю горы и книги' } });
  await s.page.waitForSelector('.profile__status');
  assert.equal(await s.page.textContent('.profile__status'), 'Сохранено');
  assert.equal(await s.page.inputValue(BIO), 'Люблю горы и книги', 'the saved text as the server answered it');
  assert.equal(await s.page.isDisabled(SAVE), true);
  await s.page.type(BIO, '!');
  assert.equal(await s.page.locator('.profile__status').count(), 0, 'an edit hides "Сохранено"');
  assert.equal(await s.page.isDisabled(SAVE), false);

  await s.page.click('.profile .k-btn--danger');
  await s.page.waitForSelector('form.card');
  assert.equal((await s.calls('logout')).length, 1);
  await s.close();
});

test('profile failures: the text as it came, the marker included, the typed text kept; the fallback otherwise', async () => {
  const s = await signedIn({
    get_profile: { value: PROFILE_DTO },
    update_profile: [{ error: 'KNET_DISCONNECTED: соединение закрыто' }, { network: true }],
  });
  await openProfile(s);
  await s.page.waitForSelector(BIO);
  await s.page.fill(BIO, 'Новый текст');
  await s.page.click(SAVE);
  await s.page.waitForSelector('.profile__error');
  assert.equal(await s.page.textContent('.profile__error[role="alert"]'), 'KNET_DISCONNECTED: соединение закрыто');
  assert.equal(await s.page.locator('.banner').count(), 0, 'the profile panel raises no banner');
  assert.equal(await s.page.inputValue(BIO), 'Новый текст');
  await s.page.click(SAVE);
  await s.page.waitForSelector('.profile__error:has-text("Не удалось обратиться к серверу.")');
  assert.equal(await s.page.inputValue(BIO), 'Новый текст');
  await s.close();

  const failing = await signedIn({ get_profile: { error: 'сервер отклонил запрос [internal]: сбой' } });
  await openProfile(failing);
  await failing.page.waitForSelector('.profile__error');
  assert.equal(await failing.page.textContent('.profile__error'), 'сервер отклонил запрос [internal]: сбой');
  assert.equal(await failing.page.inputValue(BIO), '');
  // Shown again, the panel loads the profile again.
  await failing.page.click('.rail__btn[aria-label="Чаты"]');
  await failing.setAnswer('get_profile', { value: PROFILE_DTO });
  await failing.page.click('.rail__btn[aria-label="Профиль"]');
  await failing.page.waitForFunction(() => document.querySelector('#profile-bio')?.value === 'Люблю горы');
  assert.equal(await failing.page.locator('.profile__error').count(), 0);
  assert.equal((await failing.calls('get_profile')).length, 2);
  await failing.close();
});
