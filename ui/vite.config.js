import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('.', import.meta.url));

// The shell embeds whatever dist/ holds, so the build must produce exactly one page, one script,
// one style sheet and the logo: no code splitting, no inlined assets, no preload helper.
// The script and style names keep the bundler's content hash.
export default defineConfig(({ mode }) => ({
  root,
  base: '/',
  plugins: [svelte()],
  build: {
    target: 'es2022',
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    rolldownOptions: {
      // The widget harness is a second page used only by the browser tests' own build.
      input:
        mode === 'harness'
          ? { index: `${root}index.html`, harness: `${root}test/harness/harness.html` }
          : { index: `${root}index.html` },
    },
  },
}));
