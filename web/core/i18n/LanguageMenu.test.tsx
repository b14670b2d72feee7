// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { Flag } from './Flag';
import { i18n, i18nReady } from './instance';
import { LANGUAGES } from './languages';
import { LanguageMenu } from './LanguageMenu';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | undefined;

function render(node: React.ReactNode): HTMLElement {
  const container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
  act(() => root?.render(<I18nextProvider i18n={i18n}>{node}</I18nextProvider>));
  return container;
}

const byTestId = (el: ParentNode, id: string) => el.querySelector<HTMLElement>(`[data-testid="${id}"]`);

beforeEach(async () => {
  await i18nReady;
  await i18n.changeLanguage('en-US');
});

afterEach(() => {
  act(() => root?.unmount());
  document.body.innerHTML = '';
});

describe('Flag', () => {
  it.each([
    [20, undefined, '20px', '15px'],
    [32, undefined, '32px', '24px'],
    [18, undefined, '18px', '14px'],
  ])('is %i px wide and three quarters high', (width, _none, w, h) => {
    const el = render(<Flag code="fr" width={width} />).firstElementChild as HTMLElement;
    expect([el.style.width, el.style.height]).toEqual([w, h]);
    expect(el.getAttribute('aria-hidden')).toBe('true');
    const img = el.querySelector('img') as HTMLImageElement;
    expect(img.src).toMatch(/^data:image\/svg\+xml/);
    expect([img.width, img.height, img.draggable, img.alt]).toEqual([width, Math.round((width * 3) / 4), false, '']);
  });

  it('draws an empty box of the same size for an unknown code', () => {
    const el = render(<Flag code="zz" />).firstElementChild as HTMLElement;
    expect([el.style.width, el.style.height]).toEqual(['20px', '15px']);
    expect(el.querySelector('img')).toBeNull();
  });

  it('has an inlined image for every flag of the catalogue', () => {
    const el = render(
      <>
        {[...new Set(LANGUAGES.map((l) => l.flagCode))].map((c) => (
          <Flag key={c} code={c} />
        ))}
      </>,
    );
    const flags = [...el.querySelectorAll<HTMLElement>('[data-flag]')];
    expect(flags).toHaveLength(16);
    for (const f of flags) expect(f.querySelector('img')?.src, f.dataset.flag).toMatch(/^data:image\/svg\+xml/);
  });
});

describe('LanguageMenu', () => {
  it('lists all 22 languages with kk-CN disabled as coming soon', () => {
    const page = render(<LanguageMenu />);
    const toggle = byTestId(page, 'lang-menu') as HTMLButtonElement;
    expect(toggle.textContent).toBe('EN');
    act(() => toggle.click());
    const options = LANGUAGES.map((l) => byTestId(page, `lang-option-${l.code}`) as HTMLButtonElement);
    expect(options.every(Boolean)).toBe(true);
    expect(options.filter((o) => o.disabled).map((o) => o.dataset.testid)).toEqual(['lang-option-kk-CN']);
    expect(byTestId(page, 'lang-option-kk-CN')?.title).toBe('Coming soon');
    expect(byTestId(page, 'lang-option-ar-SA')?.querySelector('[dir]')?.getAttribute('dir')).toBe('rtl');
  });

  it('switches the language, the document direction and the stored choice', async () => {
    const page = render(<LanguageMenu />);
    act(() => byTestId(page, 'lang-menu')?.click());
    await act(async () => {
      const changed = new Promise((resolve) => i18n.on('languageChanged', resolve));
      byTestId(page, 'lang-option-ar-SA')?.click();
      await changed;
    });
    expect(i18n.language).toBe('ar-SA');
    expect(byTestId(page, 'lang-menu')?.textContent).toBe('AR');
    expect([document.documentElement.lang, document.documentElement.dir]).toEqual(['ar-SA', 'rtl']);
    expect(localStorage.getItem('tavrin_lang')).toBe('ar-SA');
    expect(byTestId(page, 'lang-option-en-US')).toBeNull();
  });

  it('does nothing for the disabled entry', () => {
    const page = render(<LanguageMenu />);
    act(() => byTestId(page, 'lang-menu')?.click());
    act(() => byTestId(page, 'lang-option-kk-CN')?.click());
    expect(i18n.language).toBe('en-US');
  });

  it.each([
    ['Escape', () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))],
    ['a click outside', () => document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))],
  ])('closes on %s', (_name, close) => {
    const page = render(<LanguageMenu />);
    act(() => byTestId(page, 'lang-menu')?.click());
    expect(byTestId(page, 'lang-option-en-US')).not.toBeNull();
    act(close);
    expect(byTestId(page, 'lang-option-en-US')).toBeNull();
  });
});
