// The appearance store: theme choice, palette and interface scale. They live only in this
// module and on the root element (data-theme, data-palette, --k-scale); nothing is persisted, so
// every start follows the system's colour scheme with the palette of index.html and scale 1.

const PALETTES = ['tesmira', 'gzhel', 'malachite'];
const DEFAULT_PALETTE = 'tesmira';

export const scaleRange = Object.freeze({ min: 0.8, max: 1.6 });

let choice = 'system';
let scale = 1;
const themeSubscribers = new Set();
const scaleSubscribers = new Set();

// Created once, when the script loads.
const systemDark =
  typeof globalThis.matchMedia === 'function' ? globalThis.matchMedia('(prefers-color-scheme: dark)') : null;

function root() {
  return globalThis.document.documentElement;
}

function notify(subscribers) {
  for (const cb of [...subscribers]) {
    try {
      cb();
    } catch (err) {
      console.error('[тема] подписчик упал:', err);
    }
  }
}

function effectiveTheme() {
  if (choice === 'dark' || choice === 'light') return choice;
  return systemDark?.matches ? 'dark' : 'light';
}

function applyTheme() {
  root().setAttribute('data-theme', effectiveTheme());
  notify(themeSubscribers);
}

function applyScale() {
  root().style.setProperty('--k-scale', String(scale));
  notify(scaleSubscribers);
}

let listening = false;

export function initTheme() {
  const el = root();
  if (!el.getAttribute('data-palette')) el.setAttribute('data-palette', DEFAULT_PALETTE);
  applyTheme();
  if (systemDark && !listening) {
    listening = true;
    systemDark.addEventListener('change', () => {
      if (choice === 'system') applyTheme();
    });
  }
}

export function setTheme(next) {
  choice = next === 'dark' || next === 'light' ? next : 'system';
  applyTheme();
}

export function getTheme() {
  return choice;
}

export function setPalette(code) {
  root().setAttribute('data-palette', String(code));
  notify(themeSubscribers);
}

export function getPalette() {
  const value = root().getAttribute('data-palette');
  return PALETTES.includes(value) ? value : DEFAULT_PALETTE;
}

export function onThemeChange(cb) {
  themeSubscribers.add(cb);
  return () => themeSubscribers.delete(cb);
}

export function onScaleChange(cb) {
  scaleSubscribers.add(cb);
  return () => scaleSubscribers.delete(cb);
}

export function initScale() {
  scale = 1;
  applyScale();
}

/** Clamps to scaleRange; a value that is not a number leaves the scale as it is. */
export function setScale(value) {
  const n = Number(value);
  if (!Number.isFinite(n)) return;
  scale = Math.min(scaleRange.max, Math.max(scaleRange.min, n));
  applyScale();
}

export function getScale() {
  return scale;
}
