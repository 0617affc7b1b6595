// The About dialog (version and the local API's address and token) and the attribution
// dialog that shows the third-party notices in a script-less frame.
import { VERSION } from '../version.js';
import { ensureApiToken } from '../core/runtime.js';
import { h } from '../core/dom.js';
import { injectEulaStyle } from './eula.js';

/** A dismissible modal card; `build(card, close)` fills it before it is shown. */
export function makeModal(build) {
  const card = h('div', { class: 'recovery-modal', role: 'dialog', 'aria-modal': 'true' });
  const overlay = h('div', { class: 'recovery-overlay' }, card);
  const onKey = (e) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    close();
  };
  function close() {
    overlay.remove();
    document.removeEventListener('keydown', onKey, true);
  }
  overlay.addEventListener('mousedown', (e) => { if (e.target === overlay) close(); });
  build(card, close);
  document.addEventListener('keydown', onKey, true);
  document.body.append(overlay);
  return { overlay, close };
}

function copyButton(value) {
  const btn = h('button', { class: 'recovery-fresh', type: 'button', text: 'Copy', style: { padding: '2px 8px', fontSize: '11px' } });
  let timer = 0;
  btn.addEventListener('click', () => {
    try {
      Promise.resolve(navigator.clipboard.writeText(value)).then(() => {
        btn.textContent = 'Copied';
        clearTimeout(timer);
        timer = setTimeout(() => { btn.textContent = 'Copy'; }, 1200);
      }, () => {});
    } catch {
      // No clipboard: nothing to report.
    }
  });
  return btn;
}

function apiRow(label, shown, value) {
  return h('div', { class: 'about-api-row', style: { display: 'flex', alignItems: 'center', gap: '8px', marginTop: '6px' } },
    h('span', { text: label, style: { width: '44px', flex: '0 0 44px', color: 'var(--dim)' } }),
    h('span', {
      text: shown,
      style: { flex: '1 1 auto', minWidth: '0', fontFamily: 'ui-monospace, "SF Mono", Menlo, monospace', whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' },
    }),
    copyButton(value));
}

/** Opens the About dialog. */
export function showAboutDialog() {
  if (!document.body) return;
  makeModal((card, close) => {
    const api = h('div', {
      class: 'about-api',
      style: { display: 'none', padding: '10px', border: '1px solid var(--line)', borderRadius: '6px', fontSize: '12px', textAlign: 'left', marginTop: '14px' },
    });
    const link = h('a', {
      href: '#', text: 'Third-party licenses',
      style: { display: 'block', textAlign: 'center', fontSize: '11px', marginTop: '14px', color: 'rgba(168, 85, 247, 0.65)', textDecoration: 'none' },
    });
    link.addEventListener('click', (e) => {
      e.preventDefault();
      close();
      showThirdPartyNoticesDialog();
    });
    card.append(
      h('img', { src: './scripts/assets/zelvora-logo.png', alt: 'Zelvora Lab', width: '72', height: '72',
        style: { display: 'block', margin: '0 auto 10px', width: '72px', height: '72px', objectFit: 'contain' } }),
      h('div', { class: 'recovery-title', text: 'Zelvora Lab', style: { textAlign: 'center' } }),
      h('div', { class: 'recovery-msg', text: `Version ${VERSION}`, style: { textAlign: 'center' } }),
      api,
      h('div', { class: 'recovery-btns' }, h('button', { class: 'recovery-fresh', type: 'button', text: 'Close', on: { click: close } })),
      link);
    ensureApiToken().then((token) => {
      if (!token) return;
      const origin = location.origin;
      api.append(
        h('div', { text: 'Local API (agents / automation)', style: { color: 'var(--dim)', fontWeight: '600' } }),
        apiRow('URL', origin, origin),
        apiRow('Token', '•'.repeat(token.length), token));
      api.style.display = '';
    }, () => {});
  });
}

/** Opens the attribution dialog with the notices document in a sandboxed frame. */
export function showThirdPartyNoticesDialog() {
  if (!document.body) return;
  injectEulaStyle();
  const frame = h('iframe', {
    src: './THIRD_PARTY_NOTICES.html', sandbox: 'allow-same-origin', title: 'Third-party licenses',
    style: { width: '100%', height: '70vh', border: '0', background: '#0a0a12', display: 'block' },
  });
  const closeBtn = h('button', { class: 'eula-btn', type: 'button', text: 'Close' });
  const overlay = h('div', { class: 'eula-overlay' },
    h('div', { class: 'eula-card', role: 'dialog', 'aria-modal': 'true', 'aria-label': 'Third-party licenses', style: { width: 'min(880px, 94vw)' } },
      h('div', { class: 'eula-head' }, h('h2', { text: 'Third-party licenses' })),
      h('div', { class: 'eula-body' }, frame),
      h('div', { class: 'eula-foot' },
        h('div', { class: 'eula-hint', text: 'Required attribution for the open-source components Zelvora Lab ships with (EULA §8).' }),
        closeBtn)));
  const onKey = (e) => { if (e.key === 'Escape') close(); };
  function close() {
    overlay.remove();
    document.removeEventListener('keydown', onKey);
  }
  closeBtn.addEventListener('click', close);
  document.addEventListener('keydown', onKey);
  document.body.append(overlay);
}
