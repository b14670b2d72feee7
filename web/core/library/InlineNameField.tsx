import { useEffect, useRef, useState } from 'react';

export interface InlineNameFieldProps {
  initial: string;
  /** Called with the trimmed, changed, non-empty name; a rejection keeps the field open. */
  onCommit: (name: string) => Promise<void> | void;
  onClose: () => void;
  fontSize?: number;
}

/**
 * A name being renamed in place: opens with its text selected; Enter or leaving the field
 * commits, Escape cancels. An empty or unchanged name changes nothing.
 */
export function InlineNameField({ initial, onCommit, onClose, fontSize = 13 }: InlineNameFieldProps) {
  const [value, setValue] = useState(initial);
  const input = useRef<HTMLInputElement>(null);
  const settled = useRef(false);
  const busy = useRef(false);

  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);

  const finish = () => {
    settled.current = true;
    onClose();
  };

  const commit = async () => {
    if (settled.current || busy.current) return;
    const name = value.trim();
    if (name === '' || name === initial) {
      finish();
      return;
    }
    busy.current = true;
    try {
      await onCommit(name);
      finish();
    } catch {
      // The caller reported why; what was typed stays for another try.
    } finally {
      busy.current = false;
    }
  };

  return (
    <input
      ref={input}
      value={value}
      aria-label={initial}
      onChange={(e) => setValue(e.target.value)}
      onClick={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === 'Enter') {
          e.preventDefault();
          void commit();
        } else if (e.key === 'Escape') {
          e.preventDefault();
          finish();
        }
      }}
      onBlur={() => void commit()}
      style={{
        flex: 1,
        minWidth: 0,
        fontSize,
        padding: '1px 4px',
        borderRadius: 4,
        border: '1px solid var(--nav-accent, var(--accent))',
        background: 'var(--nav-active)',
        color: 'var(--nav-text)',
        outline: 'none',
      }}
    />
  );
}
