import { create } from 'zustand';

// Which note's merge dialog is open: the header's status button, the pending-merge pill and any
// other screen open it through here, and the header shows it.

interface MergeDialogState {
  noteId: string | null;
}

export const useMergeDialogStore = create<MergeDialogState>()(() => ({ noteId: null }));

export function openMergeDialog(noteId: string): void {
  useMergeDialogStore.setState({ noteId });
}

export function closeMergeDialog(): void {
  useMergeDialogStore.setState({ noteId: null });
}
