// The one place where the workspace page meets the desktop program's page API (see
// docs/page-api.md). Opened in a plain browser, `available` is false and every call is a no-op
// that resolves to null, so the page works there too.
(function () {
  "use strict";
  const globals = window.__QORV_DESKTOP__ || null;
  // The bridge object the desktop window injects; its name and calls follow docs/page-api.md.
  const bridge = () => window.__QORV__ || window.__QORV_IPC__ || (globals && globals.ipc) || null;

  window.QorvDesktop = {
    available: globals !== null,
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
    // A channel for commands that report on the way (for example the chosen file's name).
    channel(onMessage) {
      const b = bridge();
      if (b && b.Channel) return new b.Channel(onMessage);
      return b && b.channel ? b.channel(onMessage) : null;
    },
  };
})();
