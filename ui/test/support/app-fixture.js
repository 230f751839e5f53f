// The built program in Chromium, one fresh page per test, with the stand-in shell.
import { before, after } from 'node:test';
import { sharedPage } from './page-build.js';
import { serve } from './static-server.js';
import { launchBrowser } from './browser.js';
import { openPage } from './page-session.js';

export const PROFILE = { account_id: 101, tenant_id: 202, display_name: 'Анна Тестова', contour: 'tesmira' };

/**
 * Serves the page built with `env` at build time (one build shared by the test files, see
 * sharedPage); `mode` "harness" adds the widget harness page beside the program's own.
 */
export function useApp({ env = {}, mode = 'production' } = {}) {
  const state = {};
  before(async () => {
    state.server = await serve(await sharedPage({ env, mode }));
    state.browser = await launchBrowser();
  });
  after(async () => {
    await state.browser?.close();
    await state.server?.close();
  });
  return {
    open: (options) => openPage(state.browser, state.server.url, options),
    get baseUrl() {
      return state.server.url;
    },
    get browser() {
      return state.browser;
    },
  };
}

export function savedLogin(fields) {
  return { value: JSON.stringify(fields) };
}

/** Waits until the stand-in shell has seen `count` calls of `path`. */
export function waitForCalls(session, path, count) {
  return session.page.waitForFunction(
    ([p, n]) => window.__fakeShell.calls.filter((c) => c.path === p).length >= n,
    [path, count],
  );
}

/**
 * Resolves once the page has run what it had queued (tasks and promise reactions, a command's
 * answer on its way through the page among them) and, with `frames`, drawn two frames since: the
 * later event that a check that something did not happen looks after, where a fixed wait would
 * let a slow machine pass it unseen. A page whose timers a test drives (`page.clock`) has its
 * frames faked as well: give `frames: false` there.
 */
export function settled(page, { frames = true } = {}) {
  return page.evaluate(async (withFrames) => {
    // A message's task is not one of the timers a fake clock takes over.
    const task = () =>
      new Promise((r) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => r();
        channel.port2.postMessage(null);
      });
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    await task();
    await task();
    if (withFrames) {
      await frame();
      await frame();
      await task();
    }
  }, frames);
}

/**
 * Scrolls the element `selector` to `top` and resolves once its scroll event has been handed out:
 * the page learns where its reader is from that event, which a slow machine delivers only with
 * its next frame, after the steps a test would drive next. Nothing waits when the place does not
 * change (no event comes then).
 */
export function scrollAndSeen(page, selector, top) {
  return page.evaluate(
    ([sel, to]) =>
      new Promise((resolve) => {
        const el = document.querySelector(sel);
        const before = el.scrollTop;
        el.addEventListener('scroll', () => resolve(), { once: true });
        el.scrollTop = to;
        if (el.scrollTop === before) resolve();
      }),
    [selector, top],
  );
}

/** From now on, every object URL the page revokes is listed in `window.__revoked`. */
export function watchRevokes(page) {
  return page.evaluate(() => {
    window.__revoked = [];
    const revoke = URL.revokeObjectURL.bind(URL);
    URL.revokeObjectURL = (u) => {
      window.__revoked.push(u);
      revoke(u);
    };
  });
}
