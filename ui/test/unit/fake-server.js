// A stand-in for the server behind the page model's commands in node: chats with their messages and
// read marks, counted as the test peer counts them (unread: another member's messages after the
// reader's mark; a send marks the sender's read position). A command the page calls waits until
// the test lets the server carry it out (`serve`, from the server's state at that moment, making
// the pushes it makes) and then hands its answer to the page (`answer`); pushes wait in order until
// the test delivers them. So a test puts answers and pushes in any order the wire and the page's two
// paths allow, but one: a push the server sent before it carried a request out reaches the page
// before that request's answer (the shorter path; an answer that overtakes it would count a message
// the answer holds once more, which the page cannot tell without seqs in the rows).

export const ME = { account_id: 601, tenant_id: 202, display_name: 'Анна' };
export const BORIS = { account_id: 603, tenant_id: 303, display_name: 'Борис' };

const NAMES = { [ME.tenant_id]: ME.display_name, [BORIS.tenant_id]: BORIS.display_name };

/**
 * The server with `chats`: [{id, title, messages: [[author tenant, text]...], read: {tenant: seq}}],
 * seen by the user `me` ({account_id, tenant_id}). `deliver(push)` is where delivered pushes go
 * (the page model's push).
 */
export function fakeServer(chats, me = ME) {
  let nextMessage = 1000;
  const store = new Map();
  for (const c of chats) {
    const chat = { id: c.id, title: c.title, type_code: c.type_code ?? 'g', messages: [], read: { ...(c.read ?? {}) }, nextSeq: 1 };
    for (const [author, text] of c.messages ?? []) append(chat, author, text);
    store.set(c.id, chat);
  }
  const requests = [];
  const pushes = [];
  // Pushes made so far, and delivered so far.
  let made = 0;
  let delivered = 0;
  let deliver = () => {};

  function queuePush(push) {
    pushes.push(push);
    made += 1;
  }

  function deliverOne() {
    if (pushes.length === 0) return false;
    delivered += 1;
    deliver(pushes.shift());
    return true;
  }

  function append(chat, author, text, attachments = []) {
    const message = {
      message_id: nextMessage++,
      seq: chat.nextSeq++,
      author_id: author,
      author_name: NAMES[author],
      text,
      timestamp_ms: 1000 + chat.nextSeq,
      reply_to: null,
      reply_preview: null,
      reactions: [],
      attachments,
    };
    chat.messages.push(message);
    chat.read[author] = Math.max(chat.read[author] ?? 0, message.seq);
    return message;
  }

  function row(chat) {
    const mark = chat.read[me.tenant_id] ?? 0;
    const last = chat.messages.at(-1);
    return {
      container_tenant_id: chat.id,
      title: chat.title,
      snippet: last?.text ?? '',
      unread: chat.messages.filter((m) => m.seq > mark && m.author_id !== me.tenant_id).length,
      timestamp_ms: last?.timestamp_ms ?? 0,
      muted: false,
      is_self: false,
      type_code: chat.type_code,
    };
  }

  const appendedPush = (chat, m) => ({ kind: 'MessageAppended', container_tenant_id: chat.id, ...m });

  // What each command does on the server, and answers.
  const handlers = {
    list_chats: () => [...store.values()].map(row),
    open_chat: (id, limit) => store.get(id).messages.slice(-limit).map((m) => ({ ...m })),
    mark_read: (id, seq) => {
      const chat = store.get(id);
      chat.read[me.tenant_id] = Math.max(chat.read[me.tenant_id] ?? 0, seq);
      queuePush({ kind: 'ReadStateChanged', container_tenant_id: id, by_account_id: me.account_id, up_to_seq: chat.read[me.tenant_id] });
      return null;
    },
    send_message: (id, text) => {
      const chat = store.get(id);
      const m = append(chat, me.tenant_id, text);
      queuePush(appendedPush(chat, m));
      return { message_id: m.message_id, seq: m.seq };
    },
  };

  return {
    /** The command `name` as the page calls it. */
    command(name) {
      return (...args) =>
        new Promise((resolve, reject) => {
          requests.push({ name, args, served: false, answered: false, result: undefined, error: undefined, resolve, reject });
        });
    },
    set deliver(fn) {
      deliver = fn;
    },
    /** The requests the page made, oldest first. */
    requests,
    /** The newest request of `name` not yet carried out. */
    waiting(name) {
      return [...requests].reverse().find((r) => r.name === name && !r.served) ?? null;
    },
    /** Carries the request out now; its pushes wait for delivery. */
    serve(request, { failWith } = {}) {
      request.served = true;
      request.pushesBefore = made;
      if (failWith !== undefined) {
        request.error = failWith;
        return;
      }
      request.result = handlers[request.name](...request.args);
    },
    /** Hands the page the answer (or the failure) of a served request; `cut`: the connection ended first. */
    answer(request, { cut } = {}) {
      request.answered = true;
      while (delivered < request.pushesBefore && deliverOne());
      if (cut !== undefined) request.reject(cut);
      else if (request.error !== undefined) request.reject(request.error);
      else request.resolve(request.result);
    },
    /** Delivers the oldest push waiting; false when none waits. */
    deliverPush: deliverOne,
    /** The pushes waiting are lost (the connection they were on ended). */
    dropPushes() {
      delivered += pushes.length;
      pushes.length = 0;
    },
    /** Boris writes `text` in chat `id`. */
    post(id, text, author = BORIS.tenant_id) {
      const chat = store.get(id);
      const m = append(chat, author, text);
      queuePush(appendedPush(chat, m));
      return m;
    },
    /** A message removed (its author deleted it). */
    remove(id, messageId) {
      const chat = store.get(id);
      chat.messages = chat.messages.filter((m) => m.message_id !== messageId);
      queuePush({ kind: 'MessageRemoved', container_tenant_id: id, message_id: messageId });
    },
    /** The user reads chat `id` to its end in another window. */
    readElsewhere(id) {
      const chat = store.get(id);
      const upTo = chat.messages.at(-1)?.seq ?? 0;
      chat.read[me.tenant_id] = Math.max(chat.read[me.tenant_id] ?? 0, upTo);
      queuePush({ kind: 'ReadStateChanged', container_tenant_id: id, by_account_id: me.account_id, up_to_seq: upTo });
    },
    /** The rows as list_chats would answer now, by chat id: [snippet, unread]. */
    rows() {
      return Object.fromEntries([...store.values()].map((c) => [c.id, [row(c).snippet, row(c).unread]]));
    },
    /** The chat's messages' seqs as they are now. */
    seqs(id) {
      return store.get(id).messages.map((m) => m.seq);
    },
    messages(id) {
      return store.get(id).messages;
    },
    get pushesWaiting() {
      return pushes.length;
    },
  };
}
