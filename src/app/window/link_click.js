// Turns a click on a link to another origin into a top-level navigation of this page, so that the
// desktop's navigation policy sees it and opens it outside the window. Runs before any page script.
document.addEventListener("click", (event) => {
  if (event.defaultPrevented || event.button !== 0) return;
  if (!(event.target instanceof Element)) return;
  const link = event.target.closest("a[href]");
  if (!link || link.hasAttribute("download")) return;
  let url;
  try {
    url = new URL(link.getAttribute("href"), location.href);
  } catch {
    return;
  }
  // An opaque origin ("null") never equals another.
  if (url.origin !== "null" && url.origin === location.origin) return;
  event.preventDefault();
  location.assign(url.href);
}, true);
