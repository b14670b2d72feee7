import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Flag } from './Flag';
import { LANGUAGES, type Language, findLanguage, isSupportedLanguage } from './languages';

export interface LanguageMenuProps {
  /** Entries to list; languages without a table are shown disabled. */
  languages?: readonly Language[];
}

/**
 * A button with the current language's flag and short name that opens the list of languages;
 * it closes on a choice, a click outside or Escape.
 */
export function LanguageMenu({ languages = LANGUAGES }: LanguageMenuProps) {
  const { t, i18n } = useTranslation();
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const current = findLanguage(i18n.resolvedLanguage ?? i18n.language);

  useEffect(() => {
    if (!open) return undefined;
    const onPointer = (event: MouseEvent) => {
      if (box.current && !box.current.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setOpen(false);
    };
    document.addEventListener('mousedown', onPointer);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onPointer);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);

  const choose = (code: string) => {
    setOpen(false);
    if (isSupportedLanguage(code) && code !== current.code) void i18n.changeLanguage(code);
  };

  return (
    <div ref={box} style={{ position: 'relative', display: 'inline-block' }}>
      <button
        type="button"
        data-testid="lang-menu"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-label={t('settings.interfaceLanguage')}
        title={t('settings.interfaceLanguage')}
        onClick={() => setOpen((v) => !v)}
        style={{ display: 'inline-flex', alignItems: 'center', gap: 6, padding: '4px 10px', cursor: 'pointer', font: 'inherit' }}
      >
        <Flag code={current.flagCode} />
        <span>{current.short}</span>
      </button>
      {open && (
        <ul
          role="listbox"
          aria-label={t('settings.interfaceLanguage')}
          style={{
            position: 'absolute',
            insetInlineEnd: 0,
            zIndex: 10,
            margin: '4px 0 0',
            padding: 4,
            listStyle: 'none',
            minWidth: 200,
            maxHeight: 360,
            overflowY: 'auto',
            background: '#fff',
            border: '1px solid #e5e7eb',
            borderRadius: 8,
            boxShadow: '0 8px 24px rgba(0, 0, 0, 0.12)',
          }}
        >
          {languages.map((lang) => {
            const supported = isSupportedLanguage(lang.code);
            const selected = lang.code === current.code;
            return (
              <li key={lang.code} role="option" aria-selected={selected} aria-disabled={!supported}>
                <button
                  type="button"
                  data-testid={`lang-option-${lang.code}`}
                  disabled={!supported}
                  title={supported ? undefined : t('auth.comingSoon')}
                  onClick={() => choose(lang.code)}
                  style={{
                    display: 'flex',
                    alignItems: 'center',
                    gap: 8,
                    width: '100%',
                    padding: '6px 8px',
                    border: 0,
                    borderRadius: 6,
                    background: selected ? '#ecfeff' : 'transparent',
                    cursor: supported ? 'pointer' : 'not-allowed',
                    opacity: supported ? 1 : 0.5,
                    textAlign: 'start',
                    font: 'inherit',
                  }}
                >
                  <Flag code={lang.flagCode} />
                  <span lang={lang.code} dir={lang.rtl ? 'rtl' : 'ltr'} style={{ flex: 1 }}>
                    {lang.name}
                  </span>
                  {!supported && <small>{t('auth.comingSoon')}</small>}
                  {selected && <span aria-hidden="true">✓</span>}
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
