// The workspace: a parametric part, its view, and the actions on it. Further actions are added
// with Workspace.addAction (see the end of this file).
(function () {
  "use strict";
  const desktop = window.QorvDesktop;
  const form = document.getElementById("part");
  const statusLine = document.getElementById("status");

  // Theme: the desktop's choice, else the system's, followed while the page is open.
  const chosenTheme = desktop.theme === "light" || desktop.theme === "dark" ? desktop.theme : null;
  const systemLight = window.matchMedia ? window.matchMedia("(prefers-color-scheme: light)") : null;
  const applyTheme = () => {
    document.documentElement.dataset.theme = chosenTheme || (systemLight && systemLight.matches ? "light" : "dark");
  };
  applyTheme();
  if (!chosenTheme && systemLight) systemLight.addEventListener("change", applyTheme);

  function parameters() {
    const data = new FormData(form);
    const model = { shape: data.get("shape") };
    for (const key of ["width", "depth", "height", "thickness"]) model[key] = Number(data.get(key));
    return model;
  }
  function query(model) {
    return new URLSearchParams(Object.entries(model).map(([k, v]) => [k, String(v)])).toString();
  }
  function setStatus(text) { statusLine.textContent = text || ""; }

  // --- view: a shaded isometric drawing of the mesh the server builds ---
  const canvas = document.getElementById("view");
  async function drawModel() {
    const answer = await fetch("api/model?" + query(parameters()));
    const mesh = await answer.json();
    if (!answer.ok) { setStatus(mesh.error ? mesh.error.message : "The model cannot be shown."); return; }
    const ctx = canvas.getContext("2d");
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    const project = ([x, y, z]) => [(x - y) * Math.cos(Math.PI / 6), (x + y) * Math.sin(Math.PI / 6) - z];
    const points = mesh.vertices.map(project);
    const xs = points.map(p => p[0]), ys = points.map(p => p[1]);
    const minX = Math.min(...xs), maxX = Math.max(...xs), minY = Math.min(...ys), maxY = Math.max(...ys);
    const scale = 0.8 * Math.min(canvas.width / (maxX - minX || 1), canvas.height / (maxY - minY || 1));
    const screen = ([x, y]) => [canvas.width / 2 + (x - (minX + maxX) / 2) * scale,
                                canvas.height / 2 + (y - (minY + maxY) / 2) * scale];
    // Painter's order: farthest triangles first; light from above and the front.
    const depth = t => t.reduce((s, i) => s + mesh.vertices[i][0] + mesh.vertices[i][1] + mesh.vertices[i][2], 0);
    const triangles = mesh.triangles.slice().sort((a, b) => depth(a) - depth(b));
    for (const t of triangles) {
      const [a, b, c] = t.map(i => mesh.vertices[i]);
      const u = [b[0] - a[0], b[1] - a[1], b[2] - a[2]], v = [c[0] - a[0], c[1] - a[1], c[2] - a[2]];
      const n = [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]];
      if (n[0] + n[1] + n[2] <= 0) continue;  // faces away from the viewer, who looks from (1, 1, 1)
      const len = Math.hypot(...n) || 1;
      const light = Math.max(0.15, (n[0] * 0.4 + n[1] * 0.3 + n[2] * 0.85) / len);
      ctx.beginPath();
      t.map(i => screen(points[i])).forEach(([x, y], k) => (k ? ctx.lineTo(x, y) : ctx.moveTo(x, y)));
      ctx.closePath();
      ctx.fillStyle = `rgb(${Math.round(60 + 150 * light)}, ${Math.round(90 + 130 * light)}, ${Math.round(140 + 110 * light)})`;
      ctx.fill();
      ctx.strokeStyle = ctx.fillStyle;  // hides the seams between neighbouring triangles
      ctx.lineWidth = 0.75;
      ctx.stroke();
    }
    setStatus(mesh.adjustments.length ? "Adjusted: " + mesh.adjustments.join(", ") : "");
  }
  form.addEventListener("input", () => { drawModel().catch(() => {}); });

  // --- notices from the desktop program ---
  function showNotice(notice) {
    const box = document.createElement("div");
    box.className = "notice";
    const title = document.createElement("h2");
    title.textContent = notice.title || "";
    box.appendChild(title);
    for (const paragraph of String(notice.body || "").split("\n\n")) {
      const p = document.createElement("p");
      p.textContent = paragraph;
      box.appendChild(p);
    }
    document.getElementById("notices").appendChild(box);
  }

  // --- actions ---
  const actions = document.getElementById("actions");
  const actionsByLabel = {};
  function addAction(label, run, options) {
    const button = document.createElement(options && options.link ? "a" : "button");
    button.textContent = label;
    button.className = "button";
    if (options && options.link) {
      button.setAttribute("download", "");
      button.addEventListener("mouseenter", () => { button.href = options.link(); });
      button.addEventListener("focus", () => { button.href = options.link(); });
      button.href = options.link();
    } else {
      button.type = "button";
      button.addEventListener("click", () => {
        Promise.resolve().then(run).catch(error => setStatus(error && error.message ? error.message : String(error)));
      });
    }
    actions.appendChild(button);
    actionsByLabel[label] = { button, run };
    return button;
  }

  // Actions the test switch DEMO_SERVER_PAGE_ACTIONS names (labels separated by "|"), run one
  // after the other as if a person used them.
  async function runPageActions(labels) {
    for (const label of labels.split("|")) {
      const action = actionsByLabel[label];
      if (!action) { reportEvent(`no action ${label}`); continue; }
      try {
        if (action.run) await action.run(); else action.button.click();
      } catch (error) {
        setStatus(error && error.message ? error.message : String(error));
      }
    }
  }

  // --- start-up: listen for notices, show the data folder, draw, then tell the desktop program ---
  const listening = desktop.listen("qorv:notice", event => {
    const notice = event && event.payload !== undefined ? event.payload : event;
    showNotice(notice);
    reportEvent(`notice ${JSON.stringify(notice)}`);
  })
    .then(() => desktop.emit("qorv:notices-ready"))
    .then(() => { if (desktop.available) reportEvent("notices ready"); })
    .catch(() => {});
  const desktopInfo = fetch("api/desktop-info").then(r => r.json());
  window.Workspace = { addAction, parameters, query, setStatus, showNotice, drawModel, reportEvent, desktopInfo };
  desktopInfo.then(info => {
    document.getElementById("data-folder").textContent = info.dataFolder;
    if (info.dataNotice) showNotice({ title: "Data folder", body: info.dataNotice });
    if (info.installUpdate) installUpdate();
    // A person uses the page once it is ready, notices and all.
    if (info.pageActions) listening.then(() => runPageActions(info.pageActions));
  }).catch(() => {});
  drawModel().catch(() => {}).finally(() => {
    requestAnimationFrame(() => setTimeout(() => { desktop.emit("qorv:painted"); }, 0));
  });
  // Reports what the page received to the server, for the tests that ask for it.
  function reportEvent(text) {
    fetch("api/page-events", { method: "POST", body: text }).catch(() => {});
  }
  // Checks the feed and installs the offered build with a restart, as an update button would.
  async function installUpdate() {
    try {
      const offer = await desktop.invoke("check_update");
      reportEvent(`update offer ${JSON.stringify(offer)}`);
      if (!offer) return;
      const transfer = await desktop.invoke("reserve_update");
      await desktop.invoke("install_update", { sha256: offer.sha256, restart: true, transfer });
      reportEvent("update installed");
    } catch (error) {
      reportEvent(`update not installed: ${String(error)}`);
    }
  }
  // Dropped files and handed-over project files: drops.js.
})();
