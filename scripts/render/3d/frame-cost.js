// The 3D frame-cost probe: what a 3D frame really costs, GPU work included, measured without
// waiting for the GPU: a GPU timer query where the context has one, else a fence whose signal
// is looked for on later frames and between them. Only a context with neither falls back to a
// read-back, which waits for the GPU and so costs the page thread that frame's whole GPU time:
// every few frames, not every frame.
//
// `createFrameCostProbe` makes one probe; the render host draws each frame through the probe
// it was given, and the readers of the cost (the adaptive resolution, the info bar) ask that
// same probe. The boot makes the one its window uses; a test makes its own.

const MEASURE_EVERY = 4;
const FENCE_POLL_MS = 2;
const FENCE_GIVE_UP_MS = 2000;

const defaultClock = () => ({
  now: () => performance.now(),
  later: (fn, ms) => setTimeout(fn, ms),
});

const quietly = (fn) => {
  try {
    fn();
  } catch {
    // A measuring object of a lost context: dropped with it.
  }
};

// The context's means of measuring without a stall: a GPU timer, else fences (WebGL 2).
function meansOf(gl) {
  let timer;
  try {
    timer = typeof gl.getExtension === 'function' ? gl.getExtension('EXT_disjoint_timer_query_webgl2') : null;
  } catch {
    timer = null;
  }
  const fence = typeof gl.fenceSync === 'function' && typeof gl.getSyncParameter === 'function';
  return { timer: timer && typeof gl.createQuery === 'function' ? timer : null, fence };
}

class FrameCostProbe {
  #clock;
  #measureDue = true;
  #framesSinceMeasure = 0;
  #costMs = 0;
  // The cost measured at the current size and material, or null until one is.
  #currentMs = null;
  // Bumped by every change of size or material: a measurement started before it is dropped.
  #epoch = 0;
  #inFlight = null; // {kind: 'timer' | 'fence', handle, t0, epoch}
  #means = null; // the context's measuring means, found once per context
  #pixel = new Uint8Array(4);
  #listener = null;

  constructor(clock) {
    this.#clock = clock;
  }

  /**
   * What the last measured frame really cost, GPU work included, in ms (0 before the first
   * measurement). The draw call alone returns long before the GPU is done with it.
   */
  costMs() {
    return this.#costMs;
  }

  /**
   * The latest frame cost measured at the current drawing-buffer size and material, in ms; null
   * until one is (after a resize or a type switch the old cost says nothing about the new one).
   * The adaptive resolution reads it on every 3D frame.
   */
  latestMs() {
    return this.#currentMs;
  }

  /** The one callback (ms) run when a frame's cost has been measured, which can be after its frame. */
  setListener(fn) {
    this.#listener = typeof fn === 'function' ? fn : null;
  }

  /** The drawing-buffer size or the material changed: the old cost is dropped, the next frame measured. */
  changed() {
    this.#epoch += 1;
    this.#currentMs = null;
    this.#measureDue = true;
  }

  /**
   * The render context was made or forgotten: its measuring means and the measurement in
   * flight go with it (their objects belong to the old context).
   */
  contextChanged() {
    this.#means = null;
    this.#inFlight = null;
    this.changed();
  }

  /**
   * Draws one frame through `draw` on the context `gl` and measures it when one is due. A frame
   * that `compiles` its material's programs is not measured: compiling is not a frame cost to
   * adapt to.
   */
  frame(gl, draw, compiles = false) {
    if (!this.#means) this.#means = meansOf(gl);
    this.#poll(gl);
    // One measurement at a time.
    const start = !compiles && !this.#inFlight;
    const timer = start && this.#means.timer ? this.#means.timer : null;
    let query = null;
    if (timer) {
      quietly(() => {
        query = gl.createQuery();
        gl.beginQuery(timer.TIME_ELAPSED_EXT, query);
      });
    }
    const readBack = start && !this.#means.timer && !this.#means.fence
      && (this.#measureDue || this.#framesSinceMeasure + 1 >= MEASURE_EVERY);
    // Wait for earlier frames first, so the read-back holds this frame's work alone.
    if (readBack) gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, this.#pixel);
    const t0 = this.#clock.now();
    draw();
    if (compiles) {
      this.#measureDue = true;
      return;
    }
    if (query) {
      quietly(() => gl.endQuery(timer.TIME_ELAPSED_EXT));
      this.#inFlight = { kind: 'timer', handle: query, t0, epoch: this.#epoch };
    } else if (start && this.#means.fence) {
      quietly(() => {
        const sync = gl.fenceSync(gl.SYNC_GPU_COMMANDS_COMPLETE, 0);
        if (!sync) return;
        gl.flush();
        this.#inFlight = { kind: 'fence', handle: sync, t0, epoch: this.#epoch };
        this.#pollFenceSoon(gl, this.#inFlight);
      });
    } else if (readBack) {
      gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, this.#pixel);
      this.#record(this.#clock.now() - t0, this.#epoch);
      this.#measureDue = false;
      this.#framesSinceMeasure = 0;
    } else {
      this.#framesSinceMeasure += 1;
    }
  }

  #record(ms, epoch) {
    if (epoch !== this.#epoch || !(ms >= 0)) return;
    this.#costMs = ms;
    this.#currentMs = ms;
    const listener = this.#listener;
    if (listener) quietly(() => listener(ms));
  }

  #dropInFlight(gl) {
    const m = this.#inFlight;
    this.#inFlight = null;
    if (!m || !gl) return;
    quietly(() => (m.kind === 'timer' ? gl.deleteQuery(m.handle) : gl.deleteSync(m.handle)));
  }

  // Looks whether the measurement in flight has finished; records it when it has. Never waits.
  #poll(gl) {
    const m = this.#inFlight;
    if (!m) return;
    try {
      if (m.kind === 'timer') {
        if (!gl.getQueryParameter(m.handle, gl.QUERY_RESULT_AVAILABLE)) return;
        // A disjoint GPU timeline (power state, another context) makes the result meaningless.
        if (!gl.getParameter(this.#means.timer.GPU_DISJOINT_EXT)) this.#record(gl.getQueryParameter(m.handle, gl.QUERY_RESULT) / 1e6, m.epoch);
      } else {
        const now = this.#clock.now();
        if (gl.getSyncParameter(m.handle, gl.SYNC_STATUS) !== gl.SIGNALED) {
          if (now - m.t0 > FENCE_GIVE_UP_MS) this.#dropInFlight(gl);
          return;
        }
        this.#record(now - m.t0, m.epoch);
      }
    } catch {
      // Fall through: the measurement is dropped.
    }
    this.#dropInFlight(gl);
  }

  // A fence's signal is looked for between frames too, so its time is not rounded up to the
  // next frame. The polls stop with the measurement.
  #pollFenceSoon(gl, m) {
    this.#clock.later(() => {
      if (this.#inFlight !== m) return;
      this.#poll(gl);
      if (this.#inFlight === m) this.#pollFenceSoon(gl, m);
    }, FENCE_POLL_MS);
  }
}

/**
 * A new frame-cost probe with nothing measured yet. `clock` replaces its clock (`now`, in ms)
 * and its timer (`later(fn, ms)`); by default it uses the page's.
 */
export function createFrameCostProbe(clock = {}) {
  return new FrameCostProbe({ ...defaultClock(), ...clock });
}
