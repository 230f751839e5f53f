// What the lightbox and the profile card share: Escape is taken at the document in the capture
// phase and stopped there, so the window's own handlers (the chat list's) never see the key that
// closed the dialog; the dialog takes the focus once it is drawn; only a press on the backdrop
// itself, not on anything inside the dialog, counts as one outside.
import { tick } from 'svelte';

/** Call from onMount; answers the clean-up that removes the key listener. */
export function holdDialog(dialog, onClose) {
  const onKey = (event) => {
    if (event.key !== 'Escape') return;
    event.stopPropagation();
    onClose?.();
  };
  document.addEventListener('keydown', onKey, true);
  tick().then(() => dialog()?.focus());
  return () => document.removeEventListener('keydown', onKey, true);
}

export function onBackdrop(event, onClose) {
  if (event.target === event.currentTarget) onClose?.();
}
