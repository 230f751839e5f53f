// Builds the page with the project's own Vite configuration into a folder of the test's choosing.
import { build } from 'vite';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { join } from 'node:path';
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
export async function buildPage({ mode = 'production', env = {} } = {}) {
  const outDir = mkdtempSync(join(testOut(), `build-${mode}-`));
  // Each test process removes its own builds when it ends.
  process.once('exit', () => rmSync(outDir, { recursive: true, force: true }));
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
