import { useEffect, useRef } from 'react';

export interface ActivityBarsProps {
  level: number;
  width?: number;
  height?: number;
}

const BAR_W = 3;
const STEP = 5;
const MIN_H = 2;
const STALE_MS = 300;
const DECAY = 0.93;
const CAP_FADE = 0.95;
const PEAK_MIN_PX = 8;
const CAP_GONE = 0.04;

/** The shape of the bars: taller in the middle, with a fixed irregularity per bar. */
export function barWeights(count: number): number[] {
  return Array.from({ length: count }, (_, i) => {
    const s = Math.sin((Math.PI * (i + 0.5)) / count) ** 0.7;
    const r = 0.75 + 0.25 * Math.abs((Math.sin(12.9898 * i) * 43758.5453) % 1);
    return 0.25 + 0.75 * s * r;
  });
}

function cssColor(name: string, fallback: string): string {
  const value = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  return value || fallback;
}

/** A row of bars that follows the microphone level, for layouts without captions. */
export function ActivityBars({ level, width = 380, height = 112 }: ActivityBarsProps) {
  const canvas = useRef<HTMLCanvasElement>(null);
  // The level and when it last changed: a level that stops changing counts as silence.
  const input = useRef({ level: 0, at: 0 });
  if (level !== input.current.level) input.current = { level, at: performance.now() };

  useEffect(() => {
    const element = canvas.current;
    const context = element?.getContext('2d');
    if (!element || !context) return;
    const ratio = window.devicePixelRatio || 1;
    element.width = width * ratio;
    element.height = height * ratio;
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    const bar = cssColor('--success', '#1E8E3E');
    const base = cssColor('--frost-deep', '#e4dccb');
    const count = Math.floor(width / STEP);
    const weights = barWeights(count);
    const peaks = new Array<number>(count).fill(0);
    const alphas = new Array<number>(count).fill(0);
    const reduced = window.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false;
    let envelope = 0;
    let frame = 0;

    const draw = () => {
      const fresh = performance.now() - input.current.at <= STALE_MS;
      const now = fresh ? Math.max(0, Math.min(1, input.current.level)) : 0;
      envelope = Math.max(now, envelope * DECAY);
      context.clearRect(0, 0, width, height);
      context.globalAlpha = 1;
      context.fillStyle = bar;
      if (reduced) {
        const h = Math.max(MIN_H, now * height);
        context.fillRect(0, (height - h) / 2, width, h);
      } else {
        context.fillStyle = base;
        context.fillRect(0, Math.floor(height / 2), width, 1);
        context.fillStyle = bar;
        for (let i = 0; i < count; i += 1) {
          const h = Math.max(MIN_H, envelope * weights[i] * height);
          context.fillRect(i * STEP, (height - h) / 2, BAR_W, h);
          if (h > peaks[i] && h > PEAK_MIN_PX) {
            peaks[i] = h;
            alphas[i] = 1;
          } else {
            alphas[i] *= CAP_FADE;
            if (alphas[i] < CAP_GONE) {
              alphas[i] = 0;
              peaks[i] = 0;
            }
          }
        }
        for (let i = 0; i < count; i += 1) {
          if (alphas[i] === 0) continue;
          context.globalAlpha = alphas[i];
          const y = (height - peaks[i]) / 2 - 4;
          context.fillRect(i * STEP, y, BAR_W, 2);
          context.fillRect(i * STEP, height - y - 2, BAR_W, 2);
        }
      }
      frame = requestAnimationFrame(draw);
    };
    frame = requestAnimationFrame(draw);
    return () => cancelAnimationFrame(frame);
  }, [width, height]);

  return (
    <canvas
      ref={canvas}
      role="img"
      aria-label="Microphone activity"
      style={{ width, height, display: 'block', margin: '14px auto 0' }}
    />
  );
}
