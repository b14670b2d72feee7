import { checkLibraryName } from '../stores/notes/library-actions';
import { promptText } from '../ui';
import { libraryErrorText } from './library-errors';

type Translate = (key: string, options?: Record<string, unknown>) => string;

/** The problem with a name, in the user's language, or null for a name the server keeps. */
export function nameProblem(text: string, t: Translate): string | null {
  try {
    checkLibraryName(text);
    return null;
  } catch (error) {
    return libraryErrorText(error, t, 'sidebar.nameEmpty');
  }
}

/** Asks for a shelf, notebook or tag name; a name the server would refuse is asked again. */
export function askName(title: string, defaultValue: string, t: Translate): Promise<string | null> {
  return promptText(title, defaultValue, { validate: (text) => nameProblem(text, t) });
}
