// Builds the page with the project's own Vite configuration into a folder of the test's choosing.
import { build } from 'vite';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

export const uiRoot = fileURLToPath(new URL('../../', import.meta.url));

/** Where tests put their builds and artifacts: the CMake build folder when run by CTest. */
export function testOut() {
  const dir = process.env.KORVENNA_TEST_OUT || join(uiRoot, 'test-artifacts');
  mkdirSync(dir, { recursive: true });
  return dir;
}

export function artifactsDir() {
  const dir = join(testOut(), 'artifacts');
  mkdirSync(dir, { recursive: true });
  return dir;
}

/**
 * Builds into a fresh folder and answers it. `mode` "harness" adds the widget harness page;
 * `env` holds build-time variables (they are set only for the duration of the build).
 */
export async function buildPage({ mode = 'production', env = {}, keep = false } = {}) {
  const outDir = mkdtempSync(join(testOut(), `build-${mode}-`));
  // Each test process removes its own builds when it ends, unless it hands one on (sharedPage).
  if (!keep) process.once('exit', () => rmSync(outDir, { recursive: true, force: true }));
  const saved = {};
  for (const [key, value] of Object.entries(env)) {
    saved[key] = process.env[key];
    process.env[key] = value;
  }
  try {
    await build({
      configFile: join(uiRoot, 'vite.config.js'),
      mode,
      logLevel: 'warn',
      build: { outDir, emptyOutDir: true },
    });
  } finally {
    for (const [key, value] of Object.entries(saved)) {
      if (value === undefined) delete process.env[key];
      else process.env[key] = value;
    }
  }
  return outDir;
}

// What a build is made of: the page's sources, the harness page, the configuration and the locked
// packages, and the build-time variables.
const SOURCES = ['src', 'public', 'test/harness', 'index.html', 'vite.config.js', 'svelte.config.js', 'package-lock.json'];

function sourceDigest() {
  const hash = createHash('sha256');
  const add = (full) => {
    if (statSync(full).isDirectory()) {
      for (const name of readdirSync(full).sort()) add(join(full, name));
    } else {
      hash.update(`${relative(uiRoot, full)}\0`).update(readFileSync(full)).update('\0');
    }
  };
  for (const name of SOURCES) {
    const full = join(uiRoot, name);
    if (existsSync(full)) add(full);
  }
  const ambient = Object.keys(process.env).filter((key) => key.startsWith('VITE_')).sort();
  for (const key of ambient) hash.update(`${key}=${process.env[key]}\0`);
  return hash.digest('hex').slice(0, 16);
}

/**
 * The page built once for every test file that only serves it: twenty files each building the same
 * page took seconds of CPU apiece. Kept in the test folder by its sources, mode and `env`, so a
 * changed source builds afresh (and the pages of older sources are removed). Files that miss at
 * once each build, and the first to finish hands its folder on; the others use it.
 */
export async function sharedPage({ mode = 'production', env = {} } = {}) {
  const digest = sourceDigest();
  const variant = createHash('sha256')
    .update(JSON.stringify([mode, Object.entries(env).sort()]))
    .digest('hex')
    .slice(0, 12);
  const shelf = join(testOut(), 'shared-pages');
  const dir = join(shelf, `${digest}-${variant}`);
  if (existsSync(join(dir, 'index.html'))) return dir;
  mkdirSync(shelf, { recursive: true });
  for (const old of readdirSync(shelf)) {
    if (!old.startsWith(`${digest}-`)) rmSync(join(shelf, old), { recursive: true, force: true });
  }
  const built = await buildPage({ mode, env, keep: true });
  try {
    renameSync(built, dir);
  } catch (error) {
    rmSync(built, { recursive: true, force: true });
    if (!existsSync(join(dir, 'index.html'))) throw error;
  }
  return dir;
}
