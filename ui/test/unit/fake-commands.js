// Stand-ins for the page's commands, for tests that run the main screen's runners in node: each
// call is recorded with its arguments and waits until the test answers or fails it; and the
// records they answer with.

/** A chat-list row as `list_chats` answers it: chat `id`, with `fields` over the defaults. */
export const chatRow = (id, fields = {}) => ({
  container_tenant_id: id,
  title: `чат ${id}`,
  snippet: 'старое',
  unread: 0,
  timestamp_ms: 1000,
  muted: false,
  is_self: false,
  type_code: 'g',
  ...fields,
});

/** A message as `open_chat` answers it: seq `seq` of another member, with `fields` over the defaults. */
export const chatMessage = (seq, fields = {}) => ({
  message_id: 500 + seq,
  seq,
  author_id: 303,
  author_name: 'Вера',
  text: `сообщение ${seq}`,
  timestamp_ms: 1000 + seq,
  reply_to: null,
  reply_preview: null,
  reactions: [],
  attachments: [],
  ...fields,
});

/**
 * A command whose calls are `calls[i]`: {args, answer(value), fail(error)}. A call the test
 * answers ends the promise the runner awaits; `settled()` then lets the runner's steps after it run.
 */
export function fakeCommand() {
  const calls = [];
  const command = (...args) =>
    new Promise((resolve, reject) => {
      calls.push({ args, answer: resolve, fail: reject });
    });
  command.calls = calls;
  return command;
}

/** Once every promise step already queued (and any step those queue) has run. */
export function settled() {
  return new Promise((resolve) => setImmediate(resolve));
}

/** A clock the test drives: run() fires what is due and answers how many ran. */
export function manualTimers() {
  let queued = [];
  return {
    setTimeout(fn) {
      const entry = { fn };
      queued.push(entry);
      return entry;
    },
    clearTimeout(entry) {
      queued = queued.filter((e) => e !== entry);
    },
    run() {
      const due = queued;
      queued = [];
      for (const entry of due) entry.fn();
      return due.length;
    },
  };
}
