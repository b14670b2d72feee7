import { Check } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import {
  type HapticIntensity,
  SIDEBAR_SKINS,
  type SidebarSkin,
  type ThemeMode,
  applySidebarSkin,
  applySkinMotion,
  applyThemeMode,
  useUiPrefsStore,
} from '../../../core/stores';
import { Card, PageHeader, SectionLabel, SegmentedControl, SettingRow, Toggle } from '../../../core/ui';

export const SKIN_COLORS: Record<SidebarSkin, string> = {
  default: '#262220',
  ink: '#23272d',
  spring: '#2e4a35',
  summer: '#1b4f48',
  autumn: '#5f3719',
  winter: '#2c3f52',
};

export function AppearanceSettingsPage() {
  const { t } = useTranslation();
  const prefs = useUiPrefsStore();
  const skinLabels: Record<SidebarSkin, string> = {
    default: t('settings.skinDefault'),
    ink: t('settings.skinInk'),
    spring: t('settings.skinSpring'),
    summer: t('settings.skinSummer'),
    autumn: t('settings.skinAutumn'),
    winter: t('settings.skinWinter'),
  };

  const setTheme = (mode: ThemeMode): void => {
    prefs.setThemeMode(mode);
    applyThemeMode(mode);
  };
  const setSkin = (skin: SidebarSkin): void => {
    prefs.setSidebarSkin(skin);
    applySidebarSkin(skin);
  };
  const setMotion = (on: boolean): void => {
    prefs.setSkinMotion(on);
    applySkinMotion(on);
  };

  return (
    <div data-testid="settings-appearance">
      <PageHeader title={t('settings.appearance')} subtitle={t('settings.appearanceSubtitle')} />
      <SectionLabel>{t('settings.sectionTheme')}</SectionLabel>
      <Card>
        <SettingRow label={t('settings.colorMode')}>
          <SegmentedControl<ThemeMode>
            value={prefs.themeMode}
            onChange={setTheme}
            options={[
              { value: 'light', label: <span data-testid="theme-light">{t('settings.themeLight')}</span> },
              { value: 'dark', label: <span data-testid="theme-dark">{t('settings.themeDark')}</span> },
              { value: 'system', label: <span data-testid="theme-system">{t('settings.themeSystem')}</span> },
            ]}
          />
        </SettingRow>
        <SettingRow label={t('settings.sidebarTheme')} last align="flex-start">
          <div style={{ display: 'flex', flexWrap: 'wrap', gap: 10 }}>
            {SIDEBAR_SKINS.map((skin) => (
              <button
                key={skin}
                type="button"
                data-testid={`skin-${skin}`}
                aria-pressed={prefs.sidebarSkin === skin}
                onClick={() => setSkin(skin)}
                style={{ border: 'none', background: 'transparent', cursor: 'pointer', display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 4, color: 'var(--text)' }}
              >
                <span
                  style={{
                    width: 58,
                    height: 44,
                    borderRadius: 10,
                    background: SKIN_COLORS[skin],
                    display: 'flex',
                    alignItems: 'center',
                    justifyContent: 'center',
                    outline: prefs.sidebarSkin === skin ? '2px solid var(--accent)' : 'none',
                    outlineOffset: 2,
                    color: '#fff',
                  }}
                >
                  {prefs.sidebarSkin === skin ? <Check size={16} /> : <span style={{ width: 8, height: 8, borderRadius: 4, background: 'rgba(255,255,255,0.6)' }} />}
                </span>
                <span style={{ fontSize: 12 }}>{skinLabels[skin]}</span>
              </button>
            ))}
          </div>
        </SettingRow>
      </Card>
      <div style={{ height: 20 }} />
      <SectionLabel>{t('settings.sectionMotion')}</SectionLabel>
      <Card>
        <SettingRow label={t('settings.skinAnimations')}>
          <Toggle checked={prefs.skinMotion} onChange={setMotion} label={t('settings.skinAnimations')} />
        </SettingRow>
        <SettingRow label={t('settings.interactionSounds')}>
          <Toggle checked={prefs.soundEnabled} onChange={prefs.setSoundEnabled} label={t('settings.interactionSounds')} />
        </SettingRow>
        <SettingRow label={t('settings.haptics')}>
          <SegmentedControl<HapticIntensity>
            value={prefs.hapticIntensity}
            onChange={prefs.setHapticIntensity}
            options={[
              { value: 'off', label: t('settings.hapticOff') },
              { value: 'weak', label: t('settings.hapticWeak') },
              { value: 'standard', label: t('settings.hapticStd') },
              { value: 'strong', label: t('settings.hapticStrong') },
            ]}
          />
        </SettingRow>
        <SettingRow label={t('settings.keepRail')} last>
          <Toggle checked={prefs.railInFocusMode} onChange={prefs.setRailInFocusMode} label={t('settings.keepRail')} />
        </SettingRow>
      </Card>
    </div>
  );
}
