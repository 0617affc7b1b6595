// Classic script, run before any module: shows errors that happen while the page's modules load
// or run in the boot pane, so a broken boot is never a silent black window.
(function () {
  'use strict';
  function show(text) {
    var pane = document.getElementById('boot-err');
    if (!pane) return;
    // The document's agreement layer covers the window until the gate takes it over; a boot
    // that broke before the gate ran would leave it over the pane for good.
    var cover = document.querySelector('.eula-cover:not([data-gate])');
    if (cover) cover.remove();
    pane.style.display = 'block';
    pane.style.color = '';
    pane.textContent = text;
  }
  function part(v) {
    return v === undefined || v === null || v === '' ? '?' : String(v);
  }
  window.addEventListener('error', function (e) {
    var err = e.error;
    var msg = err && err.message ? err.message : (e.message || String(err));
    show('ERROR: ' + msg + '\n\nat ' + part(e.filename) + ':' + part(e.lineno) + ':' + part(e.colno));
  });
  window.addEventListener('unhandledrejection', function (e) {
    var r = e.reason;
    show('PROMISE REJECTION: ' + (r && r.message ? r.message : String(r)));
  });
})();
