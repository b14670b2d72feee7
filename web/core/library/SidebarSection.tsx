import { Plus } from 'lucide-react';
import type { ReactNode } from 'react';

/** An upper-case section heading with its add button, and the section's rows. */
export function SidebarSection({ title, addTitle, onAdd, testId, children }: { title: string; addTitle: string; onAdd: () => void; testId?: string; children?: ReactNode }) {
  return (
    <section data-testid={testId} style={{ marginTop: 14 }}>
      <div style={{ display: 'flex', alignItems: 'center', padding: '0 14px 4px 18px' }}>
        <span style={{ flex: 1, fontSize: 10.5, letterSpacing: '0.05em', textTransform: 'uppercase', color: 'var(--nav-text-dim)', fontWeight: 600 }}>{title}</span>
        <button
          type="button"
          title={addTitle}
          aria-label={addTitle}
          data-testid="section-add"
          onClick={onAdd}
          style={{ width: 20, height: 20, display: 'inline-flex', alignItems: 'center', justifyContent: 'center', border: 'none', borderRadius: 4, padding: 0, background: 'transparent', color: 'var(--nav-text-dim)', cursor: 'pointer' }}
        >
          <Plus size={14} />
        </button>
      </div>
      {children}
    </section>
  );
}
