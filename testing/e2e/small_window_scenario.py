#!/usr/bin/env python3
"""The least window, 800 x 600, with the update banner shown (the peer publishes a newer version,
given as the argument after the artifact folder):
in the dark and the light theme the main screen, the new-chat panel with its group form open and
the information panel keep every button inside its card, every placeholder whole, no column
scrolling sideways, and the banner lies over no control; after "Выйти" the login card fits the
window, "Войти" in sight without a scroll, as it does at the start, before the banner; a screenshot of each goes to the artifacts. The reaction chips and the composer's emoji picker draw their emoji in colour.
"""
import os
import sys
import tempfile

from korvenna_gui import colour_pixels, page_pixels, x_windows, xdotool
from two_users import check, poll, scenario_main

WIDTH, HEIGHT = 800, 600
THEMES = [("dark", "Тёмная"), ("light", "Светлая")]
# Drawn in greys by the colour font itself (a white cup, white eyes): no pixel tells them from a
# glyph in the text's colour.
GREY_BY_DESIGN = {"☕", "👀"}

# What does not fit, as lines naming it: a button out of its card (the nearest ancestor drawn with
# a background or a border; the message actions' button sits beside its bubble by design, so its
# card is the message list), a placeholder wider than its field, a column that scrolls sideways,
# a control in sight that the update banner lies over.
MISFITS = """
const found = [];
const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
const name = (e) => `${e.className || e.tagName} "${(e.getAttribute('aria-label') ?? e.textContent).trim().slice(0, 24)}"`;
const drawn = (e) => {
  const cs = getComputedStyle(e);
  return cs.backgroundColor !== 'rgba(0, 0, 0, 0)' || parseFloat(cs.borderTopWidth) > 0 || parseFloat(cs.borderLeftWidth) > 0;
};
for (const b of document.querySelectorAll('button')) {
  if (!shown(b)) continue;
  const beside = b.classList.contains('bub__trigger');
  let card = beside ? b.closest('.chatview__feed') : b.parentElement;
  while (!beside && card !== document.body && !drawn(card)) card = card.parentElement;
  const r = b.getBoundingClientRect();
  const q = card.getBoundingClientRect();
  const scrolls = getComputedStyle(card).overflowY !== 'visible';
  if (r.left < q.left - 0.5 || r.right > q.right + 0.5 || (!scrolls && (r.top < q.top - 0.5 || r.bottom > q.bottom + 0.5)))
    found.push(`${name(b)} leaves ${card.className}`);
}
const ruler = document.createElement('canvas').getContext('2d');
for (const f of document.querySelectorAll('input[placeholder], textarea[placeholder]')) {
  if (!shown(f)) continue;
  const cs = getComputedStyle(f);
  ruler.font = `${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
  const room = f.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
  const width = ruler.measureText(f.placeholder).width;
  if (width > room) found.push(`placeholder "${f.placeholder}" ${Math.ceil(width)} px in ${Math.floor(room)} px`);
}
for (const sel of ['body', '.rail', '.panelcol', '.contentcol', '.info', '.composer', '.upd']) {
  const e = document.querySelector(sel);
  if (e && shown(e) && e.scrollWidth > e.clientWidth + 1) found.push(`${sel} scrolls sideways: ${e.scrollWidth} > ${e.clientWidth}`);
}
const inSight = (e) => {
  let { left, top, right, bottom } = e.getBoundingClientRect();
  for (let a = e.parentElement; a && a !== document.documentElement; a = a.parentElement) {
    if (getComputedStyle(a).overflow === 'visible') continue;
    const q = a.getBoundingClientRect();
    [left, top, right, bottom] = [Math.max(left, q.left), Math.max(top, q.top), Math.min(right, q.right), Math.min(bottom, q.bottom)];
  }
  [right, bottom] = [Math.min(right, innerWidth), Math.min(bottom, innerHeight)];
  return right > left && bottom > top ? { left, top, right, bottom } : null;
};
const banner = document.querySelector('.upd')?.getBoundingClientRect() ?? null;
for (const c of document.querySelectorAll('button, input, textarea, select, [role="separator"]')) {
  if (!shown(c) || c.closest('.upd')) continue;
  const r = inSight(c);
  if (!r) continue;
  const over = banner && r.right > banner.left && r.left < banner.right && r.bottom > banner.top && r.top < banner.bottom;
  const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  if (over || (hit && hit.closest('.upd'))) found.push(`the banner covers ${name(c)}`);
}
return found;"""
# The login card in the window without a scroll, its "Войти" inside it.
LOGIN_FITS = """const screen = document.querySelector('.login');
const submit = document.querySelector('form.card button[type="submit"]').getBoundingClientRect();
const card = document.querySelector('form.card').getBoundingClientRect();
return {scrolls: screen.scrollHeight > screen.clientHeight, submit: Math.ceil(submit.bottom),
        card: Math.ceil(card.bottom), height: innerHeight};"""
TABS_ON_ONE_ROW = "return new Set([...document.querySelectorAll('.tab')].map(t => Math.round(t.getBoundingClientRect().top))).size === 1;"


def fits(user, screen, theme):
    """The screen checked and photographed."""
    user.s.painted()
    found = user.sync(MISFITS)
    check(found == [], f"{user.name}: {screen} at {WIDTH} x {HEIGHT} in {theme}: {found}")
    user.screenshot(f"{screen}-{WIDTH}x{HEIGHT}-{theme}")


def click(user, css):
    user.sync("document.querySelector(arguments[0]).click(); return null;", css)


# The boxes of the elements arguments[0] finds, with their text.
BOXES = """return [...document.querySelectorAll(arguments[0])].map(e => {
  const r = e.getBoundingClientRect();
  return {text: e.textContent.trim(), box: [r.left, r.top, r.right, r.bottom]};
});"""


def grey_emoji(user, css):
    """The texts of the elements `css` finds that show no colour of their own on the page."""
    if user.sync("return devicePixelRatio;") != 1:
        check(False, f"{user.name}: a device pixel ratio of 1, so the page's pixels are the picture's")
        return None
    _, _, rows = page_pixels(user.driver, user.s)
    found = user.sync(BOXES, css)
    if not check(found, f"{user.name}: no {css} to look at"):
        return None
    return [e["text"] for e in found if colour_pixels(rows, e["box"]) < 10]


def emoji_in_colour(user):
    """Each reaction chip's emoji, and each of the emoji picker's but the grey ones, has pixels of
    its own colour."""
    grey = grey_emoji(user, ".bub__chip > span:first-child")
    check(grey == [], f"{user.name}: reaction emoji drawn without colour: {grey}")
    click(user, ".emoji__trigger")
    if not user.wait_for("return document.querySelectorAll('.emoji__item').length > 0", "the emoji picker"):
        return
    user.s.painted()
    found = user.sync(MISFITS)
    check(found == [], f"{user.name}: the emoji picker at {WIDTH} x {HEIGHT}: {found}")
    grey = grey_emoji(user, ".emoji__item")
    check(grey is not None and set(grey) <= GREY_BY_DESIGN, f"{user.name}: picker emoji drawn without colour: {grey}")
    user.screenshot(f"emoji-picker-{WIDTH}x{HEIGHT}")
    user.sync("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); return null;")


def login_fits(user, moment):
    fits(user, "login", moment)
    fit = user.sync(LOGIN_FITS)
    check(not fit["scrolls"] and fit["submit"] <= fit["height"] and fit["card"] <= fit["height"],
          f"{user.name}: the login card at {WIDTH} x {HEIGHT}, {moment}: {fit}")


def body(run):
    anna = run.user("anna")
    if not anna.wait_for("return !!document.querySelector('form.card')", "the login screen"):
        return
    windows = poll(lambda: x_windows("Корвенна"), seconds=30)
    if not check(len(windows) == 1, f"one window to size: {windows}"):
        return
    xdotool("windowsize", "--sync", windows[0], WIDTH, HEIGHT)
    if not check(poll(lambda: anna.sync("return [innerWidth, innerHeight];") == [WIDTH, HEIGHT], seconds=10),
                 f"the page at {WIDTH} x {HEIGHT}: {anna.sync('return [innerWidth, innerHeight];')}"):
        return
    login_fits(anna, "start-" + anna.sync("return document.documentElement.dataset.theme;"))
    if not (anna.login() and anna.open_chat("Борис Петров")):
        return
    if not anna.wait_for("return !!document.querySelector('.upd')", "the update banner", seconds=30):
        return
    for theme, label in THEMES:
        click(anna, '.rail__btn[aria-label="Настройки"]')
        if not anna.wait_for("return !!document.querySelector('.settings')", "the settings panel"):
            return
        anna.sync("[...document.querySelectorAll('.settings__choice')].find(b => b.textContent === arguments[0]).click();"
                  " return null;", label)
        click(anna, '.rail__btn[aria-label="Чаты"]')
        if not anna.wait_for(f"return document.documentElement.dataset.theme === '{theme}'"
                             " && document.querySelectorAll('.bub__text').length > 0", f"the chat in {theme}"):
            return
        fits(anna, "main", theme)

        click(anna, '.rail__btn[aria-label="Новый чат"]')
        if not anna.wait_for("return !!document.querySelector('.group__toggle')", "the new-chat panel"):
            return
        if not anna.sync("return !!document.querySelector('.group input[placeholder]');"):
            click(anna, ".group__toggle")
        if not anna.wait_for("return !!document.querySelector('.group input[placeholder]')", "the group form"):
            return
        fits(anna, "new-chat", theme)

        click(anna, '.rail__btn[aria-label="Чаты"]')
        if not anna.wait_for("return !!document.querySelector('.chatview__head')", "the chat again"):
            return
        click(anna, ".chatview__head")
        if not anna.wait_for("return !!document.querySelector('.info .tab')", "the information panel"):
            return
        fits(anna, "info", theme)
        check(anna.sync(TABS_ON_ONE_ROW), f"anna: the media tabs on one row in {theme}")
        click(anna, ".info__close")
        if not anna.wait_for("return !document.querySelector('.info')", "the information panel closed"):
            return

        # The login screen in the theme chosen, the banner still there.
        click(anna, ".rail__btn--logout")
        if not anna.wait_for("return !!document.querySelector('form.card')", "the login screen"):
            return
        login_fits(anna, theme)
        if not (anna.login() and anna.open_chat("Борис Петров")):
            return
    emoji_in_colour(anna)


if __name__ == "__main__":
    # The peer publishes the version one step ahead of the test build's (the fourth argument), so
    # the banner shows.
    with tempfile.TemporaryDirectory(prefix="korvenna-e2e-small-window-") as published:
        os.makedirs(os.path.join(published, "update"))
        with open(os.path.join(published, "update", "version-linux.txt"), "w") as f:
            f.write(f"{sys.argv[4]}\n2026-12-01\n")
        sys.exit(scenario_main("small_window", body, peer_args=["--update-dir", published]))
