#pragma once

namespace qorv::test {

// A page whose call(name, command, args) stores the outcome in window.results[name]: { ok: value }
// (a raw byte answer as { bytes, text }) or { error }.
inline constexpr const char* calling_page = R"(<!doctype html><html><body><script>
window.results = {};
window.call = (name, cmd, args) => window.__QORV__.invoke(cmd, args).then(
  (value) => { window.results[name] = { ok: value instanceof ArrayBuffer
    ? { bytes: value.byteLength, text: new TextDecoder().decode(value) } : value }; },
  (error) => { window.results[name] = { error }; });
</script></body></html>)";

}  // namespace qorv::test
