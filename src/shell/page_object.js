// The page object that the shell injects into the top frame of every page it loads, at
// document start, before any page script runs. The host bridge reads it as
// `window.__ZELV_HOST__` (read-only, frozen):
//
//   __ZELV_HOST__.version            1 (bumped only on an incompatible change of this shape)
//   __ZELV_HOST__.core.invoke(cmd, args)
//       Calls the host command `cmd` (snake_case) with the JSON record `args` (camelCase keys,
//       may be omitted). Returns a Promise of the command's JSON result; it rejects with the
//       host's failure text (a string, not an Error).
//   new __ZELV_HOST__.core.Channel()
//       A byte channel from the host. Set `onmessage = (frame: ArrayBuffer) => {}` and pass the
//       channel itself as a command argument; each frame the host sends arrives whole and in
//       order. `channel.id` names it; JSON.stringify turns it into {"__zelvChannel": id}.
//       `channel.close()` ends it: its stream stops, the host forgets it, no frame arrives
//       after. A channel the page no longer references is closed the same way once it is
//       collected. The host ends a channel itself when no command holds it any more (a feed
//       disarmed, a start that failed): its stream then ends and no frame arrives again.
//   __ZELV_HOST__.event.listen(event, handler)
//       Promise of an unlisten function. `handler({event, payload})` runs for every event of
//       that name sent to this window (by the host, by `emit` of any window, or by `emitTo`
//       naming this window). Events that arrive while nobody listens are dropped.
//   __ZELV_HOST__.event.emit(event, payload)
//       Promise; sends the event to the host's listeners and to every window (this one too).
//   __ZELV_HOST__.event.emitTo(label, event, payload)
//       Promise; sends the event to the window labelled `label` only ("main" or "controls").
//   __ZELV_HOST__.event.emitToJson(label, event, text)
//       As emitTo, with the payload given as its JSON text. The host passes the text on as it
//       is and the receiving window parses it once: for large payloads, which would otherwise
//       be serialised, parsed and serialised again on the way. The listeners' record also
//       carries the text as `text`. A text that does not parse reaches no listener there (the
//       receiving window logs it).
//   __ZELV_HOST__.window.label              this window's label, "main" or "controls"
//   __ZELV_HOST__.window.isFullscreen()     Promise of a boolean: the window's real state, as the
//       window system last reported it
//   __ZELV_HOST__.window.setFullscreen(on)  Promise; asks to enter or leave full screen. It
//       resolves once asked: whether the window manager granted it, onFullscreenChanged tells
//   __ZELV_HOST__.window.innerSize()        Promise of {width, height} in logical pixels
//   __ZELV_HOST__.window.setInnerSize(w, h) Promise; resizes this window so its page gets w × h
//   __ZELV_HOST__.window.onResized(handler) Promise of an unlisten function; handler({width,
//       height}) runs on every change of the window's size (full screen changes included)
//   __ZELV_HOST__.window.onFullscreenChanged(handler) Promise of an unlisten function;
//       handler(on) runs with the new state each time the window enters or leaves full screen,
//       however it did (the page's ask, Esc, F11, the window manager's own controls)
//
// Every call that reaches the host is checked first against the window's label and the page's
// origin (our own page server only).
//
// The script is one expression: the helpers below live in its own scope (nothing reaches the
// page's globals) and it evaluates to installZelvHost, which the host calls with the window's
// label. JSON's functions are taken before any page script could replace them.
(function () {
    'use strict';
    const parse = JSON.parse;
    const stringify = JSON.stringify;
    const failureText = (e) => String(e && e.message ? e.message : e);

    // ---- calls ----
    // A message is its JSON text; one that carries a body (an event payload already in JSON)
    // puts it after the first line break, which JSON.stringify never writes itself.
    function makeCall(post) {
        return function call(message, body) {
            let text;
            try {
                text = stringify(message);
            } catch (e) {
                return Promise.reject(failureText(e));
            }
            if (body !== undefined) text += '\n' + body;
            return post(text).then((answer) => {
                const m = parse(answer);
                if (Object.prototype.hasOwnProperty.call(m, 'err')) throw m.err;
                return m.ok;
            }, (e) => {
                throw failureText(e);
            });
        };
    }

    // ---- events ----
    function makeEvents() {
        const listeners = new Map(); // event name -> Set of handlers
        function listen(event, fn) {
            const name = String(event);
            if (typeof fn !== 'function') return Promise.reject('listen: handler is not a function');
            let set = listeners.get(name);
            if (!set) listeners.set(name, (set = new Set()));
            const entry = (record) => fn(record);
            set.add(entry);
            return Promise.resolve(() => {
                set.delete(entry);
            });
        }
        function deliver(event, payload, text) {
            const set = listeners.get(event);
            if (!set) return;
            for (const fn of Array.from(set)) {
                try {
                    fn(text === undefined ? { event, payload } : { event, payload, text });
                } catch (e) {
                    console.error('[host] listener of "' + event + '" failed:', e);
                }
            }
        }
        function deliverJson(event, text) {
            let payload;
            try {
                payload = parse(text);
            } catch (e) {
                console.error('[host] event "' + event + '" dropped: its payload is not JSON:', e);
                return;
            }
            deliver(event, payload, text);
        }
        return { listen, deliver, deliverJson };
    }

    // ---- byte channels: framing ----
    // Joins the pieces of one frame. A frame the host dropped half-way leaves pieces without
    // their last one: the next first piece discards them, and a piece with no first before it
    // is ignored. Returns the whole frame's bytes, or null while it is incomplete.
    function makeFrameJoiner() {
        let frame = null; // pieces of the frame being assembled
        let frameLen = 0;
        return function join(piece, first, last) {
            if (first && last) {
                frame = null;
                return piece.slice().buffer;
            }
            if (first) {
                frame = [piece.slice()];
                frameLen = piece.length;
                return null;
            }
            if (!frame) return null;
            frame.push(piece.slice());
            frameLen += piece.length;
            if (!last) return null;
            const out = new Uint8Array(frameLen);
            let o = 0;
            for (const p of frame) {
                out.set(p, o);
                o += p.length;
            }
            frame = null;
            return out.buffer;
        };
    }

    // Turns the stream's chunks, cut anywhere, into whole frames handed to `onFrame` in order.
    // Pieces: a 4-byte little-endian header (bits 0-29 length, bit 30 first piece of a frame,
    // bit 31 last piece) and the bytes.
    function makeFrameReader(onFrame) {
        let buf = new Uint8Array(65536);
        let len = 0;
        const join = makeFrameJoiner();
        function append(bytes) {
            if (len + bytes.length > buf.length) {
                let size = buf.length;
                while (size < len + bytes.length) size *= 2;
                const grown = new Uint8Array(size);
                grown.set(buf.subarray(0, len));
                buf = grown;
            }
            buf.set(bytes, len);
            len += bytes.length;
        }
        return function push(bytes) {
            append(bytes);
            let at = 0;
            while (len - at >= 4) {
                const h = (buf[at] | (buf[at + 1] << 8) | (buf[at + 2] << 16) | (buf[at + 3] << 24)) >>> 0;
                const n = h & 0x3fffffff;
                if (len - at - 4 < n) break;
                const piece = buf.subarray(at + 4, at + 4 + n);
                at += 4 + n;
                const whole = join(piece, (h & 0x40000000) !== 0, (h & 0x80000000) !== 0);
                if (whole) onFrame(whole);
            }
            if (at > 0) {
                buf.copyWithin(0, at, len);
                len -= at;
            }
        };
    }

    // ---- byte channels: streams ----
    // Each channel's stream end and its closing; the channel object itself is held only by the
    // page, so a channel it lets go of can be collected, and is then closed.
    function makeLink(id, post) {
        const link = {
            id,
            reader: null,
            closed: false,
            ended: false, // the host closed it: it holds nothing of it any more
            close() {
                if (link.closed) return;
                link.closed = true;
                if (link.reader) link.reader.cancel().catch(() => {});
                if (!link.ended) post(stringify({ kind: 'channel_close', id })).catch(() => {});
            },
        };
        return link;
    }

    // The channel's handler, looked up anew for every frame (no reference outlives the call).
    function handFrame(ref, link, whole) {
        if (link.closed) return;
        const ch = ref.deref();
        const fn = ch ? ch.onmessage : undefined;
        if (typeof fn !== 'function') return;
        try {
            fn(whole);
        } catch (e) {
            console.error('[host] channel handler failed:', e);
        }
    }

    // The stream's reader once its response has come, or null when it failed or the channel
    // was closed meanwhile (its stream is then cancelled).
    async function openReader(started, link) {
        let reader;
        try {
            reader = (await started).body.getReader();
        } catch (e) {
            if (!link.closed) console.error('[host] channel ' + link.id + ' could not open:', e);
            return null;
        }
        link.reader = reader;
        if (link.closed) {
            reader.cancel().catch(() => {});
            return null;
        }
        return reader;
    }

    async function pump(started, ref, link) {
        const reader = await openReader(started, link);
        if (!reader) return;
        const push = makeFrameReader((whole) => handFrame(ref, link, whole));
        for (;;) {
            let chunk;
            try {
                chunk = await reader.read();
            } catch (e) {
                return; // the host or the page went away
            }
            if (chunk.done) {
                link.ended = true;
                return;
            }
            if (link.closed) return;
            push(chunk.value);
        }
    }

    function makeChannelClass(post) {
        let nextChannel = 0;
        const nonce = Math.random().toString(36).slice(2, 10);
        const collected = typeof FinalizationRegistry === 'function'
            ? new FinalizationRegistry((link) => link.close())
            : null;
        const links = new WeakMap(); // channel -> its link
        return class Channel {
            constructor() {
                const id = 'c' + (++nextChannel) + '-' + nonce;
                Object.defineProperty(this, 'id', { value: id, enumerable: true });
                this.onmessage = null;
                const link = makeLink(id, post);
                links.set(this, link);
                // Without weak references the stream keeps the channel alive: close() still works.
                const ref = typeof WeakRef === 'function' ? new WeakRef(this) : { deref: () => this };
                if (collected) collected.register(this, link, link);
                pump(fetch('ipc://localhost/channel/' + id, { cache: 'no-store' }), ref, link);
            }
            toJSON() {
                return { __zelvChannel: this.id };
            }
            close() {
                const link = links.get(this);
                if (!link) return;
                if (collected) collected.unregister(link);
                link.close();
            }
        };
    }

    // ---- the page-visible object ----
    function makeHost(label, call, listen, Channel) {
        const orNull = (payload) => (payload === undefined ? null : payload);
        return Object.freeze({
            version: 1,
            core: Object.freeze({
                invoke: (cmd, args) => call({ kind: 'invoke', cmd: String(cmd), args: args === undefined ? {} : args }),
                Channel,
            }),
            event: Object.freeze({
                listen,
                emit: (event, payload) => call({ kind: 'emit', event: String(event), payload: orNull(payload) }),
                emitTo: (target, event, payload) => call({ kind: 'emit_to', target: String(target), event: String(event), payload: orNull(payload) }),
                emitToJson: (target, event, text) => call({ kind: 'emit_to', target: String(target), event: String(event) }, String(text)),
            }),
            window: Object.freeze({
                label,
                isFullscreen: () => call({ kind: 'window', op: 'isFullscreen' }),
                setFullscreen: (on) => call({ kind: 'window', op: 'setFullscreen', on: !!on }),
                innerSize: () => call({ kind: 'window', op: 'innerSize' }),
                setInnerSize: (width, height) => call({ kind: 'window', op: 'setInnerSize', width: Number(width), height: Number(height) }),
                onResized: (fn) => listen('shell:window:resized', (record) => fn(record.payload)),
                onFullscreenChanged: (fn) => listen('shell:window:fullscreen', (record) => fn(!!(record.payload && record.payload.fullscreen))),
            }),
        });
    }

    return function installZelvHost(label) {
        if (window.__ZELV_HOST__) return;
        const handler = window.webkit && window.webkit.messageHandlers &&
            window.webkit.messageHandlers.zelv;
        if (!handler) return;
        const post = handler.postMessage.bind(handler);
        const events = makeEvents();
        const host = makeHost(label, makeCall(post), events.listen, makeChannelClass(post));
        Object.defineProperty(window, '__ZELV_HOST__', { value: host, enumerable: false });
        // The host's way in: events for this window.
        Object.defineProperty(window, '__ZELV_IPC__', {
            value: Object.freeze({ deliver: events.deliver, deliverJson: events.deliverJson }),
            enumerable: false,
        });
    };
})()
