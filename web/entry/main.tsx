// Polyfills first: library modules may call missing engine APIs while they load.
import '../core/platform/polyfills';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { WelcomePage } from '../core/app/WelcomePage';

const rootElement = document.getElementById('root');
if (!rootElement) throw new Error('missing #root element');

createRoot(rootElement).render(
  <StrictMode>
    <WelcomePage />
  </StrictMode>,
);
