// The entries of a note row's menu, in the order shown.

export type RowMenuAction = 'duplicate' | 'moveToTrash' | 'restore' | 'permanentDelete';

export interface RowMenuEntry {
  action: RowMenuAction;
  danger: boolean;
}

export interface RowMenuContext {
  /** The list shows the trash. */
  trash: boolean;
  /** A meeting note (its copy would share one recording). */
  meeting: boolean;
}

/**
 * Outside the trash: duplicate (not for meeting notes) and move to trash; in the trash only
 * restore and delete for good. Popout and image-check entries join here once those exist.
 */
export function rowMenuEntries({ trash, meeting }: RowMenuContext): RowMenuEntry[] {
  if (trash) {
    return [
      { action: 'restore', danger: false },
      { action: 'permanentDelete', danger: true },
    ];
  }
  return [...(meeting ? [] : [{ action: 'duplicate' as const, danger: false }]), { action: 'moveToTrash', danger: true }];
}
