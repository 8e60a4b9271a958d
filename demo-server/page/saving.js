// Saving from the workspace: an export as STL or 3MF and the part as a component through the
// desktop program's save dialog, and downloads that the desktop program saves itself. Each
// outcome is shown on the status line and reported to the server.
(function () {
  "use strict";
  const desktop = window.QorvDesktop;
  const { addAction, parameters, query, setStatus, reportEvent } = window.Workspace;

  // A command's error (a text or an object) as JSON for the report.
  function describe(error) {
    return JSON.stringify(error instanceof Error ? String(error) : error);
  }
  function message(error) {
    return error && typeof error === "object" && error.message ? error.message : String(error);
  }

  async function saveExport(format) {
    const model = parameters();
    const name = `${model.shape}.${format === "3mf" ? "3mf" : "stl"}`;
    if (!desktop.available) { setStatus("Saving needs the Quorvane desktop window; use Download."); return; }
    const chosen = desktop.channel(fileName => {
      setStatus(`Writing ${fileName}...`);
      reportEvent(`export chosen ${JSON.stringify(fileName)}`);
    });
    try {
      const result = await desktop.invoke("save_export", { name, request: { format, model, name: model.shape }, chosen });
      reportEvent(`export saved ${JSON.stringify(result)}`);
      if (result) setStatus(`Saved ${result.name} (${result.bytes} bytes) in ${result.folder}` + (result.warning ? `. ${result.warning}` : ""));
      else setStatus("Save cancelled.");
    } catch (error) {
      reportEvent(`export not saved ${describe(error)}`);
      setStatus(message(error));
    }
  }

  // The part's parameters as a component definition that a later workspace can take up again.
  function componentText(model) {
    return JSON.stringify({ kind: "quorvane-component", version: 1, name: model.shape, model }, null, 2) + "\n";
  }

  async function saveComponent() {
    const model = parameters();
    if (!desktop.available) { setStatus("Saving needs the Quorvane desktop window."); return; }
    try {
      const path = await desktop.invoke("save_component", { name: `components/${model.shape}.json`, text: componentText(model) });
      reportEvent(`component saved ${JSON.stringify(path)}`);
      setStatus(path ? `Saved the component as ${path}` : "Save cancelled.");
    } catch (error) {
      reportEvent(`component not saved ${describe(error)}`);
      setStatus(message(error));
    }
  }

  const download = extension => () => `api/downloads/${parameters().shape}.${extension}?` + query(parameters());

  addAction("Save STL", () => saveExport("stl"));
  addAction("Save 3MF", () => saveExport("3mf"));
  addAction("Save component", saveComponent);
  addAction("Download STL", null, { link: download("stl") });
  addAction("Download 3MF", null, { link: download("3mf") });
})();
