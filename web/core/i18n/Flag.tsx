import type { CSSProperties } from 'react';
import { FLAGS } from './flags';

export interface FlagProps {
  /** Key of the flag image, e.g. "cn". */
  code: string;
  /** Width in pixels; the height is three quarters of it. */
  width?: number;
}

// The hairline lies in a layer over the picture: an inset shadow on the image itself would be
// painted beneath it.
const HAIRLINE: CSSProperties = {
  position: 'absolute',
  inset: 0,
  borderRadius: 2,
  boxShadow: 'inset 0 0 0 0.5px rgba(0, 0, 0, 0.18)',
  pointerEvents: 'none',
};

/** A small flag image; an unknown code gives an empty box of the same size. */
export function Flag({ code, width = 20 }: FlagProps) {
  const height = Math.round((width * 3) / 4);
  const src = FLAGS[code];
  return (
    <span
      data-flag={code}
      aria-hidden="true"
      style={{
        position: 'relative',
        display: 'inline-block',
        width,
        height,
        borderRadius: 2,
        overflow: 'hidden',
        flexShrink: 0,
        verticalAlign: 'middle',
      }}
    >
      {src && (
        <img
          src={src}
          alt=""
          draggable={false}
          width={width}
          height={height}
          style={{ display: 'block', width: '100%', height: '100%', objectFit: 'cover' }}
        />
      )}
      <span style={HAIRLINE} />
    </span>
  );
}
