// A signed-in page that is not built yet (settings, calendar) inside the frame: the module rail,
// the native menu and the frame's shortcuts keep working, and Back or Escape returns to the
// notes. Without this the page filled the window with nothing to leave it by.
import { ArrowLeft } from 'lucide-react';
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router-dom';
import { useDesktopShortcuts, useMenuEvents, useThemeMode } from './frame-hooks';
import { ModuleRail } from './ModuleRail';
import { isEditableTarget } from './shortcuts';

export interface PlaceholderFrameProps {
  /** The page's name, for tests and the activity report. */
  name: string;
}

export function PlaceholderFrame({ name }: PlaceholderFrameProps) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  useThemeMode();
  useMenuEvents();
  useDesktopShortcuts();

  useEffect(() => {
    const onKey = (event: KeyboardEvent): void => {
      if (event.key !== 'Escape' || event.defaultPrevented || isEditableTarget(event.target)) return;
      event.preventDefault();
      navigate('/');
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [navigate]);

  return (
    <div data-testid="main-frame" data-frame="placeholder" style={{ display: 'flex', height: '100%', width: '100%', background: 'var(--app-bg)' }}>
      <ModuleRail />
      <main
        data-testid={`page-unavailable-${name}`}
        style={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column', alignItems: 'flex-start', gap: 16, padding: '2rem', color: 'var(--text)' }}
      >
        <button
          type="button"
          data-testid="placeholder-back"
          onClick={() => navigate('/')}
          style={{
            display: 'inline-flex',
            alignItems: 'center',
            gap: 6,
            padding: '6px 12px',
            fontSize: 13,
            borderRadius: 8,
            border: '1px solid var(--border)',
            background: 'var(--surface)',
            color: 'var(--text)',
            cursor: 'pointer',
          }}
        >
          <ArrowLeft size={14} />
          {t('app.back')}
          <span style={{ color: 'var(--text-muted)' }}>(Esc)</span>
        </button>
        <p style={{ margin: 0, fontSize: 14, color: 'var(--text-muted)' }}>{t('auth.comingSoon')}</p>
      </main>
    </div>
  );
}
