// Files from the user's disk: a file dropped on the window, and project files handed to the
// desktop program (its command line, a double-clicked .qorv). The desktop program offers each
// one under a number ("qorv:file-drop", next_project_file); the page reads its bytes with
// read_dropped_file at once, since an offer is good for one read within 30 seconds. A drop on the
// catalog takes any kind of file; elsewhere the program takes parts, sketches and projects.
(function () {
  "use strict";
  const desktop = window.QorvDesktop;
  const workspace = window.Workspace;

  const panel = document.createElement("section");
  panel.id = "drops";
  panel.innerHTML = `
    <div class="drop-zone" id="file-drop" data-drop="file">
      <strong>Drop a part here</strong>
      <span class="muted">STL, OBJ, STEP, SVG, DXF or a .qorv project</span>
      <output></output>
    </div>
    <div class="drop-zone" id="catalog-drop" data-drop="catalog">
      <strong>Catalog</strong>
      <span class="muted">Drop any file up to 32 MiB</span>
      <output></output>
    </div>
    <h2>Projects</h2>
    <ul id="projects"><li class="muted">No project handed over yet.</li></ul>`;
  document.querySelector("main").appendChild(panel);
  const fileZone = panel.querySelector("#file-drop");
  const catalogZone = panel.querySelector("#catalog-drop");
  const projects = panel.querySelector("#projects");

  // Reports what the page received to the server, for the tests that ask for it.
  function report(text) {
    fetch("api/page-events", { method: "POST", body: text }).catch(() => {});
  }
  function formatSize(bytes) {
    if (bytes < 1024) return `${bytes} bytes`;
    if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KiB`;
    return `${(bytes / 1024 / 1024).toFixed(1)} MiB`;
  }
  // FNV-1a of the bytes, so that what arrived can be compared with the file.
  function checksum(buffer) {
    const bytes = new Uint8Array(buffer);
    let hash = 0x811c9dc5;
    for (let i = 0; i < bytes.length; i++) hash = Math.imul(hash ^ bytes[i], 0x01000193) >>> 0;
    return hash;
  }
  function show(zone, text, failed) {
    const output = zone.querySelector("output");
    output.textContent = text;
    output.classList.toggle("failed", !!failed);
  }

  // Drag positions come in the window's physical pixels.
  function zoneAt(x, y) {
    const ratio = window.devicePixelRatio || 1;
    const element = document.elementFromPoint(x / ratio, y / ratio);
    return element ? element.closest(".drop-zone") : null;
  }
  let highlighted = null;
  function highlight(zone) {
    if (highlighted === zone) return;
    if (highlighted) highlighted.classList.remove("over");
    if (zone) zone.classList.add("over");
    highlighted = zone;
  }

  // Reads the offered file; resolves with its bytes and the time from the call to the bytes in
  // hand.
  async function readOffer(offer, catalog) {
    const started = performance.now();
    const bytes = await desktop.invoke("read_dropped_file", { id: offer.id, catalog });
    return { bytes, ms: performance.now() - started };
  }

  let benchFile = false;
  let benchPairs = 0;
  // With the server's benchmark switch, each read of a dropped file is paired with a fetch of
  // the same bytes from the server, the two taking turns to go first.
  async function timedFetch() {
    const started = performance.now();
    const answer = await fetch("api/bench-file", { cache: "no-store" });
    const bytes = await answer.arrayBuffer();
    return { bytes: bytes.byteLength, ms: performance.now() - started };
  }

  async function onDrop(drop) {
    const zone = zoneAt(drop.x, drop.y) || fileZone;
    const catalog = zone === catalogZone;
    report(`file drop ${JSON.stringify(drop)}`);
    if (drop.error) {
      show(zone, drop.error, true);
      return;
    }
    try {
      const fetchFirst = benchFile && benchPairs++ % 2 === 1;
      const reference = fetchFirst ? await timedFetch() : null;
      const { bytes, ms } = await readOffer(drop, catalog);
      const fetched = benchFile && !fetchFirst ? await timedFetch() : reference;
      show(zone, `${drop.name}: ${formatSize(bytes.byteLength)}`);
      report(`dropped file read ${JSON.stringify({
        bytes: bytes.byteLength, catalog, checksum: checksum(bytes), ms: Math.round(ms * 10) / 10,
        name: drop.name, page: location.href })}`);
      if (fetched) {
        report(`bench pair ${JSON.stringify({ fetch_ms: fetched.ms, fetched: fetched.bytes, read_ms: ms,
          read: bytes.byteLength, fetch_first: fetchFirst })}`);
      }
    } catch (error) {
      show(zone, String(error), true);
      report(`dropped file not read ${JSON.stringify({ catalog, error: String(error), name: drop.name })}`);
    }
  }

  desktop.listen("qorv:file-drop", event => {
    const payload = event.payload;
    if (payload === "leave") {
      highlight(null);
      return;
    }
    if (payload && (payload.phase === "enter" || payload.phase === "over")) {
      highlight(zoneAt(payload.x, payload.y));
      return;
    }
    highlight(null);
    if (payload && typeof payload === "object") onDrop(payload);
  }).catch(() => {});

  // --- project files handed to the program ---
  function addProject(text, failed) {
    const placeholder = projects.querySelector(".muted");
    if (placeholder) placeholder.remove();
    const item = document.createElement("li");
    item.textContent = text;
    if (failed) item.className = "failed";
    projects.appendChild(item);
  }
  // Takes the waiting project files one after another; each is read before the next is asked
  // for, since a new offer replaces the one before.
  let taking = Promise.resolve();
  function takeProjectFiles(announced) {
    taking = taking.then(async () => {
      for (;;) {
        let offer;
        try {
          offer = await desktop.invoke("next_project_file");
        } catch (error) {
          if (announced) report(`project file not taken: ${String(error)}`);
          return;
        }
        if (offer === null || offer === undefined) return;
        report(`project file ${JSON.stringify(offer)}`);
        if (offer.error) {
          addProject(offer.error, true);
          continue;
        }
        try {
          const { bytes } = await readOffer(offer, false);
          addProject(`${offer.name}: ${formatSize(bytes.byteLength)}`);
          workspace.setStatus(`Opened project ${offer.name}`);
          report(`project file read ${JSON.stringify({ bytes: bytes.byteLength, checksum: checksum(bytes), name: offer.name })}`);
        } catch (error) {
          addProject(`${offer.name}: ${String(error)}`, true);
          report(`project file not read ${JSON.stringify({ error: String(error), name: offer.name })}`);
        }
      }
    });
  }
  desktop.listen("qorv:project-file", () => {
    report("project-file announced");
    takeProjectFiles(true);
  }).then(() => { if (desktop.available) takeProjectFiles(false); }).catch(() => {});

  // Where the two zones are, in the window's physical pixels, whenever that changes: the desktop
  // program's tests drop files on them.
  let lastZones = "";
  function reportZones() {
    const ratio = window.devicePixelRatio || 1;
    const box = zone => {
      const r = zone.getBoundingClientRect();
      return [r.left, r.top, r.width, r.height].map(v => Math.round(v * ratio));
    };
    const zones = JSON.stringify({ catalog: box(catalogZone), file: box(fileZone) });
    if (zones === lastZones) return;
    lastZones = zones;
    report(`drop zones ${zones}`);
  }
  if (desktop.available) {
    new ResizeObserver(() => reportZones()).observe(document.body);
    window.addEventListener("resize", reportZones);
    fetch("api/desktop-info").then(r => r.json()).then(info => { benchFile = !!info.benchFile; }).catch(() => {});
  }
})();
