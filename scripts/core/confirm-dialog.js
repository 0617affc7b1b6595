// In-page modal dialogs: a yes/no confirmation and a one-button notice. The webview shows no
// native alert or confirm boxes, so every question and user-facing failure comes through here.
// Imports nothing, so any module may use it. Texts are always shown as plain text.

// Open dialogs, oldest first. Only the top one answers Enter and Escape, so one key press
// never answers two stacked questions.
const open = [];
let serial = 0;

function hasDocument() {
  return typeof document !== 'undefined' && !!document.body;
}

function showDialog({ title, message, buttons, onDismiss }) {
  return new Promise((resolve) => {
    const overlay = document.createElement('div');
    overlay.className = 'recovery-overlay';
    const card = document.createElement('div');
    card.className = 'recovery-modal';
    card.setAttribute('role', 'dialog');
    card.setAttribute('aria-modal', 'true');
    const id = `zl-dialog-${++serial}`;
    const head = document.createElement('div');
    head.className = 'recovery-title';
    head.id = `${id}-title`;
    head.textContent = title;
    card.setAttribute('aria-labelledby', head.id);
    card.appendChild(head);
    if (message) {
      const msg = document.createElement('div');
      msg.className = 'recovery-msg';
      msg.textContent = message;
      card.appendChild(msg);
    }
    const row = document.createElement('div');
    row.className = 'recovery-btns';
    const els = buttons.map((b) => {
      const btn = document.createElement('button');
      btn.type = 'button';
      btn.className = b.className;
      btn.textContent = b.label;
      btn.addEventListener('click', (e) => {
        e.stopPropagation();
        settle(b.value);
      });
      row.appendChild(btn);
      return btn;
    });
    card.appendChild(row);
    overlay.appendChild(card);

    const previousFocus = document.activeElement;
    let done = false;
    const entry = { overlay };

    function settle(value) {
      if (done) return;
      done = true;
      document.removeEventListener('keydown', onKey, true);
      const i = open.indexOf(entry);
      if (i >= 0) open.splice(i, 1);
      overlay.remove();
      if (previousFocus && typeof previousFocus.focus === 'function' && previousFocus.isConnected) {
        try {
          previousFocus.focus();
        } catch {
          /* focus is a courtesy */
        }
      }
      resolve(value);
    }

    function onKey(e) {
      if (open[open.length - 1] !== entry) return;
      if (e.key === 'Enter') {
        e.preventDefault();
        e.stopPropagation();
        // Enter on one of this card's own buttons presses that button (Enter on a focused
        // Cancel must not confirm); anywhere else it answers with the primary button.
        const focused = els.indexOf(document.activeElement);
        settle(focused >= 0 ? buttons[focused].value : buttons[buttons.length - 1].value);
      } else if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        settle(onDismiss);
      } else if (e.key === 'Tab') {
        // Keep the focus on the card's buttons: the controls underneath are covered.
        e.preventDefault();
        const i = els.indexOf(document.activeElement);
        const n = els.length;
        const next = i < 0 ? n - 1 : (i + (e.shiftKey ? n - 1 : 1)) % n;
        els[next].focus();
      }
    }

    // A press that starts inside the card and ends on the backdrop (a text selection) is not
    // a click on the dimmed area.
    let downOnOverlay = false;
    overlay.addEventListener('mousedown', (e) => {
      downOnOverlay = e.target === overlay;
    });
    overlay.addEventListener('click', (e) => {
      if (e.target === overlay && downOnOverlay) settle(onDismiss);
      downOnOverlay = false;
    });

    open.push(entry);
    document.addEventListener('keydown', onKey, true);
    document.body.appendChild(overlay);
    const primary = els[els.length - 1];
    try {
      primary.focus();
    } catch {
      /* focus is a courtesy */
    }
  });
}

/**
 * Asks a yes/no question. Resolves true on the confirm button or Enter, false on the cancel
 * button, Escape or the dimmed area; without a document at once with `defaultResult`.
 * @param {{title?: string, message?: string, confirmLabel?: string, cancelLabel?: string, defaultResult?: boolean}} [options]
 * @returns {Promise<boolean>}
 */
export function confirmDialog(options = {}) {
  const o = options || {};
  if (!hasDocument()) return Promise.resolve(!!o.defaultResult);
  return showDialog({
    title: o.title != null ? String(o.title) : 'Are you sure?',
    message: o.message != null ? String(o.message) : '',
    buttons: [
      { label: o.cancelLabel != null ? String(o.cancelLabel) : 'Cancel', className: 'recovery-fresh', value: false },
      { label: o.confirmLabel != null ? String(o.confirmLabel) : 'Confirm', className: 'recovery-restore', value: true },
    ],
    onDismiss: false,
  });
}

/**
 * Shows a notice with one button. Resolves (with no value) when it is dismissed by the
 * button, Enter, Escape or the dimmed area; without a document at once.
 * @param {{title?: string, message?: string, buttonLabel?: string}} [options]
 * @returns {Promise<void>}
 */
export function infoDialog(options = {}) {
  const o = options || {};
  if (!hasDocument()) return Promise.resolve();
  return showDialog({
    title: o.title != null ? String(o.title) : 'Notice',
    message: o.message != null ? String(o.message) : '',
    buttons: [{ label: o.buttonLabel != null ? String(o.buttonLabel) : 'OK', className: 'recovery-restore', value: undefined }],
    onDismiss: undefined,
  });
}
