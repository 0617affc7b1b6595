// A jsdom document plus a hand-driven animation-frame clock, so the scheduler and the widgets
// run in Node exactly as in a page, one frame at a time.
import { JSDOM } from 'jsdom';

export function installFakePage(html = '<!doctype html><body></body>') {
  const dom = new JSDOM(html, { pretendToBeVisual: false });
  let queue = [];
  let nextId = 1;
  let clock = 1000;
  globalThis.window = dom.window;
  globalThis.document = dom.window.document;
  globalThis.Node = dom.window.Node;
  globalThis.requestAnimationFrame = (cb) => {
    const id = nextId++;
    queue.push({ id, cb });
    return id;
  };
  // The page clock and the frame timestamps are one clock, as in a browser.
  Object.defineProperty(globalThis, 'performance', { value: { now: () => clock }, configurable: true, writable: true });
  globalThis.cancelAnimationFrame = (id) => {
    queue = queue.filter((f) => f.id !== id);
  };
  const page = {
    dom,
    window: dom.window,
    document: dom.window.document,
    /** Callbacks waiting for the next frame. */
    pendingFrames: () => queue.length,
    /** Runs one animation frame at `clock + dt` ms. */
    frame(dt = 16) {
      clock += dt;
      const run = queue;
      queue = [];
      for (const f of run) f.cb(clock);
      return clock;
    },
    now: () => clock,
    /** Moves the clock on by `ms` inside a frame, as work that takes that long does. */
    advance(ms) {
      clock += ms;
    },
    /** Runs frames until the loop and the scheduler are idle (or `max` frames ran). */
    drain(max = 1000, dt = 16) {
      let n = 0;
      while (queue.length && n < max) {
        page.frame(dt);
        n++;
      }
      return n;
    },
    fire(el, type) {
      el.dispatchEvent(new dom.window.Event(type, { bubbles: true }));
    },
    click(el) {
      el.dispatchEvent(new dom.window.MouseEvent('click', { bubbles: true }));
    },
  };
  return page;
}
