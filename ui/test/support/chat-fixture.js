// Readers and drivers of the open chat's feed for the browser tests: where the feed stands, what its
// bubbles show, and a message's action menu.

/** A pushed message for chat `id` with the fields of the message record `m`. */
export const messagePush = (id, m) => ({
  MessageAppended: {
    container_tenant_id: id,
    message_id: m.message_id,
    seq: m.seq,
    author_id: m.author_id,
    author_name: m.author_name,
    text: m.text,
    timestamp_ms: m.timestamp_ms,
    reply_to: m.reply_to,
    reply_preview: m.reply_preview,
    attachments: m.attachments,
  },
});

/** A text of `lines` lines. */
export const tall = (lines) => Array.from({ length: lines }, (_, i) => `строка ${i + 1}`).join('\n');

/**
 * The feed once what is pending has been drawn: its distance from the bottom, its scroll top and
 * whether the jump button shows.
 */
export const feedState = (page) =>
  page.evaluate(
    () =>
      new Promise((resolve) =>
        requestAnimationFrame(() =>
          requestAnimationFrame(() => {
            const f = document.querySelector('.chatview__feed');
            resolve({
              distance: f.scrollHeight - f.scrollTop - f.clientHeight,
              scrollTop: f.scrollTop,
              jump: !!document.querySelector('.chatview__jump'),
            });
          }),
        ),
      ),
  );

/** Scrolls the feed to `distance` px above its bottom (as a user would, with its scroll event). */
export async function setDistance(page, distance) {
  await page.evaluate((d) => {
    const f = document.querySelector('.chatview__feed');
    f.scrollTop = f.scrollHeight - f.clientHeight - d;
  }, distance);
  return feedState(page);
}

/** What each bubble shows, in feed order, with its place in the feed. */
export const bubbles = (page) =>
  page.evaluate(() => {
    const feed = document.querySelector('.chatview__feed');
    const fr = feed.getBoundingClientRect();
    const style = getComputedStyle(feed);
    const contentLeft = fr.left + feed.clientLeft + parseFloat(style.paddingLeft);
    const contentRight = fr.left + feed.clientLeft + feed.clientWidth - parseFloat(style.paddingRight);
    return [...feed.querySelectorAll('.bub')].map((row) => {
      const r = row.getBoundingClientRect();
      const body = row.querySelector('.bub__body').getBoundingClientRect();
      const side = row.querySelector('.bub__side');
      let place = 'middle';
      if (Math.abs(r.left - contentLeft) < 1) place = 'left';
      else if (Math.abs(r.right - contentRight) < 1) place = 'right';
      return {
        mid: Number(row.dataset.mid),
        side: place,
        author: !!row.querySelector('.bub__author'),
        avatar: !!row.querySelector('.bub__avatar'),
        quote: row.querySelector('.bub__preview')?.textContent ?? null,
        time: row.querySelector('.bub__time')?.textContent ?? null,
        ticks: row.querySelector('.bub__ticks [aria-label]')?.getAttribute('aria-label') ?? null,
        width: r.width,
        feedWidth: contentRight - contentLeft,
        indent: body.left - r.left,
        sideHidden: side ? getComputedStyle(side).visibility === 'hidden' : null,
      };
    });
  });

/**
 * Opens the action menu of message `mid` with its trigger and answers, once the menu is placed,
 * the trigger's and the menu's rectangles and the window's size.
 */
export async function openMenu(page, mid) {
  await page.click(`.bub[data-mid="${mid}"] .bub__trigger`);
  await page.waitForFunction(() => {
    const menu = document.querySelector('.bub-menu');
    return menu && getComputedStyle(menu).visibility === 'visible';
  });
  return page.evaluate((m) => {
    const rect = (el) => el.getBoundingClientRect().toJSON();
    return {
      trigger: rect(document.querySelector(`.bub[data-mid="${m}"] .bub__trigger`)),
      menu: rect(document.querySelector('.bub-menu')),
      w: innerWidth,
      h: innerHeight,
    };
  }, mid);
}

/** The open menu's accessible name, its items' labels and the number of separators. */
export const menuOf = (page) =>
  page.evaluate(() => {
    const menu = document.querySelector('.bub-menu');
    return {
      label: menu.getAttribute('aria-label'),
      items: [...menu.querySelectorAll('[role="menuitem"]')].map((e) => e.textContent.trim()),
      separators: menu.querySelectorAll('[role="separator"]').length,
    };
  });
