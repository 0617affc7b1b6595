// The info bar under the render area: type, seed, zoom and the last frame's time.

const SEP = '  •  ';

/** The bar's parts: the leading text and the time text with its colour. */
export function infoParts({ type, seed, scale, ms }) {
  const zoom = Number(scale) >= 10 ? Number(scale).toFixed(0) : Number(scale).toFixed(2);
  const hasMs = typeof ms === 'number' && !Number.isNaN(ms);
  return {
    lead: `${type}${SEP}seed ${seed}${SEP}${zoom}×${SEP}`,
    time: `${hasMs ? ms.toFixed(0) : '—'}ms`,
    slow: hasMs && ms > 80,
  };
}

/** Writes the info bar `info`; does nothing without it. */
export function setInfo(rec) {
  const el = typeof document === 'undefined' ? null : document.getElementById('info');
  if (!el) return;
  const { lead, time, slow } = infoParts(rec || {});
  const span = document.createElement('span');
  span.style.color = slow ? '#ff7080' : 'var(--dim)';
  span.textContent = time;
  el.replaceChildren(document.createTextNode(lead), span);
}
