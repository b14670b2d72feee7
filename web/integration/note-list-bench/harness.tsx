// A test page (never part of the product build): the note list over the page's own notes store,
// driven from outside through window.listHarness.
import '../../core/platform/polyfills';
import { createRoot, type Root } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { authApi } from '../../core/api/clients/auth';
import { notebookApi, shelfApi } from '../../core/api/clients/library';
import { noteApi } from '../../core/api/clients/notes';
import { setTokens } from '../../core/api/tokens';
import { i18n, i18nReady } from '../../core/i18n';
import { NoteList } from '../../core/library';
import { connectivity } from '../../core/offline/page';
import { useNotesStore } from '../../core/stores/notes';
import type { View } from '../../core/stores/notes/types';
import { installGlobalStyles } from '../../core/ui/tokens';

installGlobalStyles();
let root: Root | null = null;

const GIVE_UP_MS = 60_000;

/** Resolves after the frame that first shows a note row has been painted. */
function firstRowsPainted(): Promise<void> {
  const started = performance.now();
  return new Promise((resolve, reject) => {
    const look = () => {
      if (document.querySelector('[data-note-id]')) setTimeout(resolve, 0);
      else if (performance.now() - started > GIVE_UP_MS) reject(new Error('no note rows appeared'));
      else requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  });
}

const harness = {
  authApi,
  noteApi,
  notebookApi,
  shelfApi,
  setTokens,
  store: useNotesStore,
  /** Opens the notes module on a view: the list mounts and fetches it. Answers ms to the first painted rows. */
  async open(view: View): Promise<number> {
    root?.unmount();
    const started = performance.now();
    useNotesStore.setState({ currentView: view, currentNoteId: null, currentNote: null });
    root = createRoot(document.getElementById('pane') as HTMLElement);
    root.render(
      <I18nextProvider i18n={i18n}>
        <NoteList />
      </I18nextProvider>,
    );
    await firstRowsPainted();
    return performance.now() - started;
  },
  /** Switches the open list to another view; answers ms to the first painted rows of that view. */
  async switchTo(view: View): Promise<number> {
    const started = performance.now();
    void useNotesStore.getState().selectView(view);
    await firstRowsPainted();
    return performance.now() - started;
  },
  async checkConnectivity(): Promise<boolean> {
    await connectivity.probeServerHealth();
    return connectivity.isOnline();
  },
};

declare global {
  interface Window {
    listHarness: typeof harness;
  }
}

window.listHarness = harness;
void i18nReady
  .then(() => i18n.changeLanguage('en-US'))
  .then(() => harness.checkConnectivity())
  .finally(() => {
    (document.getElementById('status') as HTMLElement).textContent = 'ready';
  });
