// One page of the built program in Chromium with the stand-in shell installed.
import { installFakeShell } from './fake-shell.js';

export async function openPage(browser, baseUrl, { answers = {}, clock = false, colorScheme = 'dark', path = '/' } = {}) {
  const page = await browser.context.newPage();
  const consoleLines = [];
  const pageErrors = [];
  page.on('console', (msg) => consoleLines.push({ type: msg.type(), text: msg.text() }));
  page.on('pageerror', (err) => pageErrors.push(String(err)));
  await page.emulateMedia({ colorScheme, reducedMotion: 'reduce' });
  if (clock) await page.clock.install();
  await page.addInitScript(installFakeShell, { answers });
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
    emit: (name, payload) => page.evaluate(([n, pl]) => window.__korvenna.emit(n, pl), [name, payload]),
  };
}
