// The bridge's isolated half. It runs in a script world of its own, which page scripts cannot
// reach, in the top-level frame only. It takes calls only from this window's own page (never from
// a frame), stamps them with the page's origin as the browser reports it, hands them to the
// native side, and posts the answers back to the page.
(() => {
  "use strict";
  if (window.top !== window) return;

  const TAG = "__qorv_bridge__";
  const handler = window.webkit.messageHandlers.qorv;
  const post = (message) => window.postMessage({ [TAG]: message }, "*");
  const fetchAnswer = window.fetch.bind(window);
  // Byte answers go to the page over a channel of their own: a buffer posted to the window would
  // be unpacked in both worlds, which costs a copy of it.
  const bytes = new MessageChannel();
  const bytesPort = bytes.port1;
  window.postMessage({ [TAG]: { kind: "bytes-port" } }, "*", [bytes.port2]);

  // Fetches a raw byte answer from the program, from this world: the page's own
  // Content-Security-Policy does not apply here. An answer still being produced may change on the
  // way (its reply is then broken off): asked once more, the program sends it whole, or status
  // 422 with the text of its failure.
  async function fetchBytes(address) {
    let failure = null;
    for (let attempt = 0; attempt < 2; attempt++) {
      try {
        // Past the web view's disk cache: a large answer written there (as the default cache
        // mode does, even for a no-store answer) took three times as long.
        const response = await fetchAnswer(address, { cache: "no-store", credentials: "omit" });
        if (response.status === 422) return { error: await response.text() };
        if (!response.ok) throw new Error(`status ${response.status}`);
        return { bytes: await response.arrayBuffer() };
      } catch (error) {
        failure = error;
      }
    }
    return { error: `the answer could not be read: ${failure}` };
  }

  // Hands a reply to the page; a raw byte answer is fetched first and its buffer moved over.
  async function answer(reply) {
    if (!reply.ok || typeof reply.bytes !== "string") return post(reply);
    const fetched = await fetchBytes(reply.bytes);
    if (fetched.bytes === undefined) return post({ kind: "reply", id: reply.id, ok: false, error: fetched.error });
    bytesPort.postMessage({ kind: "reply", id: reply.id, ok: true, bytes: fetched.bytes }, [fetched.bytes]);
  }

  // The program's reply carried by a settled call, or null when the call failed on the way.
  function readReply(error) {
    try {
      const reply = JSON.parse(error.message);
      return reply && reply.kind === "reply" ? reply : null;
    } catch (failure) {
      return null;
    }
  }

  // The id under which the page waits for the answer: the call's own, or, for a text that is no
  // call, the one sent beside it; none when neither is a call id.
  function callId(message) {
    const usable = (id) => Number.isSafeInteger(id) && id >= 0;
    try {
      const id = JSON.parse(message.text).id;
      if (usable(id)) return id;
    } catch (error) {
      // Not a call's text: the id beside it may still be told.
    }
    return usable(message.id) ? message.id : null;
  }

  window.addEventListener("message", (event) => {
    if (event.source !== window || !event.data || typeof event.data !== "object") return;
    const message = event.data[TAG];
    if (!message || message.kind !== "call") return;
    const id = callId(message);
    if (id === null) return;
    // The native side reads the id beside the call and answers under it whatever the text holds.
    // A text with a lone surrogate could not reach it unchanged, so it goes as none.
    const text = typeof message.text === "string" && message.text.isWellFormed() ? message.text : null;
    // The program answers with the reply's text as the message of a rejection (plain text is
    // all it can hand back safely); anything else that settles the call is a failure of it.
    handler.postMessage(JSON.stringify({ call: text, id, origin: event.origin })).then(
      () => post({ kind: "reply", id, ok: false, error: "the command ended without an answer" }),
      (error) => {
        const reply = readReply(error);
        if (reply) return answer(reply);
        post({ kind: "reply", id, ok: false, error: String((error && error.message) || error) });
      });
  });

  // Native messages to the page: answers are posted by the promise above; events and channel
  // messages arrive through this function.
  window.__qorvDeliver = (message) => post(message);
})();
