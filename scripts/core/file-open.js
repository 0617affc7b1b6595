// Lets the user pick a file and returns its bytes. Inside the host: the native open panel, then
// the file through the files API; outside it: the browser's own file input.
import { apiFetch, isHosted } from './runtime.js';

// How long after the window regains focus a picker that delivered nothing counts as dismissed.
const DISMISS_MS = 250;

const baseName = (path) => {
  const tail = path.split(/[\\/]/).pop();
  return tail || path;
};

/**
 * Shows an open panel and reads the chosen file.
 * @param {{extensions?: string[], description?: string}} [opts]
 * @returns {Promise<{name: string, path: string|null, bytes: Uint8Array}|null>} null when cancelled
 */
export async function openFile(opts) {
  const o = opts || {};
  const extensions = (Array.isArray(o.extensions) ? o.extensions : []).filter((e) => e !== '' && e !== null && e !== undefined).map(String);
  const description = o.description ? String(o.description) : extensions.length ? extensions.join(', ') : 'Files';
  if (!isHosted()) return browserOpen(extensions);

  const query = `ext=${encodeURIComponent(extensions.join(','))}&description=${encodeURIComponent(description)}`;
  const res = await apiFetch(`/api/dialog/open?${query}`);
  if (res.status === 204) return null;
  if (!res.ok) throw new Error(`open dialog failed (${res.status}): ${await res.text()}`);
  const path = (await res.text()).trim();
  if (!path) throw new Error('open dialog returned an empty path');
  const file = await apiFetch(`/api/file?path=${encodeURIComponent(path)}`);
  if (!file.ok) throw new Error(`file read failed (${file.status}): ${await file.text()}`);
  const bytes = new Uint8Array(await file.arrayBuffer());
  return { name: baseName(path), path, bytes };
}

function browserOpen(extensions) {
  return new Promise((resolve, reject) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.style.display = 'none';
    if (extensions.length) input.accept = extensions.map((e) => `.${e}`).join(',');
    let done = false;
    let timer = null;
    const finish = (settle, value) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      window.removeEventListener('focus', onFocus);
      input.remove();
      settle(value);
    };
    const onFocus = () => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        if (!input.files || input.files.length === 0) finish(resolve, null);
      }, DISMISS_MS);
    };
    // Where the input reports a dismissed picker itself, that answer comes at once.
    input.addEventListener('cancel', () => finish(resolve, null));
    input.addEventListener('change', async () => {
      const f = input.files && input.files[0];
      if (!f) {
        finish(resolve, null);
        return;
      }
      try {
        const bytes = new Uint8Array(await f.arrayBuffer());
        finish(resolve, { name: f.name, path: null, bytes });
      } catch (e) {
        finish(reject, e);
      }
    });
    window.addEventListener('focus', onFocus);
    document.body.appendChild(input);
    input.click();
  });
}
