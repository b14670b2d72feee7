// Counts the save runs of one editor, so that "is a save running?" has one answer.

export interface SaveInFlightCounter {
  begin(): void;
  end(): void;
  any(): boolean;
}

export function createSaveInFlightCounter(): SaveInFlightCounter {
  let running = 0;
  return {
    begin() {
      running += 1;
    },
    // Never below zero: an unmatched end must not hide a later run.
    end() {
      running = Math.max(0, running - 1);
    },
    any: () => running > 0,
  };
}
