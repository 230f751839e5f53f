// Where the keyboard goes when the window comes back. The title bar's buttons never take the focus
// from the user's place (a press on them keeps it where it was), and when the window is shown
// again (from the tray, or restored after it was minimised) the focus goes back to the last place
// the user had in the page, the composer or the chat list, whatever holds it by then: left on a
// title-bar button, the next Space would press it and send the window away again.

const CHROME = '.titlebar';
// Where the keys go when the user's last place is gone (its chat left, its row scrolled away).
const FALLBACKS = ['.composer__field', '.row--active'];

function inChrome(element) {
  return typeof element?.closest === 'function' && element.closest(CHROME) !== null;
}

/**
 * Gives the keys to the composer (or the open chat's row) when nothing of the user's has them: for
 * a page loaded anew after its web process ended, whose user was typing there a moment ago.
 */
export function giveKeyboardBack(doc = globalThis.document) {
  const now = doc.activeElement;
  if (now && now !== doc.body && !inChrome(now)) return;
  FALLBACKS.map((sel) => doc.querySelector(sel)).find(Boolean)?.focus({ preventScroll: true });
}

/** Installs the rules on the page's document; answers the function that removes them. */
export function keepKeyboardPlace(doc = globalThis.document, win = globalThis.window) {
  let last = null;

  const noteFocus = (event) => {
    if (event.target instanceof win.HTMLElement && !inChrome(event.target)) last = event.target;
  };
  // A press of the primary button on a title-bar button leaves the focus where it is; the button
  // is still pressed, and the drag region does the same for the rest of the bar.
  const keepOnPress = (event) => {
    if (event.button === 0 && event.target?.closest?.(`${CHROME} button`)) event.preventDefault();
  };
  const restore = () => {
    const now = doc.activeElement;
    if (now && now !== doc.body && !inChrome(now)) return;
    if (last?.isConnected && !last.disabled) last.focus({ preventScroll: true });
    else giveKeyboardBack(doc);
  };
  const onVisibility = () => {
    if (doc.visibilityState === 'visible') restore();
  };

  doc.addEventListener('focusin', noteFocus, true);
  doc.addEventListener('mousedown', keepOnPress, true);
  doc.addEventListener('visibilitychange', onVisibility);
  win.addEventListener('focus', restore);
  return () => {
    doc.removeEventListener('focusin', noteFocus, true);
    doc.removeEventListener('mousedown', keepOnPress, true);
    doc.removeEventListener('visibilitychange', onVisibility);
    win.removeEventListener('focus', restore);
  };
}
