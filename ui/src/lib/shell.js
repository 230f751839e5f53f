// The page's only door to the desktop shell. Everything else on the page calls the functions
// exported here (through the command client in api.js); nothing else knows how a command travels,
// how events arrive or where media lives.
//
// Wire form (the shell's side lives in platform/desktop/ and docs/page-bridge.md):
// - a command is POST korvenna://localhost/ipc/<command>; a JSON argument object, or raw bytes
//   with request headers; 200 carries the JSON result, or, as application/octet-stream, raw bytes
//   (download_media's file), handed on as a Uint8Array; any other status carries the plain error
//   text, which the returned promise rejects with as a string;
// - events come in through window.__korvenna.emit(name, payload), called by the shell;
// - window operations go to /ipc/window/<operation>.

const ORIGIN = 'korvenna://localhost';
const IPC = `${ORIGIN}/ipc/`;
const MEDIA_BASE = 'media://localhost/';

/** @type {Map<string, Set<(event: {event: string, payload: unknown}) => void>>} */
const listeners = new Map();

function emit(name, payload) {
  const set = listeners.get(name);
  if (!set) return;
  // A copy, so that a listener that unlistens (itself or another) during the call does not
  // disturb the walk; a listener removed meanwhile is skipped.
  for (const cb of [...set]) {
    if (!set.has(cb)) continue;
    try {
      cb({ event: name, payload });
    } catch (err) {
      console.error('[shell] обработчик события', name, 'упал:', err);
    }
  }
}

// Defined as soon as this module is evaluated, which the start module makes happen first.
globalThis.__korvenna = Object.freeze({ emit });

function isBytes(value) {
  return value instanceof Uint8Array || value instanceof ArrayBuffer || ArrayBuffer.isView(value);
}

function toUint8Array(value) {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  return Uint8Array.from(value);
}

const PRINTABLE_ASCII = /^[\x20-\x7e]*$/;
const LONE_SURROGATE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;

// A file name is the user's text in any script, and a header carries ASCII only: it always goes
// percent-encoded as UTF-8 (encodeURIComponent's form), which the command decodes. Half of a
// surrogate pair has no UTF-8 form and is sent as U+FFFD. Every other header value is sent only
// when it is printable ASCII, else as "".
const ENCODED_HEADERS = new Set(['x-filename']);

function headerValue(key, value) {
  const text = value == null ? '' : String(value);
  if (ENCODED_HEADERS.has(key.toLowerCase())) return encodeURIComponent(text.replace(LONE_SURROGATE, '\ufffd'));
  return PRINTABLE_ASCII.test(text) ? text : '';
}

async function post(path, body, headers) {
  const response = await fetch(IPC + path, { method: 'POST', body, headers });
  if (!response.ok) {
    throw await response.text();
  }
  const type = (response.headers.get('content-type') || '').toLowerCase();
  if (type.startsWith('application/octet-stream')) {
    return new Uint8Array(await response.arrayBuffer());
  }
  const text = await response.text();
  return text === '' ? null : JSON.parse(text);
}

/**
 * Calls a shell command.
 *   invoke(name, args)                    JSON form; args is an object ({} when omitted)
 *   invoke(name, bytes, { headers })      raw-body form; bytes is a Uint8Array (or ArrayBuffer,
 *                                         typed array or array of byte values)
 * Resolves with the command's result; rejects with the shell's error text (a string) when the
 * command failed, or with the underlying error when the shell could not be reached at all.
 */
export function invoke(command, args = {}, options = undefined) {
  if (isBytes(args) || options?.headers) {
    const headers = { 'Content-Type': 'application/octet-stream' };
    for (const [key, value] of Object.entries(options?.headers ?? {})) {
      headers[key] = headerValue(key, value);
    }
    // Always a Uint8Array: the web view cannot read a Blob or File request body safely.
    return post(encodeURIComponent(command), toUint8Array(args ?? []), headers);
  }
  return post(encodeURIComponent(command), JSON.stringify(args ?? {}), {
    'Content-Type': 'application/json',
  });
}

/**
 * Subscribes to the shell's event `name`. Resolves with the function that ends the subscription;
 * after it has been called, `handler` is never called again.
 */
export function listen(name, handler) {
  let set = listeners.get(name);
  if (!set) {
    set = new Set();
    listeners.set(name, set);
  }
  // Each subscription is its own entry, so the same handler may be subscribed twice.
  const entry = (event) => handler(event);
  set.add(entry);
  const unlisten = () => {
    set.delete(entry);
  };
  return Promise.resolve(unlisten);
}

function windowOp(operation, args = {}) {
  return post(`window/${operation}`, JSON.stringify(args), { 'Content-Type': 'application/json' });
}

/** The page's own window (`main`) and the operations the page may perform on it. */
export function getCurrentWindow() {
  return {
    label: 'main',
    isMaximized: () => windowOp('is_maximized').then((answer) => answer === true),
    minimize: () => windowOp('minimize'),
    toggleMaximize: () => windowOp('toggle_maximize'),
    close: () => windowOp('close'),
    startDragging: (button = 1) => windowOp('start_drag', { button }),
    /** Resolves with the function that ends the subscription. */
    onResized: (handler) => listen('window-resized', (event) => handler(event)),
  };
}

/** The address under which the shell serves stored media. */
export function mediaBase() {
  return MEDIA_BASE;
}

/**
 * An address that <audio> and <video> can play for the media address `address`: the web view
 * plays nothing from a custom scheme (pictures load from it), so the bytes are fetched and played
 * from an object URL, which the caller revokes when its element goes away. Rejects with the
 * status or the fetch's failure.
 */
export async function playableMediaUrl(address) {
  const response = await fetch(address);
  if (!response.ok) throw new Error(`media ${response.status}`);
  // Typed as the shell's answer was, so the player need not guess from the bytes alone.
  const type = response.headers.get('content-type') ?? '';
  return URL.createObjectURL(new Blob([await response.arrayBuffer()], { type }));
}

// Elements that keep their own pointer behaviour inside a drag region.
const NO_DRAG = 'button, input, textarea, select, a[href], [data-no-drag]';

function dragTarget(event) {
  const target = event.target;
  if (!target || typeof target.closest !== 'function') return null;
  if (!target.closest('[data-drag-region]')) return null;
  if (target.closest(NO_DRAG)) return null;
  return target;
}

let dragInstalled = false;

/**
 * Lets elements marked with the attribute data-drag-region move the window: a press of the
 * primary button starts a move, a double click toggles maximise. Installed once, on the document.
 */
export function installDragRegion(doc = globalThis.document) {
  if (dragInstalled || !doc) return;
  dragInstalled = true;
  doc.addEventListener('mousedown', (event) => {
    // The second press of a double click is left to the dblclick handler below.
    if (event.button !== 0 || event.detail > 1 || !dragTarget(event)) return;
    event.preventDefault();
    windowOp('start_drag', { button: event.button + 1 }).catch(() => {});
  });
  doc.addEventListener('dblclick', (event) => {
    if (event.button !== 0 || !dragTarget(event)) return;
    windowOp('toggle_maximize').catch(() => {});
  });
}

// The shell's page API as a global object, beside the module that the page's own script carries.
// The page itself never uses it; it is what code from outside the bundle (automation, a look
// from the web inspector) reaches.
globalThis.__korvennaShell = Object.freeze({ invoke, listen, getCurrentWindow, mediaBase });
