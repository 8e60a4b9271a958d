// The page's half of the desktop bridge, published as window.__QORV__. It runs in the page's own
// script world, in the top-level frame only, before any page script. Calls go by postMessage to
// the bridge's isolated half in the same window, which stamps the page's origin on them and hands
// them to the native side; answers, events and channel messages come back the same way.
(() => {
  "use strict";
  if (window.top !== window || window.__QORV__) return;

  const TAG = "__qorv_bridge__";
  const post = window.postMessage.bind(window);
  const pending = new Map();
  const channels = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let nextChannel = 1;
  let nextListener = 1;

  class Channel {
    constructor(onmessage) {
      this.id = nextChannel++;
      this.onmessage = typeof onmessage === "function" ? onmessage : null;
      channels.set(this.id, this);
    }
    close() {
      channels.delete(this.id);
    }
    toJSON() {
      return { __qorvChannel__: this.id };
    }
  }

  function invoke(command, args) {
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      let text;
      try {
        text = JSON.stringify({ id, cmd: String(command), args: args === undefined ? {} : args });
      } catch (error) {
        reject(`the arguments cannot be sent: ${error}`);
        return;
      }
      pending.set(id, { resolve, reject });
      // The id goes beside the text too, so that even a text that cannot be read is answered.
      post({ [TAG]: { kind: "call", id, text } }, "*");
    });
  }

  function settle(reply) {
    const call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (!reply.ok) {
      call.reject(reply.error);
    } else if (reply.bytes instanceof ArrayBuffer) {
      call.resolve(reply.bytes);
    } else {
      call.resolve(reply.value);
    }
  }

  // Byte answers arrive over a channel that the isolated half hands over first, before any page
  // script runs.
  let bytesPort = null;
  function takeBytesPort(port) {
    bytesPort = port;
    port.onmessage = (event) => {
      if (event.data && event.data.kind === "reply") settle(event.data);
    };
  }

  function dispatchEvent(message) {
    const handlers = listeners.get(message.event);
    if (!handlers) return;
    for (const handler of [...handlers.values()]) {
      try {
        handler({ event: message.event, payload: message.payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  function dispatchChannel(message) {
    const channel = channels.get(message.id);
    if (!channel || !channel.onmessage) return;
    try {
      channel.onmessage(message.message);
    } catch (error) {
      console.error(error);
    }
  }

  window.addEventListener("message", (event) => {
    if (event.source !== window || !event.data || typeof event.data !== "object") return;
    const message = event.data[TAG];
    if (!message || typeof message !== "object") return;
    if (message.kind === "reply") settle(message);
    else if (message.kind === "bytes-port" && !bytesPort && event.ports.length === 1) takeBytesPort(event.ports[0]);
    else if (message.kind === "event") dispatchEvent(message);
    else if (message.kind === "channel") dispatchChannel(message);
  });

  function unlistenOne(event, id) {
    const handlers = listeners.get(event);
    if (!handlers || !handlers.delete(id)) return Promise.resolve();
    if (handlers.size === 0) listeners.delete(event);
    return invoke("event:unlisten", { event }).then(() => undefined);
  }

  async function listen(event, handler) {
    if (typeof handler !== "function") throw "listen needs a handler function";
    const name = String(event);
    await invoke("event:listen", { event: name });
    const id = nextListener++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return () => unlistenOne(name, id);
  }

  function emit(event, payload) {
    const args = { event: String(event) };
    if (payload !== undefined) args.payload = payload;
    return invoke("event:emit", args).then(() => undefined);
  }

  const windowCommands = Object.freeze({
    minimize: () => invoke("window:minimize"),
    toggleMaximize: () => invoke("window:toggle-maximize"),
    internalToggleMaximize: () => invoke("window:internal-toggle-maximize"),
    close: () => invoke("window:close"),
    startDragging: () => invoke("window:start-dragging"),
    isMaximized: () => invoke("window:is-maximized"),
    setTheme: (theme) => invoke("window:set-theme", { theme: theme === undefined ? null : theme }),
    setTitle: (title) => invoke("window:set-title", { title: String(title) }),
  });

  // Drag regions: a primary-button press on an element inside [data-qorv-drag-region] moves the
  // window, a double click toggles maximised. Controls inside the region keep their clicks, and
  // data-qorv-drag-region="false" cuts a hole into a region.
  const interactive = "button, a, input, select, textarea, label, [contenteditable], [role=button]";
  document.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    const region = event.target.closest("[data-qorv-drag-region]");
    if (!region || region.getAttribute("data-qorv-drag-region") === "false") return;
    const control = event.target.closest(interactive);
    if (control && region.contains(control) && control !== region) return;
    event.preventDefault();
    const call = event.detail === 2 ? "window:internal-toggle-maximize" : "window:start-dragging";
    invoke(call).catch(() => {});
  });

  Object.defineProperty(window, "__QORV__", {
    value: Object.freeze({ invoke, listen, emit, Channel, window: windowCommands }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
