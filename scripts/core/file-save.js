// Saves bytes where the user chooses. Inside the host: the native save panel, then the bytes
// through the files API; outside it: a browser download.
import { apiFetch, isHosted } from './runtime.js';

const RELEASE_MS = 1000;

/** The extension a file name implies: the text after its last "." when that is a plain word. */
export function extensionOf(name) {
  const dot = name.lastIndexOf('.');
  if (dot < 0) return '';
  const ext = name.slice(dot + 1);
  return ext && !/[./\\]/.test(ext) ? ext : '';
}

const asBlob = (data) => (data instanceof Blob ? data : new Blob([data === undefined || data === null ? '' : data]));

/**
 * Shows a save panel and writes the content to the chosen path.
 * @param {string} filenameHint proposed name with its extension
 * @param {Blob|string} blob content; a text is written as UTF-8
 * @param {{extension?: string}} [opts] an extension that overrides the hint's
 * @returns {Promise<{path: string|null, bytesWritten: number, cancelled: boolean}>}
 */
export async function saveFile(filenameHint, blob, opts) {
  const hint = String(filenameHint ?? '');
  const body = asBlob(blob);
  if (!isHosted()) {
    const url = URL.createObjectURL(body);
    const a = document.createElement('a');
    a.href = url;
    a.download = hint;
    a.style.display = 'none';
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), RELEASE_MS);
    return { path: null, bytesWritten: body.size, cancelled: false };
  }

  const override = opts && typeof opts === 'object' && opts.extension ? String(opts.extension) : '';
  const ext = override || extensionOf(hint);
  let query = `suggested=${encodeURIComponent(hint)}`;
  if (ext) query += `&ext=${encodeURIComponent(ext)}`;
  const res = await apiFetch(`/api/dialog/save?${query}`);
  if (res.status === 204) return { path: null, bytesWritten: 0, cancelled: true };
  if (!res.ok) throw new Error(`save dialog failed (${res.status}): ${await res.text()}`);
  const path = (await res.text()).trim();
  if (!path) throw new Error('save dialog returned an empty path');

  const put = await apiFetch(`/api/file?path=${encodeURIComponent(path)}`, {
    method: 'PUT',
    headers: { 'content-type': body.type || 'application/octet-stream' },
    body,
  });
  const text = await put.text();
  if (!put.ok) throw new Error(`file write failed (${put.status}): ${text}`);
  const digits = /^\d+/.exec(text.trim());
  const n = digits ? Number(digits[0]) : 0;
  return { path, bytesWritten: n > 0 ? n : body.size, cancelled: false };
}
