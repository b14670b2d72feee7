// Polyfills first: library modules may call missing engine APIs while they load.
import '../core/platform/polyfills';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { AppRoot, ErrorBoundary, startPage } from '../core/app';
import { i18n, i18nReady } from '../core/i18n';
import { registerFeatures } from './routes';

startPage();
registerFeatures();

const rootElement = document.getElementById('root');
if (!rootElement) throw new Error('missing #root element');
const root = createRoot(rootElement);

// The first render waits for the start language's table, so no other language flashes first;
// the loading page stays until then.
void i18nReady.then(() =>
  root.render(
    <StrictMode>
      <ErrorBoundary>
        <I18nextProvider i18n={i18n}>
          <AppRoot />
        </I18nextProvider>
      </ErrorBoundary>
    </StrictMode>,
  ),
);
