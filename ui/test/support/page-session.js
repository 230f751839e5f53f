// One page of the built program in Chromium with the stand-in shell installed.
import assert from 'node:assert/strict';
import { installFakeShell } from './fake-shell.js';

// What the page may call: its 26 commands, the program's live session and the page's store, the
// shell's window operations and what the web view keeps back (the clipboard's picture, dropped files).
const KNOWN = new Set([
  'connect_and_login', 'list_chats', 'open_chat', 'send_message', 'mark_read', 'upload_media_chunked',
  'send_media_message', 'send_album_message', 'download_media', 'find_users', 'start_chat', 'create_group',
  'join_group', 'leave_group', 'delete_message', 'react', 'typing', 'get_profile', 'update_profile',
  'chat_info', 'logout', 'load_login', 'save_login', 'clear_login', 'check_for_update',
  'download_and_install_update', 'live_session', 'page_state', 'keep_page_state', 'window/minimize',
  'window/toggle_maximize', 'window/close', 'window/start_drag', 'window/is_maximized', 'read_clipboard_image',
  'read_dropped_file',
]);

// `storage`, when given, replaces the page's local storage with these entries before its scripts
// run (the browser profile is shared by the tests of a file).
export async function openPage(
  browser,
  baseUrl,
  { answers = {}, media = {}, clock = false, colorScheme = 'dark', path = '/', storage = null } = {},
) {
  const page = await browser.context.newPage();
  const consoleLines = [];
  const pageErrors = [];
  page.on('console', (msg) => consoleLines.push({ type: msg.type(), text: msg.text() }));
  page.on('pageerror', (err) => pageErrors.push(String(err)));
  await page.emulateMedia({ colorScheme, reducedMotion: 'reduce' });
  if (clock) await page.clock.install();
  await page.addInitScript(installFakeShell, { answers, media });
  // The pictures that never arrive: their requests are held, never answered.
  if (Object.values(media).some((entry) => entry?.pending)) await page.route('**/media-pending*', () => {});
  // The pictures that arrive when the test says: their requests are held until releaseMedia.
  const held = new Map();
  const heldArrived = [];
  if (Object.values(media).some((entry) => entry?.hold)) {
    await page.route('**/media-held*', (route) => {
      const ref = new URL(route.request().url()).searchParams.get('r');
      held.set(ref, [...(held.get(ref) ?? []), route]);
      for (const wake of heldArrived.splice(0)) wake();
    });
  }
  if (storage) {
    await page.addInitScript((entries) => {
      localStorage.clear();
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    }, storage);
  }
  await page.goto(baseUrl + path);
  return {
    page,
    consoleLines,
    pageErrors,
    calls: (p) => page.evaluate((p2) => window.__fakeShell.of(p2), p),
    allCalls: () => page.evaluate(() => window.__fakeShell.calls.map((c) => c.path)),
    setAnswer: (p, a) => page.evaluate(([p2, a2]) => window.__fakeShell.setAnswer(p2, a2), [p, a]),
    release: (p, a) => page.evaluate(([p2, a2]) => window.__fakeShell.release(p2, a2), [p, a]),
    waitingCount: (p) => page.evaluate((p2) => window.__fakeShell.waitingCount(p2), p),
    mediaLoads: () => page.evaluate(() => window.__fakeShell.mediaLoads.map((l) => ({ ...l }))),
    /** Resolves once the page has asked for the held picture `ref`. */
    async mediaAsked(ref) {
      while (!held.get(ref)?.length) await new Promise((wake) => heldArrived.push(wake));
    },
    /**
     * Answers every request of the held picture `ref` so far: with `entry` ({base64, type}) as the
     * media scheme would, or, given null, a 404 that the picture fails on.
     */
    async releaseMedia(ref, entry) {
      const routes = held.get(ref) ?? [];
      assert.ok(routes.length > 0, `the page did not ask for ${ref}`);
      held.delete(ref);
      for (const route of routes) {
        if (entry) await route.fulfill({ status: 200, contentType: entry.type, body: Buffer.from(entry.base64, 'base64') });
        else await route.fulfill({ status: 404, body: '' });
      }
    },
    emit: (name, payload) => page.evaluate(([n, pl]) => window.__korvenna.emit(n, pl), [name, payload]),
    /** Closes the page after checking that it called nothing but known commands, all as POST. */
    async close() {
      const calls = await page.evaluate(() => window.__fakeShell.calls.map((c) => [c.path, c.method]));
      for (const [path, method] of calls) {
        assert.ok(KNOWN.has(path), `the page called an unknown command: ${path}`);
        assert.equal(method, 'POST', path);
      }
      await page.close();
    },
  };
}
