// The registry through which an upper module lends its entry points to a lower one that may not
// import it: a fixed set of names, each with its default. Registering a name the set does not
// hold throws, so a misspelt hook fails at boot instead of silently doing nothing.

/**
 * A registry over `defaults`. `set(partial)` replaces the named entries (null or undefined puts
 * an entry back to its default); `reset()` puts every entry back; `hooks` is the live table the
 * owning module reads. `setter` and `noun` name the registry in the refusal
 * (`setter: unknown noun "name"`).
 * @param {string} setter
 * @param {Record<string, unknown>} defaults
 * @param {string} [noun]
 */
export function hookRegistry(setter, defaults, noun = 'hook') {
  const hooks = { ...defaults };
  const set = (partial) => {
    for (const [name, value] of Object.entries(partial || {})) {
      if (!Object.prototype.hasOwnProperty.call(defaults, name)) throw new Error(`${setter}: unknown ${noun} "${name}"`);
      hooks[name] = value == null ? defaults[name] : value;
    }
  };
  const reset = () => {
    Object.assign(hooks, defaults);
  };
  return { hooks, set, reset };
}
