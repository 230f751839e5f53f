// What the lightbox and the profile card share: Escape is taken at the document in the capture
// phase and stopped there, so the window's own handlers (the chat list's) never see the key that
// closed the dialog; the dialog takes the focus once it is drawn, and gives it back to what had it
// before (the picture or the name that opened it) when it closes; only a press on the backdrop
// itself, not on anything inside the dialog, counts as one outside.
import { tick } from 'svelte';

/** Call from onMount; answers the clean-up that removes the key listener. */
export function holdDialog(dialog, onClose) {
  const opener = document.activeElement;
  const onKey = (event) => {
    if (event.key !== 'Escape') return;
    event.stopPropagation();
    onClose?.();
  };
  let shown = null;
  document.addEventListener('keydown', onKey, true);
  tick().then(() => {
    shown = dialog();
    shown?.focus();
  });
  return () => {
    document.removeEventListener('keydown', onKey, true);
    // Only a focus the dialog holds goes back: one the user has moved elsewhere meanwhile stays.
    const now = document.activeElement;
    const held = !now || now === document.body || shown?.contains(now);
    if (held && opener && opener !== document.body && opener.isConnected) opener.focus({ preventScroll: true });
  };
}

export function onBackdrop(event, onClose) {
  if (event.target === event.currentTarget) onClose?.();
}
