// Whether the data folder keeps anything. Inside the host every lasting thing the user sets (the
// agreement, presets and bands, the last session, the crash-recovery copy of the scene) and the
// discovery file that agents look for are files in one folder. When the host cannot write it,
// each save fails quietly in the background, as background saves do; the render window asks the
// host once per launch and, when the folder cannot be written, says once what will not be kept
// and why.
import { apiFetch } from './runtime.js';
import { infoDialog } from './confirm-dialog.js';

export const DATA_FOLDER_URL = '/api/data-folder';
export const NOTICE_TITLE = 'Nothing will be kept after this launch';

const LOST = 'Your acceptance of the agreement, the presets and bands you save, your last session and the '
  + 'copy of the scene kept for a crash will all be gone at the next start, and agents cannot find the '
  + 'running studio.';

/**
 * The notice's text for the host's answer {path, writable, error}, or null when the folder can
 * be written (or the answer is not one).
 */
export function dataFolderMessage(status) {
  if (!status || typeof status !== 'object' || status.writable !== false) return null;
  const reason = typeof status.error === 'string' && status.error ? status.error : 'unknown error';
  const where = typeof status.path === 'string' && status.path
    ? `Zelvora Lab cannot write its data folder ${status.path}: ${reason}.`
    : `Zelvora Lab has no data folder: ${reason}.`;
  return `${where} ${LOST} Make the folder writable and start Zelvora Lab again to keep them.`;
}

let asked = false;

/**
 * Asks the host about the data folder and shows the notice when it cannot be written; once per
 * page, a later call does nothing. Resolves to whether the notice was shown, once it is
 * dismissed; never rejects (an unanswered question shows nothing).
 */
export async function checkDataFolder() {
  if (asked) return false;
  asked = true;
  let status;
  try {
    const res = await apiFetch(DATA_FOLDER_URL, { cache: 'no-store' });
    if (!res.ok) return false;
    status = await res.json();
  } catch {
    return false;
  }
  const message = dataFolderMessage(status);
  if (!message) return false;
  await infoDialog({ title: NOTICE_TITLE, message });
  return true;
}

/** Test seam: the next call asks again. */
export function _resetForTests() {
  asked = false;
}
