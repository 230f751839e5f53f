import { test } from 'node:test';
import assert from 'node:assert/strict';

// A root element and a colour-scheme query, just enough for the appearance store.
const attributes = new Map([['data-theme', 'dark']]);
const inlineStyle = new Map();
globalThis.document = {
  documentElement: {
    getAttribute: (name) => (attributes.has(name) ? attributes.get(name) : null),
    setAttribute: (name, value) => attributes.set(name, String(value)),
    style: { setProperty: (name, value) => inlineStyle.set(name, value) },
  },
};
const query = {
  matches: true,
  listeners: [],
  addEventListener(type, cb) {
    if (type === 'change') this.listeners.push(cb);
  },
  set(dark) {
    this.matches = dark;
    for (const cb of this.listeners) cb({ matches: dark });
  },
};
let queriesMade = 0;
globalThis.matchMedia = (text) => {
  assert.equal(text, '(prefers-color-scheme: dark)');
  queriesMade += 1;
  return query;
};

const store = await import('../../src/lib/theme.js');

test('the system query is made once, when the module loads', () => {
  assert.equal(queriesMade, 1);
});

test('theme: "system" follows the scheme, a fixed choice does not, "system" again resolves at once', () => {
  let notified = 0;
  const off = store.onThemeChange(() => (notified += 1));
  query.matches = false;
  store.initTheme();
  assert.equal(attributes.get('data-palette'), 'tesmira', 'a missing palette becomes tesmira');
  assert.equal(attributes.get('data-theme'), 'light', 'index.html\'s dark is replaced by the system scheme');
  assert.equal(store.getTheme(), 'system');

  const steps = [
    [() => query.set(true), 'system', 'dark'],
    [() => query.set(false), 'system', 'light'],
    [() => store.setTheme('dark'), 'dark', 'dark'],
    [() => query.set(true), 'dark', 'dark'],
    [() => query.set(false), 'dark', 'dark'],
    [() => store.setTheme('light'), 'light', 'light'],
    [() => query.set(true), 'light', 'light'],
    [() => store.setTheme('system'), 'system', 'dark'],
    [() => query.set(false), 'system', 'light'],
  ];
  for (const [i, [step, choice, applied]] of steps.entries()) {
    step();
    assert.equal(store.getTheme(), choice, `step ${i}`);
    assert.equal(attributes.get('data-theme'), applied, `step ${i}`);
  }
  // initTheme, then every step that applied a theme: not the scheme changes under a fixed choice.
  assert.equal(notified, 1 + steps.length - 3, 'subscribers hear about every applied theme');
  off();
  const before = notified;
  store.setTheme('dark');
  assert.equal(notified, before, 'a removed subscriber hears nothing');
});

test('palette: written to the root, reported only when known', () => {
  let notified = 0;
  const off = store.onThemeChange(() => (notified += 1));
  const cases = [
    ['gzhel', 'gzhel'],
    ['malachite', 'malachite'],
    ['tesmira', 'tesmira'],
    ['purple', 'tesmira'],
    ['', 'tesmira'],
  ];
  for (const [code, reported] of cases) {
    store.setPalette(code);
    assert.equal(attributes.get('data-palette'), code);
    assert.equal(store.getPalette(), reported, code);
  }
  assert.equal(notified, cases.length);
  off();
});

test('initTheme keeps a palette that index.html gave', () => {
  attributes.set('data-palette', 'gzhel');
  store.initTheme();
  assert.equal(attributes.get('data-palette'), 'gzhel');
});

test('scale: clamped to 0.8..1.6, written as --k-scale, subscribers told', () => {
  assert.deepEqual({ ...store.scaleRange }, { min: 0.8, max: 1.6 });
  const heard = [];
  const off = store.onScaleChange(() => heard.push(store.getScale()));
  store.initScale();
  assert.equal(store.getScale(), 1);
  assert.equal(inlineStyle.get('--k-scale'), '1');
  const cases = [
    [1.05, 1.05],
    [1.6, 1.6],
    [2, 1.6],
    [0.8, 0.8],
    [0.1, 0.8],
    [-3, 0.8],
    ['1.25', 1.25],
  ];
  for (const [value, want] of cases) {
    store.setScale(value);
    assert.equal(store.getScale(), want, String(value));
    assert.equal(inlineStyle.get('--k-scale'), String(want));
  }
  store.setScale(Number.NaN);
  assert.equal(store.getScale(), 1.25, 'a value that is not a number changes nothing');
  assert.deepEqual(heard, [1, ...cases.map(([, want]) => want)]);
  off();
});
