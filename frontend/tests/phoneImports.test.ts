import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { formatFull } from '../src/state/format';
import {
  armImportWait,
  resetPhoneImportsForTest,
  syncGatedToast,
  syncRefusedToast,
  trackPhoneImport,
  withdrawPhoneImport,
  type SyncImportPayload,
} from '../src/toasts/phoneImports';
import { currentToasts, resetToastsForTest } from '../src/toasts/toastStore';

beforeEach(() => {
  vi.useFakeTimers();
  resetToastsForTest();
  resetPhoneImportsForTest();
});

afterEach(() => {
  resetPhoneImportsForTest();
  resetToastsForTest();
  vi.useRealTimers();
});

const report = (session: string, stage: string, extra: Partial<SyncImportPayload> = {}): SyncImportPayload => ({
  device_id: 'd1',
  device_name: 'Pixel',
  session,
  stage,
  ...extra,
});

describe('phone import tracker', () => {
  it('counts a batch of two recordings up to the done notice that opens the last one', () => {
    const open = vi.fn();
    trackPhoneImport(report('a', 'receiving'), open);
    let toast = trackPhoneImport(report('b', 'receiving', { received: 1, total: 4 }), open);
    expect(toast).toMatchObject({ severity: 'working', title: 'Importing 2 recordings from Pixel', progress: 0 });
    expect(toast?.body).toBe('0 of 2 done · Receiving audio — 1 of 4 pieces');
    toast = trackPhoneImport(report('a', 'done', { library_session: 'lib-a', title: 'Standup' }), open);
    expect(toast).toMatchObject({ body: '1 of 2 done · Receiving audio — 1 of 4 pieces', progress: 0.5 });
    toast = trackPhoneImport(report('b', 'done', { library_session: 'lib-b' }), open);
    expect(toast).toMatchObject({ severity: 'done', title: '2 recordings arrived from Pixel', autoDismissMs: 8000 });
    toast?.onClick?.();
    expect(open).toHaveBeenCalledWith('lib-b');
    // The next recording begins a new batch.
    toast = trackPhoneImport(report('c', 'importing'), open);
    expect(toast).toMatchObject({ title: 'Importing a recording from Pixel', body: 'Adding it to your library' });
  });

  it('shows one recording’s pieces as progress and names a nameless device "your device"', () => {
    const toast = trackPhoneImport(report('a', 'receiving', { device_name: '  ', received: 3, total: 4 }), () => {});
    expect(toast).toMatchObject({ title: 'Importing a recording from your device', progress: 0.75 });
    const done = trackPhoneImport(report('a', 'done', { device_name: '  ', title: ' Retro ' }), () => {});
    expect(done?.title).toBe('"Retro" arrived from your device');
  });

  it('removes the notice when the only recording is withdrawn', () => {
    trackPhoneImport(report('a', 'receiving'), () => {});
    expect(withdrawPhoneImport('d1', 'a', () => {})).toBeNull();
    expect(withdrawPhoneImport('d1', 'a', () => {})).toBeNull();
  });

  it('reports a recording stuck in receiving with all its pieces as waiting, each report restarting the wait', () => {
    const first = report('a', 'receiving', { received: 4, total: 4 });
    armImportWait(first);
    trackPhoneImport(first, () => {});
    vi.advanceTimersByTime(200_000);
    armImportWait(first);
    trackPhoneImport(first, () => {});
    vi.advanceTimersByTime(200_000);
    expect(currentToasts()).toEqual([]);
    vi.advanceTimersByTime(100_000);
    expect(currentToasts()).toMatchObject([
      {
        id: 'sync-import-d1',
        severity: 'info',
        title: 'Waiting for Pixel',
        body: 'All the audio is here. Tavik adds the recording when the rest arrives.',
        autoDismissMs: 10_000,
      },
    ]);
  });
});

describe('sync refusals', () => {
  it.each([
    [{ reason: 'undecodable' }, 'It is missing playable audio. Delete it on the phone to clear it. Settings → Mobile Sync lists it.'],
    [{ reason: 'sealed', title: 'Q3 plan' }, '“Q3 plan” is sealed to a key this computer does not hold. Unpair the device and pair it again to sync it. Settings → Mobile Sync lists it.'],
    [{ reason: 'unsupported', recorded_at_unix_seconds: 1_760_000_000 }, `The recording from ${formatFull(1_760_000_000)} is made with a newer Tavik than this one. Update Tavik on this computer to sync it. Settings → Mobile Sync lists it.`],
  ])('%j', (fields, body) => {
    expect(syncRefusedToast({ device_id: 'd1', session: 'p9', ...fields })).toEqual({
      id: 'sync-refused-p9',
      severity: 'warning',
      title: 'A recording could not be opened',
      body,
    });
  });

  it('names the side that is out of date', () => {
    expect(syncGatedToast({ device_id: 'd1', out_of_date: 'desktop', platform: 'android' }).body).toMatch(/^Your desktop is out of date\./);
    expect(syncGatedToast({ device_id: 'd1', out_of_date: 'phone', platform: 'android' }).body).toMatch(/^Your Android device /);
    expect(syncGatedToast({ device_id: 'd1', out_of_date: 'phone', platform: 'ios' }).body).toBe(
      'Your iOS device is out of date. Please update it to complete the sync. Sync has NOT been done.',
    );
  });
});
