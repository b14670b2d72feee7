// Renders a page inside the app's i18n and a memory router at a route, for page tests.
import { render } from '@testing-library/react';
import type { ReactElement } from 'react';
import { I18nextProvider } from 'react-i18next';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router-dom';
import { i18n, i18nReady } from '../../core/i18n';

export const en = (key: string, values?: Record<string, unknown>): string => i18n.getFixedT('en-US')(key, values);

function Where() {
  const location = useLocation();
  return <output data-testid="where">{location.pathname + location.search}</output>;
}

export async function renderAt(path: string, page: ReactElement, state?: unknown) {
  await i18nReady;
  await i18n.changeLanguage('en-US');
  return render(
    <I18nextProvider i18n={i18n}>
      <MemoryRouter initialEntries={[{ pathname: path.split('?')[0]!, search: path.includes('?') ? `?${path.split('?')[1]}` : '', state }]}>
        <Routes>
          <Route path="*" element={<>{page}<Where /></>} />
        </Routes>
      </MemoryRouter>
    </I18nextProvider>,
  );
}
