export const label = '会议录音 fixture';
