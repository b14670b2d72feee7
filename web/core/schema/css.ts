// Reading inline styles the same way in every engine: the attribute text as written first, so
// that colour and size forms do not depend on the engine's own serialisation.

/** The value of one property in an element's inline style, as written. */
export function styleValue(element: HTMLElement, property: string): string | null {
  const text = element.getAttribute('style');
  if (text) {
    for (const declaration of text.split(';')) {
      const colon = declaration.indexOf(':');
      if (colon < 0) continue;
      if (declaration.slice(0, colon).trim().toLowerCase() === property) {
        const value = declaration.slice(colon + 1).replace(/!important\s*$/i, '').trim();
        if (value) return value;
      }
    }
  }
  const parsed = element.style?.getPropertyValue(property);
  return parsed ? parsed : null;
}
