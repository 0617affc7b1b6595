// Structured log lines of the page: one JSON object per console message with the keys
// ts, level, side, module, msg, fields in that order. Page lines never reach the host.

const SIDE = 'js';

function write(level, module, msg, fields) {
  const record = {
    ts: new Date().toISOString(),
    level,
    side: SIDE,
    module,
    msg: typeof msg === 'string' ? msg : String(msg),
    fields: fields || {},
  };
  // Throws on cyclic fields: the caller learns of it and no line is written.
  const line = JSON.stringify(record);
  if (level === 'error') console.error(line);
  else if (level === 'warn') console.warn(line);
  else console.log(line);
}

/**
 * The text of a caught value for a log line or a status: an error's message, else the value as
 * text. An empty message gives the value's own text too (an error's name, "Error" or "TypeError"),
 * so a status never ends at its colon.
 */
export const errText = (e) => (e && e.message !== undefined && e.message !== '' ? String(e.message) : String(e));

/** The page logger: `log.info(module, message, fields)` and its four siblings. */
export const log = {
  trace: (module, msg, fields) => write('trace', module, msg, fields),
  debug: (module, msg, fields) => write('debug', module, msg, fields),
  info: (module, msg, fields) => write('info', module, msg, fields),
  warn: (module, msg, fields) => write('warn', module, msg, fields),
  error: (module, msg, fields) => write('error', module, msg, fields),
};
