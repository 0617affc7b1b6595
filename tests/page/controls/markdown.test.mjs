import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mdToHtml, isAcceptedRecord, EULA_VERSION } from '../../../scripts/controls/eula.js';

const CASES = [
  ['headings h1 to h4', '# One\n#### Four', '<h1>One</h1>\n<h4>Four</h4>'],
  ['five # marks are text', '##### five', '<p>##### five</p>'],
  ['# without white space is text', '#tag', '<p>#tag</p>'],
  ['paragraph lines join with spaces, CR LF and trailing blanks cut', 'a  \r\nb\r\n\r\nc', '<p>a b</p>\n<p>c</p>'],
  ['rules of -, * and _', '---\n***\n___', '<hr>\n<hr>\n<hr>'],
  ['a dash and text is a bullet', '- item\n* other', '<ul><li>item</li><li>other</li></ul>'],
  ['quote lines are paragraphs of one blockquote', '> one\n>two', '<blockquote><p>one</p><p>two</p></blockquote>'],
  ['text after a bullet stays inside the open list', '- item\nmore', '<ul><li>item</li><p>more</p></ul>'],
  ['text after a quote line stays inside the blockquote', '> q\nmore\n\nout', '<blockquote><p>q</p><p>more</p></blockquote>\n<p>out</p>'],
  ['a quote line closes a list, a bullet closes a quote', '- a\n> q\n- b', '<ul><li>a</li></ul>\n<blockquote><p>q</p></blockquote>\n<ul><li>b</li></ul>'],
  ['a heading closes the list after its paragraph', '- a\ntail\n## H', '<ul><li>a</li><p>tail</p></ul>\n<h2>H</h2>'],
  ['bold, italic and code', '**b** *i* `c`', '<p><strong>b</strong> <em>i</em> <code>c</code></p>'],
  ['italic inside bold', '**a *b* c**', '<p><strong>a <em>b</em> c</strong></p>'],
  ['shortest matches', '**a** x **b**', '<p><strong>a</strong> x <strong>b</strong></p>'],
  ['italic around bold', '*a **b** c*', '<p><em>a <strong>b</strong> c</em></p>'],
  ['a match never splits what an earlier rule made', '**a *b** c*', '<p><strong>a *b</strong> c*</p>'],
  ['code spans keep their stars and brackets', '`a*b*c` and `2 * 3` and `4 * 5` `[l](https://x.test)`',
    '<p><code>a*b*c</code> and <code>2 * 3</code> and <code>4 * 5</code> <code>[l](https://x.test)</code></p>'],
  ['code inside italic, bold inside a link label', '*see `x`* [**Terms**](https://x.test/t)',
    '<p><em>see <code>x</code></em> <a href="https://x.test/t" target="_blank" rel="noopener noreferrer"><strong>Terms</strong></a></p>'],
  ['the private mark of the renderer is plain text', '\uE000*a*', '<p>\uFFFD<em>a</em></p>'],
  ['http and https links open in a new context without opener', '[Privacy](https://example.com/p?a=1&b=2) [T](http://x.test)',
    '<p><a href="https://example.com/p?a=1&amp;b=2" target="_blank" rel="noopener noreferrer">Privacy</a> '
    + '<a href="http://x.test" target="_blank" rel="noopener noreferrer">T</a></p>'],
  ['other addresses stay text', '[run](javascript:alert(1)) [f](file:///etc/passwd) [r](/local)',
    '<p>[run](javascript:alert(1)) [f](file:///etc/passwd) [r](/local)</p>'],
  ['quotes in an address cannot leave the attribute', '[x](https://a.test/"onmouseover="alert(1))',
    '<p><a href="https://a.test/&quot;onmouseover=&quot;alert(1" target="_blank" rel="noopener noreferrer">x</a>)</p>'],
  ['raw HTML is shown escaped', '<b>bold</b> & <script>x</script>', '<p>&lt;b&gt;bold&lt;/b&gt; &amp; &lt;script&gt;x&lt;/script&gt;</p>'],
  ['no numbered lists, underscores, images or code blocks', '1. one\n_u_ ![i](https://a.test/i.png)\n```\ncode\n```',
    '<p>1. one _u_ !<a href="https://a.test/i.png" target="_blank" rel="noopener noreferrer">i</a> <code>`</code> code <code>`</code></p>'],
  ['markup in a heading and an item', '# **Zelvora** `Lab`\n- *x*', '<h1><strong>Zelvora</strong> <code>Lab</code></h1>\n<ul><li><em>x</em></li></ul>'],
  ['empty text', '', ''],
];

test('the Markdown subset renders as the table says', () => {
  for (const [name, md, html] of CASES) assert.equal(mdToHtml(md), html, name);
});

test('a record covers the agreement only with a numeric version of at least 3', () => {
  assert.equal(EULA_VERSION, 3);
  const cases = [[{ version: 3, acceptedAt: 'x' }, true], [{ version: 4 }, true], [{ version: 2 }, false],
    [{ version: '3' }, false], [7, false], [[], false], [null, false], [{}, false]];
  for (const [rec, want] of cases) assert.equal(isAcceptedRecord(rec), want, JSON.stringify(rec));
});

test('the agent seam reads the record and posts an acceptance whatever the reply', async () => {
  const { eula } = await import('../../../scripts/controls/eula.js');
  const { _resetTokenForTests } = await import('../../../scripts/core/runtime.js');
  const realFetch = globalThis.fetch;
  const sent = [];
  let answer = () => new Response('{"acceptedAt":"2026-12-01T10:00:00.5+00:00","version":3}');
  globalThis.window = { __ZELV_HOST__: { core: { invoke: async () => 'k'.repeat(64) } } };
  globalThis.fetch = async (path, opts = {}) => { sent.push([path, opts]); return answer(); };
  try {
    _resetTokenForTests();
    assert.equal(eula.version, 3);
    assert.deepEqual(await eula.status(), { acceptedAt: '2026-12-01T10:00:00.5+00:00', version: 3 });
    answer = () => new Response('unauthorized: missing or invalid API token', { status: 401 });
    assert.equal(await eula.status(), null);
    assert.equal(await eula.accept(), true, 'a refusal still counts as sent');
    const [path, opts] = sent.at(-1);
    assert.equal(path, '/api/eula/accept');
    assert.deepEqual([opts.method, opts.body, opts.headers['Content-Type']], ['POST', '{"version":3}', 'application/json']);
    answer = () => { throw new TypeError('Failed to fetch'); };
    await assert.rejects(eula.accept(), TypeError);
    assert.equal(await eula.status(), null);
    delete globalThis.window;
    assert.equal(await eula.status(), null, 'outside the host there is no record');
  } finally {
    delete globalThis.window;
    globalThis.fetch = realFetch;
    _resetTokenForTests();
  }
});
