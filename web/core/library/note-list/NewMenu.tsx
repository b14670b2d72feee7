import { FileText, FileUp, Mic, Network, Plus } from 'lucide-react';
import { useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { AnchoredPopover } from '../../ui/AnchoredPopover';
import { IconButton, MenuItem, Spinner } from '../../ui/controls';

export type NewMenuChoice = 'note' | 'mindmap' | 'meeting' | 'import';

export interface NewMenuProps {
  /** An import is running: the button spins and nothing new can start from it. */
  busy: boolean;
  onPick(choice: NewMenuChoice): void;
}

/** The "new" button of the list header and its menu. */
export function NewMenu({ busy, onPick }: NewMenuProps) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const pick = (choice: NewMenuChoice) => {
    setOpen(false);
    onPick(choice);
  };
  return (
    <>
      <IconButton ref={button} title={t('app.new')} size={28} disabled={busy} aria-busy={busy || undefined} onClick={() => setOpen((v) => !v)}>
        {busy ? <Spinner size={14} /> : <Plus size={16} />}
      </IconButton>
      <AnchoredPopover open={open && !busy} anchorRef={button} onClose={() => setOpen(false)}>
        <div role="menu" style={{ minWidth: 170 }}>
          <MenuItem icon={<FileText size={14} />} label={t('noteTypes.note')} onClick={() => pick('note')} />
          <MenuItem icon={<Network size={14} />} label={t('noteTypes.mindmap')} onClick={() => pick('mindmap')} />
          <MenuItem icon={<Mic size={14} />} label={t('noteTypes.meeting')} onClick={() => pick('meeting')} />
          <MenuItem icon={<FileUp size={14} />} label={t('noteTypes.importMd')} onClick={() => pick('import')} />
        </div>
      </AnchoredPopover>
    </>
  );
}
