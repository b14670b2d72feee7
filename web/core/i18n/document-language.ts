import { directionOf, findLanguage } from './languages';

/** Sets the document's `lang` and writing direction for an interface language. */
export function applyDocumentLanguage(code: string | undefined, root?: HTMLElement): void {
  const element = root ?? (typeof document === 'undefined' ? undefined : document.documentElement);
  if (!element) return;
  element.lang = findLanguage(code).code;
  element.dir = directionOf(code);
}
