// End-user agreement gate: a blocking overlay shown at boot until the user accepts the current
// agreement version, a small Markdown renderer for the agreement text, and an agent seam.
// The decision always comes from the host's record; the page keeps nothing between boots.
import { apiFetch, invoke, isHosted } from '../core/runtime.js';
import { h, injectStyleOnce } from '../core/dom.js';

export const EULA_VERSION = 3;

const FALLBACK_MD = '# End-User License Agreement\n\nThe agreement text could not be loaded. Please reinstall.';

// ---- Markdown subset ----------------------------------------------------------------------
// Blocks: h1–h4, blockquote of paragraphs, one-level bullet list, rule, paragraph. Inline: bold,
// italic, code and http(s) links. Everything else is text. The parse yields a small tree that
// renders either to HTML text (escaped) or straight to DOM nodes (text nodes only).

// Inline rules, in the order they apply. Each rule runs over the whole text of a run, so a
// later rule can wrap what an earlier one made (italic around bold); what a rule made counts
// as one unit to the rules after it (a match never splits it), and they also apply inside it.
// Code spans come first and stay literal, so their stars and brackets are never markup.
const INLINE_RULES = [
  { re: /`(.+?)`/dg, make: (m, part) => ({ tag: 'code', children: part(1) }) },
  { re: /\*\*(.+?)\*\*/dg, make: (m, part) => ({ tag: 'strong', children: part(1) }) },
  { re: /\*(.+?)\*/dg, make: (m, part) => ({ tag: 'em', children: part(1) }) },
  {
    re: /\[(.+?)\]\(([^)\uE000]*)\)/dg,
    make: (m, part) => (/^https?:/.test(m[2]) ? { tag: 'a', href: m[2], children: part(1) } : null),
  },
];

// Stands for one made element in the text that a rule matches against.
const UNIT = '\uE000';

function applyRule(seq, rule) {
  let text = '';
  const units = new Map(); // position in text → element
  for (const n of seq) {
    if (typeof n === 'string') {
      text += n;
    } else {
      units.set(text.length, n.tag === 'code' ? n : { ...n, children: applyRule(n.children, rule) });
      text += UNIT;
    }
  }
  const slice = (from, to) => {
    const out = [];
    let run = '';
    for (let i = from; i < to; i++) {
      if (text[i] === UNIT && units.has(i)) {
        if (run) out.push(run);
        run = '';
        out.push(units.get(i));
      } else {
        run += text[i];
      }
    }
    if (run) out.push(run);
    return out;
  };
  const out = [];
  let last = 0;
  rule.re.lastIndex = 0;
  for (let m; (m = rule.re.exec(text)); ) {
    const made = rule.make(m, (g) => slice(m.indices[g][0], m.indices[g][1]));
    if (!made) continue;
    out.push(...slice(last, m.index), made);
    last = m.index + m[0].length;
  }
  out.push(...slice(last, text.length));
  return out;
}

/** Inline text → list of strings and {tag, children, href?} nodes. */
export function parseInline(text) {
  // The input cannot carry the unit mark: it would pose as an element.
  return INLINE_RULES.reduce((nodes, rule) => applyRule(nodes, rule), [String(text).replaceAll(UNIT, '\uFFFD')]);
}

/** Markdown text → list of blocks {tag, inline} / {tag: 'hr'} / {tag, children}. */
export function parseMarkdown(md) {
  const lines = String(md).replace(/\r\n/g, '\n').split('\n').map((l) => l.replace(/\s+$/, ''));
  const blocks = [];
  let pending = [];
  let list = null;
  let quote = null;
  const container = () => (list || quote ? (list || quote).children : blocks);
  const flush = () => {
    if (pending.length) container().push({ tag: 'p', inline: parseInline(pending.join(' ')) });
    pending = [];
  };
  const closeList = () => { list = null; };
  const closeQuote = () => { quote = null; };
  for (const line of lines) {
    let m;
    if ((m = /^(#{1,4})\s+(.*)$/.exec(line))) {
      flush(); closeList(); closeQuote();
      blocks.push({ tag: `h${m[1].length}`, inline: parseInline(m[2]) });
    } else if ((m = /^> ?(.*)$/.exec(line))) {
      flush(); closeList();
      if (!quote) blocks.push((quote = { tag: 'blockquote', children: [] }));
      quote.children.push({ tag: 'p', inline: parseInline(m[1]) });
    } else if ((m = /^[-*]\s+(.*)$/.exec(line))) {
      flush(); closeQuote();
      if (!list) blocks.push((list = { tag: 'ul', children: [] }));
      list.children.push({ tag: 'li', inline: parseInline(m[1]) });
    } else if (/^(-{3,}|\*{3,}|_{3,})$/.test(line)) {
      flush(); closeList(); closeQuote();
      blocks.push({ tag: 'hr' });
    } else if (line === '') {
      flush(); closeList(); closeQuote();
    } else {
      pending.push(line);
    }
  }
  flush();
  return blocks;
}

const escText = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
const escAttr = (s) => escText(s).replace(/"/g, '&quot;').replace(/'/g, '&#39;');

function inlineHtml(nodes) {
  return nodes.map((n) => {
    if (typeof n === 'string') return escText(n);
    const inner = inlineHtml(n.children);
    if (n.tag === 'a') return `<a href="${escAttr(n.href)}" target="_blank" rel="noopener noreferrer">${inner}</a>`;
    return `<${n.tag}>${inner}</${n.tag}>`;
  }).join('');
}

function blockHtml(b) {
  if (b.tag === 'hr') return '<hr>';
  if (b.children) return `<${b.tag}>${b.children.map(blockHtml).join('')}</${b.tag}>`;
  return `<${b.tag}>${inlineHtml(b.inline)}</${b.tag}>`;
}

/** The agreement's Markdown subset as HTML text; every piece of the input is escaped. */
export function mdToHtml(md) {
  return parseMarkdown(md).map(blockHtml).join('\n');
}

function inlineDom(nodes) {
  return nodes.map((n) => {
    if (typeof n === 'string') return document.createTextNode(n);
    const attrs = n.tag === 'a' ? { href: n.href, target: '_blank', rel: 'noopener noreferrer' } : {};
    return h(n.tag, attrs, inlineDom(n.children));
  });
}

function blockDom(b) {
  if (b.tag === 'hr') return h('hr');
  if (b.children) return h(b.tag, {}, b.children.map(blockDom));
  return h(b.tag, {}, inlineDom(b.inline));
}

/** The same rendering as DOM nodes, built from text nodes only (no markup parsing). */
export function mdToFragment(md) {
  const frag = document.createDocumentFragment();
  frag.append(...parseMarkdown(md).map(blockDom));
  return frag;
}

// ---- Dialog -------------------------------------------------------------------------------

export const EULA_CSS = `
.eula-overlay{position:fixed;inset:0;z-index:99999;background:rgba(6,6,12,.96);display:flex;align-items:center;justify-content:center;padding:24px;font:14px/1.55 -apple-system,BlinkMacSystemFont,"Segoe UI",Helvetica,Arial,sans-serif;color:#e8e8f0;box-sizing:border-box}
.eula-card{width:min(760px,94vw);max-height:90vh;display:flex;flex-direction:column;background:#12121c;border:1px solid #2a2a3a;border-radius:14px;box-shadow:0 18px 80px rgba(0,0,0,.7);overflow:hidden}
.eula-head{display:flex;align-items:center;gap:12px;padding:18px 22px 12px;border-bottom:1px solid #20202e}
.eula-head img{width:34px;height:34px;filter:drop-shadow(0 1px 6px rgba(168,85,247,.5))}
.eula-head h2{font-size:17px;font-weight:650;margin:0;color:#c5a0ff}
@supports ((-webkit-background-clip:text) or (background-clip:text)){.eula-head h2{background:linear-gradient(95deg,#ff4ecd,#a855f7 50%,#6cf);-webkit-background-clip:text;background-clip:text;color:transparent}}
.eula-body{overflow-y:auto;padding:8px 22px 14px;flex:1 1 auto;min-height:0;outline:none}
.eula-body h1{font-size:18px;margin:14px 0 8px}
.eula-body h2{font-size:15px;color:#cfcfe0;margin:14px 0 6px}
.eula-body h3{font-size:13.5px;color:#b9b9cc;margin:12px 0 4px}
.eula-body p,.eula-body li{font-size:13px;color:#cdcdda}
.eula-body a{color:#6cdcff}
.eula-body blockquote{border-left:3px solid #3a3a4e;margin:10px 0;padding:2px 12px;color:#9a9ab0;background:rgba(255,255,255,.02)}
.eula-body hr{border:0;border-top:1px solid #20202e;margin:14px 0}
.eula-body code{font-size:12px;background:#1d1d2a;padding:1px 5px;border-radius:4px}
.eula-foot{display:flex;align-items:center;gap:12px;padding:14px 22px;border-top:1px solid #20202e}
.eula-hint{color:#9a9ab0;font-size:12px;flex:1 1 auto}
.eula-btn{border:1px solid #2a2a3a;background:#1b1b28;color:#e8e8f0;padding:9px 18px;border-radius:9px;cursor:pointer;font-size:13px;font-weight:600}
.eula-btn:hover{background:#26263a}
.eula-agree{background:#6cdcff;border-color:#6cdcff;color:#04040a}
.eula-agree:hover{background:#6cdcff}
.eula-agree:disabled{opacity:.4;cursor:not-allowed;background:#2a2a3a;border-color:#2a2a3a;color:#9a9ab0}
`;

export const injectEulaStyle = () => injectStyleOnce('eula-style', EULA_CSS);

/** Whether a status reply covers the current agreement version. */
export function isAcceptedRecord(rec) {
  return !!rec && typeof rec === 'object' && typeof rec.version === 'number' && rec.version >= EULA_VERSION;
}

async function fetchStatus() {
  // Outside the host there is no record to read (and no token to read it with): the answer
  // would be a refusal, which counts as not accepted anyway.
  if (!isHosted()) return null;
  try {
    const res = await apiFetch('/api/eula/status', { cache: 'no-store' });
    return JSON.parse(await res.text());
  } catch {
    return null;
  }
}

async function fetchAgreementMd() {
  try {
    const res = await fetch(`./docs/legal/eula.md?v=${EULA_VERSION}`, { cache: 'no-store' });
    if (!res.ok) return FALLBACK_MD;
    return await res.text();
  } catch {
    return FALLBACK_MD;
  }
}

/** Records the acceptance on the host. The reply is not examined; only a send failure rejects. */
async function persistAccept() {
  await apiFetch('/api/eula/accept', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ version: EULA_VERSION }),
  });
}

const atEnd = (el) => el.scrollTop + el.clientHeight >= el.scrollHeight - 8;

// The gate's full-window layer. The document starts with one (so nothing of the studio is seen
// before the gate has decided); a document without it gets one now. Marked as the gate's, so the
// boot error script leaves it alone from here on.
function takeLayer() {
  let layer = document.querySelector('.eula-cover');
  if (!layer) {
    layer = h('div', { class: 'eula-overlay eula-cover' });
    document.body.prepend(layer);
  }
  layer.dataset.gate = 'checking';
  return layer;
}

function showGate(md, overlay) {
  return new Promise((resolve) => {
    injectEulaStyle();
    const body = h('div', { class: 'eula-body', tabindex: '0' }, mdToFragment(md));
    const hint = h('div', { class: 'eula-hint', text: 'Scroll to the bottom to continue.' });
    const agree = h('button', { class: 'eula-btn eula-agree', type: 'button', disabled: true, text: 'Agree' });
    const disagree = h('button', { class: 'eula-btn eula-disagree', type: 'button', text: 'Disagree' });
    const card = h('div', { class: 'eula-card', role: 'dialog', 'aria-modal': 'true', 'aria-label': 'End-User License Agreement' },
      h('div', { class: 'eula-head' },
        h('img', { src: 'scripts/assets/zelvora-logo.png', alt: '' }),
        h('h2', { text: 'Zelvora Lab — License Agreement' })),
      body,
      h('div', { class: 'eula-foot' }, hint, disagree, agree));

    let enabled = false;
    const enable = () => {
      if (enabled) return;
      enabled = true;
      agree.disabled = false;
      hint.textContent = 'You may now Agree to continue.';
    };
    body.addEventListener('scroll', () => { if (atEnd(body)) enable(); });
    body.addEventListener('click', (e) => {
      const a = e.target instanceof Element ? e.target.closest('a') : null;
      const href = a?.getAttribute('href');
      if (!href || !href.startsWith('http')) return;
      e.preventDefault();
      invoke('open_url', { url: a.href }).catch((err) => {
        console.warn('[eula] open_url failed (is allow-open-url granted?):', err);
      });
    });
    agree.addEventListener('click', async () => {
      if (!enabled || agree.dataset.saving) return;
      agree.dataset.saving = '1';
      agree.disabled = true;
      agree.textContent = 'Saving…';
      try {
        await persistAccept();
      } catch {
        // The gate closes for this boot either way; the next boot asks again.
      }
      overlay.remove();
      resolve(true);
    });
    disagree.addEventListener('click', () => {
      invoke('eula_decline').catch(() => {
        try {
          window.close();
        } catch {
          // Nothing else to do: the dialog stays up.
        }
      });
    });

    overlay.append(card);
    requestAnimationFrame(() => {
      if (body.scrollHeight <= body.clientHeight + 8) enable();
    });
  });
}

/** Resolves true once the stored acceptance covers the current version, showing the gate if not. */
export async function ensureEulaAccepted() {
  const layer = takeLayer();
  if (isAcceptedRecord(await fetchStatus())) {
    layer.remove();
    return true;
  }
  return showGate(await fetchAgreementMd(), layer);
}

/** The seam that the agent surface exposes. */
export const eula = {
  version: EULA_VERSION,
  status: () => fetchStatus(),
  accept: async () => {
    await persistAccept();
    return true;
  },
};
