// Views of the modules other than notes. Their pages live in features/, which core may not
// import: entry/ hands them over here; a module without a view shows a placeholder.
import type { ComponentType } from 'react';
import { useTranslation } from 'react-i18next';
import type { ModuleId } from './modules';

export type OtherModule = Exclude<ModuleId, 'note'>;

let views: Partial<Record<OtherModule, ComponentType>> = {};

export function registerModuleViews(next: Partial<Record<OtherModule, ComponentType>>): void {
  views = { ...views, ...next };
}

export function moduleView(module: OtherModule): ComponentType | undefined {
  return views[module];
}

/** For tests: forget every registration. */
export function resetModuleViews(): void {
  views = {};
}

export function ModulePlaceholder({ module }: { module: string }) {
  const { t } = useTranslation();
  return (
    <div
      data-testid={`module-${module}`}
      style={{ flex: 1, display: 'flex', alignItems: 'center', justifyContent: 'center', color: 'var(--text-muted)', fontSize: 14 }}
    >
      {t('auth.comingSoon')}
    </div>
  );
}

/** The view of a module other than notes. */
export function OtherModuleView({ module }: { module: OtherModule }) {
  const View = views[module];
  if (!View) return <ModulePlaceholder module={module} />;
  return (
    <div data-testid={`module-${module}`} style={{ flex: 1, display: 'flex', minWidth: 0, minHeight: 0 }}>
      <View />
    </div>
  );
}
