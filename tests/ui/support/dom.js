// The little of a document that the frame modules touch, for tests that run without a browser.

class FakeElement {
  #attributes = new Map();
  lang = '';
  getAttribute(name) {
    return this.#attributes.has(name) ? this.#attributes.get(name) : null;
  }
  setAttribute(name, value) {
    this.#attributes.set(name, String(value));
  }
  removeAttribute(name) {
    this.#attributes.delete(name);
  }
  hasAttribute(name) {
    return this.#attributes.has(name);
  }
}

/**
 * Installs a document with a fresh root element, a system colour scheme and a navigator, and
 * answers the root; restore() puts the globals back as they were.
 */
export function installFakeDom({ prefersDark = false, language, platform = 'Linux x86_64' } = {}) {
  const saved = ['document', 'matchMedia', 'navigator'].map((name) => [
    name,
    Object.getOwnPropertyDescriptor(globalThis, name),
  ]);
  const root = new FakeElement();
  const scheme = { dark: prefersDark };
  const define = (name, value) =>
    Object.defineProperty(globalThis, name, { value, configurable: true, writable: true });
  define('document', { documentElement: root });
  define('matchMedia', (query) => ({ matches: query === '(prefers-color-scheme: dark)' && scheme.dark }));
  define('navigator', { language, platform });
  return {
    root,
    scheme,
    restore() {
      for (const [name, descriptor] of saved) {
        if (descriptor) Object.defineProperty(globalThis, name, descriptor);
        else delete globalThis[name];
      }
    },
  };
}
