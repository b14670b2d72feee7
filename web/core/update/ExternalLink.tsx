import type { CSSProperties, ReactNode } from 'react';
import { isExternalAddress, openExternal } from './open-external';

/**
 * A link out of the application, opened through `openExternal` (in the desktop shell: the
 * system's browser). An address that may not be opened renders no link at all.
 */
export function ExternalLink({ href, children, style }: { href: string | null | undefined; children: ReactNode; style?: CSSProperties }) {
  if (!isExternalAddress(href)) return null;
  return (
    <a
      href={href}
      target="_blank"
      rel="noopener noreferrer"
      style={style}
      onClick={(e) => {
        e.preventDefault();
        void openExternal(href);
      }}
    >
      {children}
    </a>
  );
}
