import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { existsSync, statSync } from 'node:fs';
import { PROFILE, useApp } from '../support/app-fixture.js';
import { msg, signedIn } from '../support/main-fixture.js';
import { artifactsDir } from '../support/page-build.js';

const app = useApp();

// Accent and page background of each theme and palette, and two nickname colours per theme.
const SETS = [
  ['dark', 'tesmira', '#2563EB', '#1A1F2B'],
  ['light', 'tesmira', '#1F5FB0', '#F4F8FF'],
  ['dark', 'gzhel', '#0E7490', '#15231C'],
  ['light', 'gzhel', '#0E6276', '#F0F7F2'],
  ['dark', 'malachite', '#0F7E96', '#26221F'],
  ['light', 'malachite', '#0E6276', '#FBF6EE'],
];
const NICKS = { dark: ['#C48892', '#F2DAE5'], light: ['#C37D6F', '#EE4A96'] };

const rgb = (hex) => {
  const n = parseInt(hex.slice(1), 16);
  return `rgb(${n >> 16}, ${(n >> 8) & 255}, ${n & 255})`;
};

const look = (page) =>
  page.evaluate(() => {
    const root = document.documentElement;
    const css = getComputedStyle(root);
    return {
      theme: root.getAttribute('data-theme'),
      palette: root.getAttribute('data-palette'),
      accent: css.getPropertyValue('--k-color-accent').trim(),
      nick1: css.getPropertyValue('--k-nick-1').trim(),
      nick12: css.getPropertyValue('--k-nick-12').trim(),
      background: getComputedStyle(document.body).backgroundColor,
      fontSize: css.fontSize,
    };
  });

const pressed = (page, group) =>
  page.evaluate(
    (g) =>
      [...document.querySelectorAll(`[role="group"][aria-label="${g}"] button`)]
        .filter((b) => b.getAttribute('aria-pressed') === 'true')
        .map((b) => b.textContent.trim()),
    group,
  );

async function loggedIn(colorScheme) {
  const s = await app.open({ colorScheme, answers: { connect_and_login: { value: PROFILE } } });
  await s.page.waitForSelector('form.card');
  await s.page.click('button[type="submit"]');
  await s.page.click('.rail__btn[aria-label="Настройки"]');
  await s.page.waitForSelector('.settings');
  return s;
}

test('before the script runs the page shows dark tesmira, whatever the system prefers', async () => {
  const page = await app.browser.context.newPage();
  await page.emulateMedia({ colorScheme: 'light' });
  await page.route('**/assets/*.js', (route) => route.abort());
  await page.goto(app.baseUrl + '/');
  const got = await look(page);
  assert.equal(got.theme, 'dark');
  assert.equal(got.palette, 'tesmira');
  assert.equal(got.background, rgb('#1A1F2B'));
  await page.close();
});

test('the theme follows the system while "Системная" is chosen, and only then', async () => {
  const s = await loggedIn('light');
  assert.equal((await look(s.page)).theme, 'light');
  assert.deepEqual(await pressed(s.page, 'Тема'), ['Системная']);
  const steps = [
    [() => s.page.emulateMedia({ colorScheme: 'dark' }), 'dark', ['Системная']],
    [() => s.page.emulateMedia({ colorScheme: 'light' }), 'light', ['Системная']],
    [() => s.page.click('button:has-text("Тёмная")'), 'dark', ['Тёмная']],
    [() => s.page.emulateMedia({ colorScheme: 'light' }), 'dark', ['Тёмная']],
    [() => s.page.click('button:has-text("Светлая")'), 'light', ['Светлая']],
    [() => s.page.emulateMedia({ colorScheme: 'dark' }), 'light', ['Светлая']],
    [() => s.page.click('button:has-text("Системная")'), 'dark', ['Системная']],
    [() => s.page.emulateMedia({ colorScheme: 'light' }), 'light', ['Системная']],
  ];
  for (const [i, [step, theme, marked]] of steps.entries()) {
    await step();
    await s.page.waitForFunction((t) => document.documentElement.getAttribute('data-theme') === t, theme);
    assert.deepEqual(await pressed(s.page, 'Тема'), marked, `step ${i}`);
  }
  await s.close();
});

test('each theme and palette gives its own colours', async () => {
  const s = await loggedIn('dark');
  for (const [theme, palette, accent, background] of SETS) {
    await s.page.click(`button:has-text("${theme === 'dark' ? 'Тёмная' : 'Светлая'}")`);
    await s.page.click(`button:has-text("${{ tesmira: 'Тесмира', gzhel: 'Гжель', malachite: 'Малахит' }[palette]}")`);
    const got = await look(s.page);
    assert.equal(got.theme, theme);
    assert.equal(got.palette, palette);
    assert.equal(got.accent.toUpperCase(), accent, `${theme} ${palette}`);
    assert.equal(got.background, rgb(background), `${theme} ${palette}`);
    assert.deepEqual([got.nick1.toUpperCase(), got.nick12.toUpperCase()], NICKS[theme], `${theme} ${palette}`);
    assert.equal((await pressed(s.page, 'Палитра')).length, 1);
  }
  // An unknown palette on the root: reported (and marked) as tesmira.
  await s.page.evaluate(() => document.documentElement.setAttribute('data-palette', 'purple'));
  await s.page.click('button:has-text("Системная")');
  assert.deepEqual(await pressed(s.page, 'Палитра'), ['Тесмира']);
  await s.close();
});

test('the scale slider: 80 % to 160 %, the whole page in rem', async () => {
  const s = await loggedIn('dark');
  const slider = s.page.locator('input[type="range"][aria-label="Масштаб интерфейса"]');
  assert.equal(await slider.getAttribute('min'), '0.8');
  assert.equal(await slider.getAttribute('max'), '1.6');
  assert.equal(await slider.getAttribute('step'), '0.05');
  assert.equal(await s.page.textContent('.settings__value'), '100%');
  const cases = [
    ['1.6', '160%', '25.6px'],
    ['0.8', '80%', '12.8px'],
    ['1.05', '105%', '16.8px'],
    ['1', '100%', '16px'],
  ];
  for (const [value, text, fontSize] of cases) {
    await slider.fill(value);
    assert.equal(await s.page.textContent('.settings__value'), text);
    assert.equal((await look(s.page)).fontSize, fontSize);
    assert.equal(await s.page.evaluate(() => document.documentElement.style.getPropertyValue('--k-scale')), value);
  }
  // The title bar is 2.75rem high: it grows with the scale.
  await slider.fill('1.6');
  const height = await s.page.evaluate(() => document.querySelector('.titlebar').getBoundingClientRect().height);
  // Layout rounds to 1/64 px.
  assert.ok(Math.abs(height - 2.75 * 25.6) < 0.05, String(height));
  await s.close();
});

test('the settings panel texts', async () => {
  const s = await loggedIn('dark');
  const texts = await s.page.evaluate(() => ({
    title: document.querySelector('.settings__title').textContent,
    groups: [...document.querySelectorAll('.settings__group-title')].map((e) => e.textContent),
    soon: [...document.querySelectorAll('.settings__soon-item')].map((e) => [
      e.querySelector('.settings__soon-name').textContent,
      e.querySelector('.settings__soon-note').textContent,
      e.querySelector('.settings__tag').textContent,
    ]),
    live: document.querySelector('.settings__value').getAttribute('aria-live'),
  }));
  assert.deepEqual(texts, {
    title: 'Настройки',
    groups: ['Тема', 'Палитра', 'Масштаб интерфейса', 'Скоро'],
    soon: [
      ['Уведомления', 'Звуки, баннеры, режим «не беспокоить»', 'Скоро'],
      ['Приватность', 'Кто видит профиль, статус «в сети», блокировки', 'Скоро'],
      ['Хранилище', 'Кэш медиа, автозагрузка, очистка', 'Скоро'],
    ],
    live: 'polite',
  });
  await s.close();
});

test('screenshots of the login screen in both themes', async () => {
  for (const scheme of ['dark', 'light']) {
    const s = await app.open({ colorScheme: scheme });
    await s.page.waitForSelector('form.card');
    await s.page.waitForFunction(() => [...document.images].every((img) => img.complete && img.naturalWidth > 0));
    assert.equal((await look(s.page)).theme, scheme);
    const file = join(artifactsDir(), `login-${scheme}.png`);
    await s.page.screenshot({ path: file });
    assert.ok(existsSync(file) && statSync(file).size > 1000, file);
    await s.close();
  }
});

test('with reduced motion preferred, transitions end at once; otherwise they keep their durations', async () => {
  const s = await app.open();
  await s.page.waitForSelector('form.card');
  const durations = () =>
    s.page.evaluate(() =>
      getComputedStyle(document.querySelector('.k-btn'))
        .transitionDuration.split(',')
        .map((d) => parseFloat(d)),
    );
  for (const d of await durations()) assert.ok(d < 0.001, `reduced: ${d}s`);
  await s.page.emulateMedia({ reducedMotion: 'no-preference' });
  assert.deepEqual(await durations(), [0.14, 0.14, 0.14]);
  await s.close();
});

test('emoji come from the colour emoji font: every font stack of the page ends with it, controls included', async () => {
  const reacted = { ...msg(5, 'other', 'Смотрите 🔥'), reactions: [{ emoji: '😂', count: 2, mine: false }] };
  const s = await signedIn(app, { open_chat: { value: [reacted] } });
  await s.page.waitForSelector('.bub__chip');
  await s.page.click('.emoji__trigger');
  await s.page.waitForSelector('.emoji__grid button');
  const stacks = await s.page.evaluate(() =>
    Object.fromEntries(
      [
        ['a reaction', '.bub__chip'],
        ['a message text', '.bub__text'],
        ['an emoji of the picker', '.emoji__grid button'],
        ['the composer', '.composer__field'],
        ['a chat row', '.row'],
        ['the page', 'body'],
      ].map(([what, selector]) => [what, getComputedStyle(document.querySelector(selector)).fontFamily]),
    ),
  );
  for (const [what, stack] of Object.entries(stacks)) {
    const families = stack.split(',').map((f) => f.trim().replace(/^["']|["']$/g, ''));
    assert.equal(families.at(-1), 'Noto Color Emoji', `${what}: ${stack}`);
    assert.equal(families[0], 'system-ui', `${what}: the text font comes first: ${stack}`);
  }
  await s.close();
});
