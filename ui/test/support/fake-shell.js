// The stand-in for the shell's command route, installed in the page before its scripts run.
// The page's real adapter (src/lib/shell.js) calls fetch("korvenna://localhost/ipc/..."); this
// replaces fetch for those addresses only, records every call and answers from a script:
//   answers[path] = {value} | {bytes} | {error, status} | {network: true} | {hold: true} | [a, b, ...]
// {bytes: [...]} is a raw answer (application/octet-stream), as the shell gives download_media's.
// A list is used up one answer per call, its last entry repeating. {hold: true} keeps the call
// waiting until the test calls __fakeShell.release(path, answer).
// It stands in for the media scheme as well: media[ref] = {base64, type} is what the scheme
// answers for that storage reference, {pending: true} a picture that never arrives (the address
// "/media-pending?r=<ref>" of the page's own server, which the test holds back), {hold: true} one
// that arrives or fails when the test releases it ("/media-held?r=<ref>", see releaseMedia in
// page-session.js); anything else answers 404. Chromium loads nothing from
// the scheme for a page served over http, so a picture's address is handed to the element as a
// data address of those bytes (or one that fails), and fetches of the scheme are answered here.
// Every media address asked for is kept in __fakeShell.mediaLoads, in order: {c, r, by}.
export function installFakeShell(config) {
  const PREFIX = 'korvenna://localhost/ipc/';
  const answers = { ...(config?.answers ?? {}) };
  const waiting = {};
  const calls = [];
  const defaults = {
    load_login: { value: null },
    'window/is_maximized': { value: false },
    check_for_update: {
      value: { available: false, current: '0.1.12', server_version: '', server_date: '', error: '' },
    },
  };

  function next(path) {
    let answer = answers[path];
    if (Array.isArray(answer)) answer = answer.length > 1 ? answer.shift() : answer[0];
    return answer ?? defaults[path] ?? { value: null };
  }

  function respond(answer) {
    if (answer.network) throw new TypeError('Failed to fetch');
    if ('error' in answer) {
      return new Response(answer.error, {
        status: answer.status ?? 500,
        headers: { 'Content-Type': 'text/plain; charset=utf-8' },
      });
    }
    if ('bytes' in answer) {
      return new Response(new Uint8Array(answer.bytes), {
        status: 200,
        headers: { 'Content-Type': 'application/octet-stream' },
      });
    }
    return new Response(JSON.stringify(answer.value ?? null), {
      status: 200,
      headers: { 'Content-Type': 'application/json' },
    });
  }

  const MEDIA = 'media://localhost/m?';
  const media = { ...(config?.media ?? {}) };
  const mediaLoads = [];
  function mediaEntry(url, by) {
    const query = new URLSearchParams(url.slice(MEDIA.length));
    mediaLoads.push({ c: query.get('c'), r: query.get('r'), by });
    return media[query.get('r')] ?? null;
  }
  const srcProperty = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, 'src');
  const pictureAddress = (value) => {
    const text = String(value);
    if (!text.startsWith(MEDIA)) return text;
    const entry = mediaEntry(text, 'img');
    if (entry?.pending) return `${location.origin}/media-pending?r=${encodeURIComponent(mediaLoads.at(-1).r)}`;
    if (entry?.hold) return `${location.origin}/media-held?r=${encodeURIComponent(mediaLoads.at(-1).r)}`;
    return entry ? `data:${entry.type};base64,${entry.base64}` : 'data:image/png;base64,AAAA';
  };
  Object.defineProperty(HTMLImageElement.prototype, 'src', {
    ...srcProperty,
    set(value) {
      srcProperty.set.call(this, pictureAddress(value));
    },
  });
  const setAttribute = Element.prototype.setAttribute;
  Element.prototype.setAttribute = function (name, value) {
    if (this instanceof HTMLImageElement && String(name).toLowerCase() === 'src') value = pictureAddress(value);
    return setAttribute.call(this, name, value);
  };

  const realFetch = window.fetch.bind(window);
  window.fetch = async (input, init = {}) => {
    const url = typeof input === 'string' ? input : input.url;
    if (url.startsWith(MEDIA)) {
      const entry = mediaEntry(url, 'fetch');
      if (!entry) return new Response('', { status: 404 });
      const bytes = Uint8Array.from(atob(entry.base64), (ch) => ch.charCodeAt(0));
      return new Response(bytes, { status: 200, headers: { 'Content-Type': entry.type } });
    }
    if (!url.startsWith(PREFIX)) return realFetch(input, init);
    const path = decodeURIComponent(url.slice(PREFIX.length));
    const body = init.body;
    calls.push({
      path,
      method: init.method,
      headers: Object.fromEntries(new Headers(init.headers ?? {}).entries()),
      body: typeof body === 'string' ? body : null,
      bytes: body instanceof Uint8Array ? Array.from(body) : null,
      bodyType: Object.prototype.toString.call(body),
    });
    let answer = next(path);
    if (answer.hold) {
      answer = await new Promise((resolve) => {
        (waiting[path] ??= []).push(resolve);
      });
    }
    return respond(answer);
  };

  window.__fakeShell = {
    calls,
    mediaLoads,
    setMedia(ref, entry) {
      media[ref] = entry;
    },
    /** The calls of one path, their JSON bodies parsed. */
    of(path) {
      return calls.filter((c) => c.path === path).map((c) => (c.body === null ? c : JSON.parse(c.body)));
    },
    setAnswer(path, answer) {
      answers[path] = answer;
    },
    waitingCount(path) {
      return (waiting[path] ?? []).length;
    },
    release(path, answer) {
      const resolve = (waiting[path] ?? []).shift();
      if (!resolve) throw new Error(`nothing waits on ${path}`);
      resolve(answer);
    },
  };
}
