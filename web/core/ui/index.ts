// The shared building blocks of every screen.
export * from './tokens';
export * from './controls';
export { MODAL_WIDTH, Modal, type ModalProps } from './Modal';
export { AnchoredPopover, type AnchoredPopoverProps } from './AnchoredPopover';
export { POPOVER_MARGIN, placePopover } from './popover-placement';
export * from './settings-kit';
export { type DonutSegment, donutArcs } from './donut';
export { TOAST_MS, TOAST_WITH_ACTION_MS, type ToastAction, type ToastKind, type ToastRecord, toast, useToastStore } from './toast';
export { ToastHost } from './ToastHost';
export { type PromptOptions, promptText } from './prompt';
export { PromptDialogHost } from './PromptDialogHost';
export { confirmAction, runConfirmed, showNotice } from './confirm';
export { FEEDBACK_EVENTS, type FeedbackEvent, type FeedbackSound, FeedbackSoundProvider, type SoundPlayer, useFeedback } from './feedback';
export { HAPTIC_KINDS, type HapticKind, hapticCall, playHaptic } from './haptics';
export { MOBILE_BREAKPOINT_PX, MOBILE_QUERY, useIsMobile, useMediaQuery } from './media';
export { LONG_PRESS_MS, LONG_PRESS_TOLERANCE_PX, type LongPressOptions, useLongPress } from './long-press';
export { isCapacitorNative } from './native-shell';
