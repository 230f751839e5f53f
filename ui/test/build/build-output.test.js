import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { buildPage, sharedPage } from '../support/page-build.js';

let out;

function files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    return statSync(full).isDirectory() ? files(full) : [full];
  });
}

const listing = (dir) => files(dir).map((f) => '/' + relative(dir, f)).sort();

before(async () => {
  out = await buildPage();
});

test('the build emits exactly the page, one script, one style sheet and the logo', () => {
  const paths = listing(out);
  assert.equal(paths.length, 4, paths.join(', '));
  assert.ok(paths.includes('/index.html'));
  assert.ok(paths.includes('/korvenna.png'));
  assert.equal(paths.filter((p) => /^\/assets\/index-[A-Za-z0-9_-]+\.js$/.test(p)).length, 1, paths.join(', '));
  assert.equal(paths.filter((p) => /^\/assets\/index-[A-Za-z0-9_-]+\.css$/.test(p)).length, 1, paths.join(', '));
});

test('index.html, element by element, names exactly the emitted script and style sheet', () => {
  const html = readFileSync(join(out, 'index.html'), 'utf8');
  const paths = listing(out);
  const script = paths.find((p) => p.endsWith('.js'));
  const style = paths.find((p) => p.endsWith('.css'));
  const expected = [
    '<!doctype html>',
    '<html lang="ru" data-theme="dark" data-palette="tesmira">',
    '<head>',
    '<meta charset="utf-8" />',
    '<meta name="viewport" content="width=device-width, initial-scale=1" />',
    '<title>Корвенна</title>',
    /^<!-- .*favicon\.ico.* -->$/,
    '<link rel="icon" type="image/png" href="/korvenna.png" />',
    '<!-- Никаких внешних шрифтов/скриптов/стилей: всё локально в сборке. -->',
    `<script type="module" crossorigin src="${script}"></script>`,
    `<link rel="stylesheet" crossorigin href="${style}">`,
    '</head>',
    '<body>',
    '<div id="app"></div>',
    '</body>',
    '</html>',
  ];
  const lines = html.split('\n').map((l) => l.trim()).filter(Boolean);
  assert.equal(lines.length, expected.length, html);
  expected.forEach((want, i) => {
    if (want instanceof RegExp) assert.match(lines[i], want);
    else assert.equal(lines[i], want);
  });
  // Every local reference of the page is one of the emitted files; nothing is loaded from elsewhere.
  const refs = [...html.matchAll(/(?:src|href)="([^"]+)"/g)].map((m) => m[1]);
  for (const ref of refs) assert.ok(paths.includes(ref), ref);
});

test('the logo is a 256 x 256 PNG', () => {
  const png = readFileSync(join(out, 'korvenna.png'));
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  assert.equal(png.toString('ascii', 12, 16), 'IHDR');
  assert.equal(png.readUInt32BE(16), 256);
  assert.equal(png.readUInt32BE(20), 256);
});

test('the same sources build to the same bytes under the same names', async () => {
  const again = await buildPage();
  assert.deepEqual(listing(again), listing(out));
  for (const path of listing(out)) {
    assert.ok(readFileSync(join(out, path)).equals(readFileSync(join(again, path))), path);
  }
});

test('the page the browser tests share is what the sources build now, one per mode and build-time variables', async () => {
  const shared = await sharedPage();
  assert.deepEqual(listing(shared), listing(out));
  for (const path of listing(out)) {
    assert.ok(readFileSync(join(out, path)).equals(readFileSync(join(shared, path))), path);
  }
  assert.equal(await sharedPage(), shared, 'built once');
  const others = [await sharedPage({ mode: 'harness' }), await sharedPage({ env: { VITE_DEV_PREFILL_LOGIN: 'x' } })];
  assert.equal(new Set([shared, ...others]).size, 3);
  assert.ok(listing(others[0]).includes('/test/harness/harness.html'), listing(others[0]).join(', '));
});
