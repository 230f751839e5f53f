// What a paste into the composer's text area takes. A picture on the clipboard goes up as an
// attachment instead of being pasted; a text pastes as usual. The desktop's web view hands a paste
// event nothing of a picture (no file, no item for it; at most the HTML a browser's "Copy image"
// puts beside it), so a paste that brings neither a file nor a text asks the shell for the
// clipboard's picture.
import { readClipboardImage } from '../lib/api.js';
import { pastedPicture } from './composer.js';

/** The name of a picture the clipboard gives without one. */
export const CLIPBOARD_PICTURE_NAME = 'clipboard.png';

// Whether the event brings nothing the field could take: no file and no text. That is how a
// picture paste looks in the desktop's web view, also with HTML beside the picture (which a text
// area does not paste); anything else (a text, a file of another kind) is left to the field.
function bringsNothing(clipboard) {
  if (!clipboard) return true;
  if ((clipboard.files?.length ?? 0) > 0) return false;
  if ([...(clipboard.items ?? [])].some((item) => item?.kind === 'file')) return false;
  try {
    return String(clipboard.getData?.('text/plain') ?? '') === '';
  } catch {
    return true;
  }
}

/**
 * Handles the paste `event` of the text area: the picture it brings, or else the one the shell
 * reads from the clipboard when the event brings neither a file nor a text, goes to `ingest` (a File named
 * "clipboard.png" when it has no name). The field's own paste is kept off whenever a picture is
 * taken or looked for. Resolves to whether a picture went to `ingest`.
 */
export async function pastePicture(event, ingest, readShellPicture = readClipboardImage) {
  const clipboard = event.clipboardData;
  const file = pastedPicture(clipboard);
  if (file) {
    event.preventDefault();
    ingest(file);
    return true;
  }
  if (!bringsNothing(clipboard)) return false;
  // Nothing the field could take: the clipboard may still hold a picture this web view keeps back.
  event.preventDefault();
  let png = null;
  try {
    png = await readShellPicture();
  } catch (err) {
    console.error('[композер] картинка из буфера обмена не прочитана:', err);
    return false;
  }
  if (!png) return false;
  ingest(new File([png], CLIPBOARD_PICTURE_NAME, { type: 'image/png' }));
  return true;
}
