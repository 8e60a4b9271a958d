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

  window.addEventListener("message", (event) => {
    if (event.source !== window || !event.data || typeof event.data !== "object") return;
    const message = event.data[TAG];
    if (!message || message.kind !== "call" || typeof message.text !== "string") return;
    let id = 0;
    try {
      id = JSON.parse(message.text).id;
    } catch (error) {
      return;
    }
    handler.postMessage(JSON.stringify({ call: message.text, origin: event.origin })).then(
      (reply) => post(JSON.parse(reply)),
      (error) => post({ kind: "reply", id, ok: false, error: String((error && error.message) || error) }));
  });

  // Native messages to the page: answers are posted by the promise above; events and channel
  // messages arrive through this function.
  window.__qorvDeliver = (message) => post(message);
})();
