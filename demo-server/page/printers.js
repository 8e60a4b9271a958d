// The printer panel: which slicer application opens the 3MF projects of each printer. The
// desktop program keeps the choice per printer (get_slicer, choose_slicer) and opens an export
// in it (open_in_slicer); the printer keys are the page's own and opaque to the program.
(function () {
  "use strict";
  const desktop = window.QorvDesktop;
  const workspace = window.Workspace;

  const printers = [
    { key: '{"model":"Prusa MK4","nozzle":0.4}', label: "Prusa MK4, 0.4 mm" },
    { key: '{"model":"Bambu Lab X1C","nozzle":0.4}', label: "Bambu Lab X1C, 0.4 mm" },
    { key: '{"model":"Creality Ender-3 V3","nozzle":0.4}', label: "Creality Ender-3 V3, 0.4 mm" },
  ];
  // The 3MF flavours the server can write, one per slicer family.
  const targets = [
    { key: "prusaslicer", label: "PrusaSlicer" },
    { key: "orcaslicer", label: "OrcaSlicer" },
    { key: "bambustudio", label: "Bambu Studio" },
    { key: "cura", label: "UltiMaker Cura" },
  ];

  function element(tag, properties, children) {
    const node = Object.assign(document.createElement(tag), properties || {});
    for (const child of children || []) node.appendChild(child);
    return node;
  }
  function options(list) {
    return list.map(item => element("option", { value: item.key, textContent: item.label }));
  }
  function errorText(error) {
    return error && error.message ? error.message : String(error);
  }

  const printerSelect = element("select", { name: "printer", id: "printer-select" }, options(printers));
  const targetSelect = element("select", { name: "slicer-target", id: "slicer-target" }, options(targets));
  const choiceLine = element("p", { id: "slicer-choice", className: "muted" });
  const panelStatus = element("p", { id: "printer-status", className: "muted" });
  function button(label, id, run) {
    const node = element("button", { type: "button", className: "button", id, textContent: label });
    node.addEventListener("click", () => {
      panelStatus.textContent = "";
      Promise.resolve().then(run).catch(error => { panelStatus.textContent = errorText(error); });
    });
    return node;
  }
  const panel = element("fieldset", { id: "printer" }, [
    element("legend", { textContent: "Printer" }),
    element("label", { textContent: "Printer " }, [printerSelect]),
    choiceLine,
    element("label", { textContent: "Slicer type " }, [targetSelect]),
    button("Choose slicer…", "choose-slicer", chooseSlicer),
    button("Forget slicer", "forget-slicer", forgetSlicer),
    button("Open in slicer", "open-in-slicer", () => openInSlicer().then(showOpened)),
    panelStatus,
  ]);
  const form = document.getElementById("part");
  form.insertBefore(panel, document.getElementById("status"));

  // The model's revision: every edit of the form makes a new one, so an export opened in a
  // slicer matches the model the user saw.
  let revision = 0;
  form.addEventListener("input", event => { if (!panel.contains(event.target)) revision += 1; });

  function showChoice(choice) {
    if (choice) {
      const target = targets.find(t => t.key === choice.target);
      choiceLine.textContent = `Slicer: ${choice.path} (${target ? target.label : choice.target})`;
      if (target) targetSelect.value = target.key;
    } else {
      choiceLine.textContent = desktop.available ? "No slicer chosen." : "Slicers need the Quorvane desktop window.";
    }
    return choice;
  }
  function refreshChoice() {
    if (!desktop.available) return Promise.resolve(showChoice(null));
    return desktop.invoke("get_slicer", { printer: printerSelect.value }).then(showChoice, error => {
      choiceLine.textContent = errorText(error);
      return null;
    });
  }
  printerSelect.addEventListener("change", () => { refreshChoice(); });

  async function chooseSlicer() {
    showChoice(await desktop.invoke("choose_slicer", { printer: printerSelect.value, target: targetSelect.value }));
  }
  async function forgetSlicer() {
    showChoice(await desktop.invoke("choose_slicer", { printer: printerSelect.value, target: null }));
  }

  function openId() {
    if (window.crypto && window.crypto.randomUUID) return window.crypto.randomUUID();
    return Date.now().toString(36) + Math.random().toString(36).slice(2);
  }
  // Exports the whole model as one 3MF project for the chosen slicer and opens it there. Resolves
  // with the saved file (null when the user declined), rejects with the program's error.
  async function openInSlicer() {
    if (!desktop.available) throw new Error("Opening a slicer needs the Quorvane desktop window.");
    const choice = await desktop.invoke("get_slicer", { printer: printerSelect.value });
    const model = workspace.parameters();
    const request = {
      format: "3mf",
      name: model.shape,
      model,
      perPart: false,
      threeMf: { target: choice ? choice.target : targetSelect.value },
      openId: openId(),
      expectedRevision: revision,
    };
    return desktop.invoke("open_in_slicer", { printer: printerSelect.value, request });
  }
  function showOpened(result) {
    if (!result) { panelStatus.textContent = "Open in slicer cancelled."; return; }
    const plates = result.plateCount === undefined ? "" : `, ${result.plateCount} plate${result.plateCount === 1 ? "" : "s"}`;
    panelStatus.textContent = `Opened ${result.name} (${result.bytes} bytes${plates}) from ${result.folder}` +
      (result.warning ? `. ${result.warning}` : "");
  }

  refreshChoice();
  // For the desktop program's tests: the server may ask this page load to open the model in the
  // slicer of a given printer; what happened goes back to the server as a page event.
  workspace.desktopInfo.then(info => {
    if (typeof info.openInSlicer !== "string") return;
    if (!printers.some(p => p.key === info.openInSlicer))
      printerSelect.appendChild(element("option", { value: info.openInSlicer, textContent: info.openInSlicer }));
    printerSelect.value = info.openInSlicer;
    refreshChoice();
    openInSlicer().then(result => {
      showOpened(result);
      workspace.reportEvent(`slicer opened ${JSON.stringify(result)}`);
    }, error => {
      panelStatus.textContent = errorText(error);
      workspace.reportEvent(`slicer not opened ${JSON.stringify(error)}`);
    });
  }).catch(() => {});
})();
