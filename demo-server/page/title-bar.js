// The window's title bar. The desktop window has no system title bar, so the page's header is
// one: dragging it moves the window, a double click maximises (both done by the desktop bridge
// for elements marked data-qorv-drag-region), and these buttons minimise, maximise and close.
// In a plain browser there are no buttons.
(function () {
  "use strict";
  const desktop = window.QorvDesktop;
  const header = document.querySelector("header[data-qorv-drag-region]");
  if (!header || !desktop.available) return;
  header.classList.add("title-bar");

  const icons = {
    minimize: '<path d="M0 5.5H10"/>',
    maximize: '<rect x="0.5" y="0.5" width="9" height="9"/>',
    restore: '<rect x="0.5" y="2.5" width="7" height="7"/><path d="M2.5 2.5V0.5H9.5V7.5H7.5"/>',
    close: '<path d="M0 0L10 10M10 0L0 10"/>',
  };
  const nav = document.createElement("nav");
  nav.className = "window-buttons";
  function addButton(label, icon, command) {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "window-button";
    button.dataset.command = command;
    button.setAttribute("aria-label", label);
    button.title = label;
    button.innerHTML = `<svg viewBox="0 0 10 10" aria-hidden="true">${icons[icon]}</svg>`;
    button.addEventListener("click", () => {
      desktop.windowCommand(command).then(showMaximized).catch(() => {});
    });
    nav.appendChild(button);
    return button;
  }
  addButton("Minimize", "minimize", "minimize");
  const maximize = addButton("Maximize", "maximize", "toggleMaximize");
  addButton("Close", "close", "close").classList.add("close");
  header.appendChild(nav);

  // The middle button shows what it will do: maximise, or restore a maximised window.
  function showMaximized() {
    return desktop.windowCommand("isMaximized").then(maximized => {
      const label = maximized ? "Restore" : "Maximize";
      maximize.setAttribute("aria-label", label);
      maximize.title = label;
      maximize.querySelector("svg").innerHTML = icons[maximized ? "restore" : "maximize"];
    }).catch(() => {});
  }
  window.addEventListener("resize", showMaximized);
  showMaximized();
})();
