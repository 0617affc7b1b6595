// The formula records of the audio scopes, keyed by type id. Plain data; the formula library
// joins and freezes them.

// LaTeX is written raw, so a backslash in the source is a backslash in the string.
const L = String.raw;

export const FORMULAS_SCOPES = {
  'scope-oscilloscope': {
    title: 'Oscilloscope',
    formula: L`x(t), \quad t = n / f_s \;\; (f_s = 48\,\text{kHz})`,
    sweep: L`n \in [\,\text{start},\; \text{start} + N\,]`,
    description:
      'Plots the incoming audio against time, like a bench oscilloscope: the latest block of the mono mix is drawn from left to right. A trigger holds a repeating wave still on screen.',
    symbols: [
      {
        glyph: L`N`, path: 'params.timeScale', label: 'Samples shown',
        desc: 'How many of the latest samples span the screen. At 48 kHz, 1024 samples are about 21 ms: more samples show more cycles, fewer zoom in on one.',
      },
      {
        glyph: L`A`, path: 'params.amplitude', label: 'Amplitude',
        desc: 'Vertical gain on the trace, up to 8, times the source gain; the trace is clipped at the edge. With Auto-gain on, it is first scaled to its recent peak.',
      },
      {
        glyph: L`\text{trig}`, path: 'params.trigger', label: 'Trigger mode',
        desc: 'Where the trace starts: 0 runs free from the start of the block, 1 waits for the first rising zero crossing, 2 starts at the loudest sample, both looked for in the first quarter.',
      },
      {
        glyph: L`w`, path: 'params.lineWidth', label: 'Line width', fixed: true,
        desc: "Thickness of the trace, as a factor on the layer's stroke width. It changes only the look, not the signal shown.",
      },
    ],
    evaluated: L`N = {{timeScale}}\;\text{samples}, \quad A = {{amplitude}}`,
  },
  'scope-lissajous': {
    title: 'Lissajous (X-Y)',
    formula: L`x = A\sin(a\,t + \delta), \quad y = B\sin(b\,t)`,
    sweep: L`\text{app: } (x, y) = (L[n],\; R[n])`,
    description:
      'An X-Y plot of the stereo signal: the left channel moves the trace sideways and the right channel up and down. A mono sound draws a diagonal line; differences between the channels open it into ellipses and knots.',
    symbols: [
      {
        glyph: L`N`, path: 'params.timeScale', label: 'Samples',
        desc: 'How many of the latest stereo sample pairs are drawn. More samples draw a longer, denser figure.',
      },
      {
        glyph: L`A`, path: 'params.amplitude', label: 'Amplitude',
        desc: 'Gain on both axes, up to 8, times the source gain; the trace is clipped at the edge. With Auto-gain on, the figure is first scaled to its recent peak.',
      },
      {
        glyph: L`w`, path: 'params.lineWidth', label: 'Line width', fixed: true,
        desc: "Thickness of the trace, as a factor on the layer's stroke width. It changes only the look.",
      },
    ],
    evaluated: L`N = {{timeScale}}, \quad A = {{amplitude}}`,
  },
  'scope-spectrum': {
    title: 'Spectrum',
    formula: L`X(k) = \sum_{n=0}^{N-1} x[n]\,e^{-i\,2\pi k n / N}`,
    sweep: L`\text{bar height} \propto |X(k)|`,
    description:
      'A bar graph of the spectrum: the frequency bins of the audio are grouped into bars, and each bar rises to the loudest bin of its group. It shows which pitches sound and how loud they are.',
    symbols: [
      {
        glyph: L`B`, path: 'params.barCount', label: 'Bars',
        desc: 'Number of bars the frequency range is split into, from 4 to 512. More bars give finer frequency detail with thinner bars.',
      },
      {
        glyph: L`g`, path: 'params.gain', label: 'Gain',
        desc: 'Height factor on every bar, from 0.05 to 8, times the source gain. With Auto-gain on, the level is adjusted first and this factor applies on top.',
      },
      {
        glyph: L`\text{log}`, path: 'params.logFreq', label: 'Log frequency',
        desc: '1 spaces the bars logarithmically from 30 Hz to 20 kHz, the way the ear hears pitch; 0 splits the bins evenly, which crowds the bass into the first few bars.',
      },
      {
        glyph: L`\text{curve}`, path: 'params.style', label: 'Curve (vs bars)',
        desc: '0 draws separate vertical bars; 1 joins the bar tops into one continuous curve.',
      },
      {
        glyph: L`w`, path: 'params.width', label: 'Width', fixed: true,
        desc: 'Horizontal stretch of the graph, from 0.25 to 5 times its normal width. It changes only the look.',
      },
      {
        glyph: L`h`, path: 'params.height', label: 'Height', fixed: true,
        desc: 'Vertical stretch of the bars or the curve, from 0.1 to 5 times their normal height. It changes only the look.',
      },
    ],
    evaluated: L`B = {{barCount}}\;\text{bars}, \quad g = {{gain}}`,
  },
  'scope-harmonograph': {
    title: 'Harmonograph',
    formula: L`x(\theta) = \sin(a\theta + p_1)\,e^{-d\theta}, \quad y(\theta) = \sin(b\theta + p_2)\,e^{-d\theta}`,
    sweep: L`\theta \in [\,0,\; \text{cycles}\cdot 2\pi\,]`,
    description:
      'A drawing machine of two swinging pendulums: x and y are sine waves of their own frequencies that slowly die away, so the pen traces looping figures that spiral in to the centre. With Live monitor on, the two frequencies follow the music.',
    symbols: [
      {
        glyph: L`a`, path: 'params.a', label: 'Freq A',
        desc: 'Frequency of the horizontal swing. Whole-number ratios with Freq B, such as 3 to 4, give closed, symmetric figures; other ratios make the pattern drift and fill in. Live monitor drives it from the 200 Hz to 2 kHz band.',
      },
      {
        glyph: L`b`, path: 'params.b', label: 'Freq B',
        desc: 'Frequency of the vertical swing. Its ratio with Freq A sets the number of loops across the figure. Live monitor drives it from the 2 to 8 kHz band.',
      },
      {
        glyph: L`p_1`, path: 'params.p1', label: 'Phase A',
        desc: 'Starting phase of the horizontal swing, in radians, from 0 to π. Shifting it against Phase B turns straight strokes into ellipses and tilts the loops.',
      },
      {
        glyph: L`p_2`, path: 'params.p2', label: 'Phase B',
        desc: 'Starting phase of the vertical swing, in radians, from 0 to π. The difference between the two phases sets how open or flat the loops are.',
      },
      {
        glyph: L`d`, path: 'params.decay', label: 'Decay',
        desc: 'Damping per radian: both swings shrink by the factor e^(−d·θ). At 0 the figure never fades; larger values spiral it inward to the centre sooner.',
      },
      {
        glyph: L`\text{cycles}`, path: 'params.cycles', label: 'Steps',
        desc: 'How many full cycles are drawn, at least 10. More steps draw a longer trace that spirals further inward before it ends.',
      },
    ],
    evaluated: L`a = {{a}}, \;\; b = {{b}}, \;\; d = {{decay}}`,
  },
};
