import { useEffect, useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { listenEvent } from '../bridge/events';
import type { Unlisten } from '../bridge/transport';

export interface MicLevelMeterProps {
  /** The back end's source id of the microphone. */
  sourceId?: number | null;
  /** A web-view input device id, for in-page capture. */
  deviceId?: string | null;
  width?: number;
  height?: number;
  /** 0 to 1; when given the caller supplies the level and nothing is measured here. */
  controlledLevel?: number;
}

/** Delay before the next start after the given number of consecutive failures. */
export function retryDelayMs(failures: number): number {
  if (failures <= 1) return 1000;
  if (failures === 2) return 2000;
  return 10000;
}

const UNAVAILABLE_AFTER = 3;

/** The web view measures the microphone itself only in a Chromium engine off the Mac. */
export function measuresInPage(userAgent: string): boolean {
  if (/Macintosh|Mac OS X/.test(userAgent)) return false;
  return /(Chrome|Edg)\//.test(userAgent);
}

export function levelFromRms(rms: unknown): number {
  const value = typeof rms === 'number' && Number.isFinite(rms) && rms > 0 ? rms : 0;
  return Math.min(1, Math.sqrt(value) * 1.6);
}

function randomSuffix(): string {
  let text = '';
  while (text.length < 8) text += Math.random().toString(36).slice(2);
  return text.slice(0, 8);
}

interface MeterState {
  level: number;
  unavailable: boolean;
  error: string;
}

const IDLE: MeterState = { level: 0, unavailable: false, error: '' };

// The back end opens the source and reports its level under a request id of this meter's own.
function runBackendMeter(sourceId: number, update: (change: Partial<MeterState>) => void): () => void {
  const requestId = `mic-meter-${sourceId}-${randomSuffix()}`;
  let cancelled = false;
  let failures = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const unlistens: Unlisten[] = [];

  const keep = (promise: Promise<Unlisten>) =>
    promise.then(
      (stop) => {
        if (cancelled) stop();
        else unlistens.push(stop);
      },
      () => {},
    );

  const start = () => {
    if (cancelled) return;
    BackendApi.startMicMeter(requestId, sourceId).catch(() => scheduleRetry());
  };
  const scheduleRetry = () => {
    if (cancelled) return;
    failures += 1;
    if (failures >= UNAVAILABLE_AFTER) update({ unavailable: true });
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      start();
    }, retryDelayMs(failures));
  };

  keep(
    listenEvent(`mic-level:${requestId}`, (payload) => {
      if (cancelled) return;
      failures = 0;
      update({ level: levelFromRms((payload as { rms?: unknown } | null)?.rms), unavailable: false });
    }),
  );
  keep(
    listenEvent(`mic-meter-error:${requestId}`, (payload) => {
      if (cancelled) return;
      update({ error: String(payload ?? '') });
      scheduleRetry();
    }),
  );
  start();

  return () => {
    cancelled = true;
    if (timer !== null) clearTimeout(timer);
    for (const stop of unlistens) stop();
    BackendApi.stopMicMeter(requestId).catch(() => {});
  };
}

async function resolveDevice(sourceId: number | null | undefined, deviceId: string | null | undefined) {
  if (deviceId) return deviceId;
  if (sourceId === null || sourceId === undefined) return null;
  try {
    const [sources, devices] = await Promise.all([
      BackendApi.listAudioSources() as Promise<{ id: number; description: string }[]>,
      navigator.mediaDevices.enumerateDevices(),
    ]);
    const source = sources.find((s) => s.id === sourceId);
    if (!source) return null;
    const inputs = devices.filter((d) => d.kind === 'audioinput');
    const exact = inputs.find((d) => d.label === source.description);
    const near = inputs.find(
      (d) => d.label !== '' && (d.label.includes(source.description) || source.description.includes(d.label)),
    );
    return (exact ?? near)?.deviceId ?? null;
  } catch {
    return null;
  }
}

// The web view opens the matching input device and measures it with an analyser.
function runInPageMeter(
  sourceId: number | null | undefined,
  deviceId: string | null | undefined,
  update: (change: Partial<MeterState>) => void,
): () => void {
  let cancelled = false;
  let frame = 0;
  let stream: MediaStream | null = null;
  let context: AudioContext | null = null;

  const release = () => {
    if (frame) cancelAnimationFrame(frame);
    stream?.getTracks().forEach((track) => track.stop());
    context?.close().catch(() => {});
  };

  void (async () => {
    const device = await resolveDevice(sourceId, deviceId);
    if (cancelled || device === null) return;
    try {
      const opened = await navigator.mediaDevices.getUserMedia({
        audio: device === '' ? true : { deviceId: { exact: device } },
      });
      if (cancelled) {
        opened.getTracks().forEach((track) => track.stop());
        return;
      }
      stream = opened;
      context = new AudioContext();
      const analyser = context.createAnalyser();
      analyser.fftSize = 256;
      context.createMediaStreamSource(opened).connect(analyser);
      const samples = new Float32Array(256);
      const tick = () => {
        if (cancelled) return;
        analyser.getFloatTimeDomainData(samples);
        let sum = 0;
        for (const sample of samples) sum += sample * sample;
        update({ level: Math.min(1, Math.sqrt(sum / samples.length) * 6) });
        frame = requestAnimationFrame(tick);
      };
      frame = requestAnimationFrame(tick);
    } catch (error) {
      if (cancelled) return;
      const failure = error as { name?: string; message?: string };
      update({ unavailable: true, error: `${failure?.name ?? 'Error'}: ${failure?.message ?? String(error)}` });
    }
  })();

  return () => {
    cancelled = true;
    release();
  };
}

/** How loud the chosen microphone is now, or a dash when no level can be had. */
export function MicLevelMeter({ sourceId, deviceId, width = 120, height = 6, controlledLevel }: MicLevelMeterProps) {
  const controlled = controlledLevel !== undefined;
  const [state, setState] = useState<MeterState>(IDLE);

  useEffect(() => {
    setState(IDLE);
    if (controlled) return;
    const update = (change: Partial<MeterState>) => setState((previous) => ({ ...previous, ...change }));
    const hasSource = sourceId !== null && sourceId !== undefined;
    if (!hasSource && !deviceId) return;
    const inPage = !hasSource || measuresInPage(navigator.userAgent);
    return inPage ? runInPageMeter(sourceId, deviceId, update) : runBackendMeter(sourceId as number, update);
  }, [controlled, sourceId, deviceId]);

  if (!controlled && state.unavailable) {
    return (
      <span className="meta" title={state.error ? `Mic level unavailable: ${state.error}` : 'Mic level unavailable'}>
        —
      </span>
    );
  }
  const level = controlled ? Math.min(1, Math.max(0, Number.isFinite(controlledLevel) ? controlledLevel : 0)) : state.level;
  const percent = 100 * level;
  const band = percent > 90 ? 'hot' : percent > 70 ? 'warn' : 'ok';
  return (
    <span
      className="mic-level"
      role="meter"
      aria-label="Microphone level"
      aria-valuenow={Math.round(percent)}
      aria-valuemin={0}
      aria-valuemax={100}
      data-level={band}
      style={{ width, height }}
    >
      <span className="mic-level__fill" style={{ width: `${percent}%` }} />
    </span>
  );
}
