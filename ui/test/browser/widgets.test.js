import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { sharedPage } from '../support/page-build.js';
import { serve } from '../support/static-server.js';
import { launchBrowser } from '../support/browser.js';

let server;
let browser;
let page;

before(async () => {
  server = await serve(await sharedPage({ mode: 'harness' }));
  browser = await launchBrowser();
  page = await browser.context.newPage();
  await page.goto(`${server.url}/test/harness/harness.html`);
  await page.waitForFunction(() => typeof window.mountWidget === 'function');
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const mount = (props) => page.evaluate((p) => window.mountWidget(p), props);

const attrs = (selector) =>
  page.evaluate(
    (sel) => Object.fromEntries([...document.querySelector(sel).attributes].map((a) => [a.name, a.value])),
    selector,
  );

test('Button: classes, type, disabled, accessible name and the menu attributes only with haspopup', async () => {
  const cases = [
    [{}, { class: /^k-btn k-btn--primary( |$)/, type: 'button' }, ['aria-haspopup', 'aria-expanded', 'aria-label', 'disabled']],
    [{ variant: 'ghost', type: 'submit', label: 'Отправить' }, { class: /k-btn--ghost/, type: 'submit', 'aria-label': 'Отправить' }, ['aria-haspopup']],
    [{ variant: 'danger', disabled: true }, { class: /k-btn--danger/, disabled: '' }, ['aria-expanded']],
    [{ variant: 'icon', haspopup: true }, { class: /k-btn--icon/, 'aria-haspopup': 'menu', 'aria-expanded': 'false' }, []],
    [{ haspopup: true, expanded: true }, { 'aria-haspopup': 'menu', 'aria-expanded': 'true' }, []],
    [{ haspopup: false, expanded: true }, {}, ['aria-haspopup', 'aria-expanded']],
  ];
  for (const [props, want, absent] of cases) {
    await mount({ kind: 'button', props, text: 'Жми' });
    const got = await attrs('.slot button');
    for (const [name, value] of Object.entries(want)) {
      if (value instanceof RegExp) assert.match(got[name] ?? '', value, `${JSON.stringify(props)} ${name}`);
      else assert.equal(got[name], value, `${JSON.stringify(props)} ${name}`);
    }
    for (const name of absent) assert.equal(name in got, false, `${JSON.stringify(props)} has no ${name}`);
  }
});

test('Button: a click reaches onclick with the event; a disabled button reports nothing', async () => {
  await mount({ kind: 'button', text: 'Жми' });
  await page.click('.slot button');
  assert.deepEqual(await page.evaluate(() => window.__widget.clicks), ['click']);
  await mount({ kind: 'button', props: { disabled: true }, text: 'Жми' });
  await page.click('.slot button', { force: true });
  assert.deepEqual(await page.evaluate(() => window.__widget.clicks), []);
});

test('TextField: label tied to the control, default ids unique, value bound both ways', async () => {
  await mount({ kind: 'textfield', props: { label: 'Имя', placeholder: 'Введите' }, count: 20 });
  const fields = await page.evaluate(() =>
    [...document.querySelectorAll('.k-field')].map((f) => ({
      labelFor: f.querySelector('label.k-field__label').htmlFor,
      id: f.querySelector('input').id,
      type: f.querySelector('input').type,
      placeholder: f.querySelector('input').placeholder,
    })),
  );
  const ids = fields.map((f) => f.id);
  assert.equal(new Set(ids).size, 20, 'ids are unique within the page');
  for (const f of fields) {
    assert.match(f.id, /^k-input-[0-9a-z]{1,6}$/);
    assert.equal(f.labelFor, f.id);
    assert.equal(f.type, 'text');
    assert.equal(f.placeholder, 'Введите');
  }
  await mount({ kind: 'textfield', props: { id: 'profile-bio', value: 'старое' } });
  assert.equal(await page.inputValue('#profile-bio'), 'старое');
  assert.equal(await page.locator('.k-field__label').count(), 0, 'no label element without a label');
  await page.fill('#profile-bio', 'новое');
  assert.equal(await page.evaluate(() => window.__widget.value), 'новое');
  await page.evaluate(() => window.__setWidgetValue('снаружи'));
  assert.equal(await page.inputValue('#profile-bio'), 'снаружи');
  await mount({ kind: 'textfield', props: { disabled: true } });
  assert.equal(await page.isDisabled('.k-field input'), true);
});

test('TextField, multiline: grows with its text up to maxRows, then scrolls; heights in rem', async () => {
  await mount({ kind: 'textfield', props: { multiline: true, maxRows: 6, id: 'area' } });
  const measure = () =>
    page.evaluate(() => {
      const area = document.querySelector('#area');
      return {
        rows: area.rows,
        classes: area.className,
        styleHeight: area.style.height,
        height: area.getBoundingClientRect().height,
        lineHeight: parseFloat(getComputedStyle(area).lineHeight),
        overflowY: area.style.overflowY,
      };
    });
  const first = await measure();
  assert.equal(first.rows, 1);
  assert.match(first.classes, /k-field__control k-field__control--area/);
  assert.match(first.styleHeight, /rem$/);
  const grown = [];
  for (let lines = 1; lines <= 9; lines++) {
    await page.fill('#area', Array.from({ length: lines }, (_, i) => `строка ${i + 1}`).join('\n'));
    grown.push(await measure());
  }
  const heights = grown.map((m) => m.height);
  for (let i = 1; i < 6; i++) assert.ok(heights[i] > heights[i - 1], `grows at line ${i + 1}: ${heights}`);
  for (let i = 6; i < 9; i++) assert.equal(heights[i], heights[5], `stops at six lines: ${heights}`);
  // Six whole lines visible (the box adds its padding and borders), not one more.
  const visible = (m) => (m.height - 16 - 2) / m.lineHeight;
  assert.ok(Math.abs(visible(grown[5]) - 6) < 0.05, `six lines visible: ${visible(grown[5])}`);
  assert.deepEqual(grown.map((m) => m.overflowY), ['hidden', 'hidden', 'hidden', 'hidden', 'hidden', 'hidden', 'auto', 'auto', 'auto']);
  // A value set from outside grows it as well, and the rem height follows a scale change.
  await page.evaluate(() => window.__setWidgetValue('a\nb\nc'));
  await page.waitForFunction(() => document.querySelector('#area').style.overflowY === 'hidden');
  const threeLines = (await measure()).height;
  await page.evaluate(() => document.documentElement.style.setProperty('--k-scale', '1.5'));
  const scaled = (await measure()).height;
  await page.evaluate(() => document.documentElement.style.setProperty('--k-scale', '1'));
  assert.ok(Math.abs(scaled - threeLines * 1.5) < 1, `${threeLines} -> ${scaled}`);
});

test('Icon: one path per path text, the label as title and role, hidden without a label', async () => {
  const cases = [
    [{ path: 'M1 1L2 2' }, { paths: 1, title: null, role: null, ariaLabel: null, hidden: 'true', viewBox: '0 0 24 24', width: 'var(--k-font-size-lg)' }],
    [{ path: ['M1 1', 'M2 2', 'M3 3'], label: 'Поиск', size: '2rem', viewBox: '0 0 10 10' },
      { paths: 3, title: 'Поиск', role: 'img', ariaLabel: 'Поиск', hidden: null, viewBox: '0 0 10 10', width: '2rem' }],
    [{}, { paths: 0, title: null, role: null, ariaLabel: null, hidden: 'true', viewBox: '0 0 24 24', width: 'var(--k-font-size-lg)' }],
  ];
  for (const [props, want] of cases) {
    await mount({ kind: 'icon', props });
    const got = await page.evaluate(() => {
      const svg = document.querySelector('.slot svg');
      return {
        paths: svg.querySelectorAll('path').length,
        title: svg.querySelector('title')?.textContent ?? null,
        role: svg.getAttribute('role'),
        ariaLabel: svg.getAttribute('aria-label'),
        hidden: svg.getAttribute('aria-hidden'),
        viewBox: svg.getAttribute('viewBox'),
        width: svg.style.width,
        height: svg.style.height,
        stroke: [svg.getAttribute('fill'), svg.getAttribute('stroke'), svg.getAttribute('stroke-width'), svg.getAttribute('focusable')],
        cls: svg.getAttribute('class'),
      };
    });
    assert.equal(got.height, got.width);
    assert.deepEqual(got.stroke, ['none', 'currentColor', '2', 'false']);
    assert.match(got.cls, /^k-icon/);
    delete got.height;
    delete got.stroke;
    delete got.cls;
    assert.deepEqual(got, want, JSON.stringify(props));
  }
});

test('Avatar: the initial, the nickname colour of the id, the online dot', async () => {
  const cases = [
    [{ name: ' вера ', colorId: 13 }, { ch: 'В', bg: 'var(--k-nick-2)', online: null }],
    [{ name: '', colorId: -2147483648, online: true }, { ch: '?', bg: 'var(--k-nick-9)', online: 'в сети' }],
    [{ name: 'Zed', size: '2rem' }, { ch: 'Z', bg: 'var(--k-nick-1)', online: null }],
  ];
  for (const [props, want] of cases) {
    await mount({ kind: 'avatar', props });
    const got = await page.evaluate(() => {
      const el = document.querySelector('.slot .avatar');
      return {
        ch: el.querySelector('.avatar__ch').textContent,
        bg: el.style.background || el.style.backgroundColor,
        online: el.querySelector('.avatar__online')?.getAttribute('title') ?? null,
        hidden: el.getAttribute('aria-hidden'),
        width: el.style.width,
        widthPx: el.getBoundingClientRect().width,
        fontPx: parseFloat(getComputedStyle(el).fontSize),
      };
    });
    assert.equal(got.ch, want.ch);
    assert.match(got.bg, new RegExp(want.bg.replace(/[()]/g, '\\$&')));
    assert.equal(got.online, want.online);
    assert.equal(got.hidden, 'true');
    const size = props.size ?? 'var(--k-space-7)';
    assert.equal(got.width, size);
    assert.ok(Math.abs(got.fontPx - got.widthPx * 0.44) < 0.05, `${got.fontPx} vs ${got.widthPx}`);
  }
});
