// The one place where the workspace page meets the desktop program's page API: the globals in
// window.__QORV_DESKTOP__ and the bridge window.__QORV__ (invoke, listen, emit, Channel). Opened
// in a plain browser, `available` is false and every call is a no-op that resolves to null, so
// the page works there too.
(function () {
  "use strict";
  const globals = window.__QORV_DESKTOP__ || null;
  const bridge = () => window.__QORV__ || null;

  window.QorvDesktop = {
    available: globals !== null && window.__QORV__ !== undefined,
    platform: globals ? globals.platform : null,
    commit: globals ? globals.commit : null,
    theme: globals ? globals.theme : null,

    // Runs a desktop command; resolves with its answer, rejects with its error.
    invoke(command, args) {
      const b = bridge();
      return b && b.invoke ? b.invoke(command, args || {}) : Promise.resolve(null);
    },
    // Sends an event to the desktop program; failures are ignored.
    emit(event, payload) {
      const b = bridge();
      try {
        if (b && b.emit) return Promise.resolve(b.emit(event, payload)).catch(() => {});
      } catch (e) { /* the window may not listen */ }
      return Promise.resolve();
    },
    // Listens to a desktop event; resolves once the listener is registered.
    listen(event, handler) {
      const b = bridge();
      return b && b.listen ? Promise.resolve(b.listen(event, handler)) : Promise.resolve();
    },
    // The window's own commands ("minimize", "toggleMaximize", "close", "isMaximized"); resolves
    // with null outside the desktop window.
    windowCommand(name) {
      const b = bridge();
      return b && b.window && b.window[name] ? Promise.resolve(b.window[name]()) : Promise.resolve(null);
    },
    // A channel for commands that report on the way (for example the chosen file's name).
    channel(onMessage) {
      const b = bridge();
      return b && b.Channel ? new b.Channel(onMessage) : null;
    },
  };
})();
