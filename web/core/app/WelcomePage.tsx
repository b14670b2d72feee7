import { isDesktopShell } from '../host/desktop';

export const PRODUCT_NAME = 'Tavrin';

/** First page of the app: the product name and where it runs. */
export function WelcomePage({ desktop = isDesktopShell() }: { desktop?: boolean }) {
  return (
    <main data-testid="welcome" style={{ fontFamily: 'system-ui, sans-serif', padding: '2rem' }}>
      <h1>{PRODUCT_NAME}</h1>
      <p data-testid="host">{desktop ? 'Running in the desktop app' : 'Running in a browser'}</p>
    </main>
  );
}
