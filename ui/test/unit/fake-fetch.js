// A stand-in for the shell's command route, for tests that run the page's own modules in node:
// every POST to korvenna://localhost/ipc/... is recorded and answered from a small script.

export function installFakeFetch() {
  const calls = [];
  const answers = new Map();
  const fake = {
    calls,
    /** answer: {value}, {error, status}, {bytes} or {network: true}; a function gets the call. */
    answer(path, answer) {
      answers.set(path, answer);
    },
    reset() {
      calls.length = 0;
      answers.clear();
    },
  };
  globalThis.fetch = async (url, init = {}) => {
    const text = String(url);
    const prefix = 'korvenna://localhost/ipc/';
    if (!text.startsWith(prefix)) throw new TypeError(`unexpected fetch of ${text}`);
    const path = decodeURIComponent(text.slice(prefix.length));
    const call = {
      path,
      method: init.method,
      headers: { ...(init.headers ?? {}) },
      body: init.body,
    };
    calls.push(call);
    let answer = answers.get(path) ?? { value: null };
    if (typeof answer === 'function') answer = answer(call);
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
    if ('raw' in answer) {
      return new Response(answer.raw, { status: 200, headers: { 'Content-Type': 'application/json' } });
    }
    return new Response(JSON.stringify(answer.value), {
      status: 200,
      headers: { 'Content-Type': 'application/json' },
    });
  };
  return fake;
}
