import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush } from './fakeTransport';
import { freshPage } from './pageState';

describe('describeDownloadError', () => {
  it.each([
    ['connection reset by peer', 'Tavik could not reach the download server'],
    ['error status 503 Service Unavailable', 'Tavik could not reach the download server'],
    ['disk quota exceeded', 'There is not enough free space for this model'],
    ['No space left on device', 'There is not enough free space for this model'],
    ['Permission denied (os error 13)', 'Tavik could not write to its models folder'],
    ['llm worker missing', 'Tavik’s model engine is missing from this install'],
    ['sha256 mismatch: expected ab, got cd', 'The downloaded file did not match the checksum Tavik has for it'],
    ['size mismatch', 'The download server sent a larger file than Tavik expects'],
    ['DNS error', 'Tavik could not reach the download server'],
    ['config: download model: GET https://h/m: Could not resolve host: h', 'Tavik could not reach the download server'],
    ["GET https://h/m: Couldn't resolve host name", 'Tavik could not reach the download server'],
    ['GET https://h/m: Failed to connect to h port 443 after 0 ms: Could not connect', 'Tavik could not reach the download server'],
    ['dnssec thing', 'The download did not finish'],
    ['status 5030', 'The download did not finish'],
    ['', 'The download did not finish'],
  ])('%s', async (error, cause) => {
    const { describeDownloadError } = await import('../src/toasts/downloadText');
    expect(describeDownloadError(error).cause).toBe(cause);
  });

  it('takes the first matching pattern', async () => {
    const { describeDownloadError } = await import('../src/toasts/downloadText');
    expect(describeDownloadError('permission denied while connection open')).toEqual({
      cause: 'Tavik could not write to its models folder',
      advice: 'Check the folder’s permissions, then try again.',
    });
  });
});

describe('downloadErrorDetail', () => {
  it.each([
    ['config: download model: GET https://models.invalid/asr/encoder.int8.onnx: Could not resolve host: models.invalid',
      'Could not resolve host: models.invalid'],
    ['download model: GET https://h/a/b returned an error status: HTTP status client error (404 Not Found) for url (https://h/a/b)',
      'the server answered 404 Not Found'],
    ['config: download model: GET https://h/a returned 503 Service Unavailable', 'the server answered 503 Service Unavailable'],
    ['GET https://h/a returned 416 Range Not Satisfiable; retrying from byte 0', 'the server answered 416 Range Not Satisfiable'],
    ['config: download model: sha256 mismatch for x: got ab, want cd', null],
    ['config: download model: write tmp file: No space left on device', null],
    ['config: download model: rename /a -> /b: Is a directory', 'rename /a -> /b: Is a directory'],
    ['x'.repeat(200), `${'x'.repeat(159)}…`],
    ['', null],
    [null, null],
  ])('%s', async (error, detail) => {
    const { downloadErrorDetail } = await import('../src/toasts/downloadText');
    expect(downloadErrorDetail(error)).toBe(detail);
  });
});

describe('download status lines', () => {
  it('says what a queue item is doing', async () => {
    const { downloadPhaseText, downloadStatusText } = await import('../src/toasts/downloadText');
    const item = (phase: object, indeterminate = false) =>
      ({ id: 'm', kind: 'asr', indeterminate, phase }) as Parameters<typeof downloadPhaseText>[0];
    expect(downloadPhaseText(item({ state: 'queued' }))).toBe('Waiting to start');
    expect(downloadPhaseText(item({ state: 'downloading', pct: 0.426 }))).toBe('43%');
    // Bytes show a slow download moving while its percentage stands still.
    expect(downloadPhaseText(item({ state: 'downloading', pct: 0.004, received_bytes: 276_480, total_bytes: 70_254_592 }))).toBe(
      '0% · 270 KB of 67 MB',
    );
    expect(downloadPhaseText(item({ state: 'downloading', pct: 0, received_bytes: 2048, total_bytes: null }))).toBe('0% · 2.0 KB');
    expect(
      downloadPhaseText(
        item({ state: 'downloading', pct: 0.31, received_bytes: 21_780_000, total_bytes: 70_254_592, waiting_for_network: true }),
      ),
    ).toBe('Waiting for the network — 31% · 21 MB of 67 MB');
    // A resumed file that failed its checksum starts over: the fall of the progress is said.
    expect(
      downloadPhaseText(item({ state: 'downloading', pct: 0.014, received_bytes: 14_336, total_bytes: 1_048_576, fetching_again: true })),
    ).toBe('A resumed file did not match its checksum; fetching it again — 1% · 14 KB of 1.0 MB');
    expect(downloadPhaseText(item({ state: 'downloading' }, true))).toBe('Downloading…');
    expect(downloadPhaseText(item({ state: 'retrying', attempt: 2, of: 5, error: 'timed out' }))).toBe(
      'Trying again — attempt 2 of 5. Tavik could not reach the download server.',
    );
    expect(downloadPhaseText(item({ state: 'failed', error: 'quota' }))).toBe(
      'There is not enough free space for this model. Free up some space, then try again.',
    );
    expect(downloadStatusText(item({ state: 'retrying', attempt: 3, of: 5, error: 'x' }))).toBe(
      'Attempt 2 failed: The download did not finish (x).',
    );
    expect(downloadStatusText(item({ state: 'failed', error: 'x' }))).toBe('The download did not finish (x). Try again.');
    expect(downloadStatusText(item({ state: 'failed', error: '' }))).toBe('The download did not finish. Try again.');
    // The host's own words, which the cause alone would hide.
    const unresolved = 'config: download model: GET https://models.invalid/asr/encoder.int8.onnx: Could not resolve host: models.invalid';
    expect(downloadPhaseText(item({ state: 'failed', error: unresolved }))).toBe(
      'Tavik could not reach the download server (Could not resolve host: models.invalid). Check your internet connection, then try again.',
    );
    expect(downloadPhaseText(item({ state: 'retrying', attempt: 2, of: 5, error: unresolved }))).toBe(
      'Trying again — attempt 2 of 5. Tavik could not reach the download server (Could not resolve host: models.invalid).',
    );
    expect(downloadStatusText(item({ state: 'queued' }))).toBeNull();
    expect(downloadStatusText(undefined)).toBeNull();
  });
});

describe('DownloadToasts', () => {
  beforeEach(() => {
    window.localStorage.clear();
  });

  afterEach(() => {
    vi.useRealTimers();
  });

  async function mount() {
    const page = await freshPage();
    const { DownloadToasts } = await import('../src/toasts/DownloadToasts');
    const toasts = await import('../src/toasts/toastStore');
    const view = render(<DownloadToasts />);
    await act(flush);
    const toast = (id: string) => toasts.currentToasts().find((t) => t.id === id);
    return { ...page, toast, toasts, view };
  }

  // One start of the application offline: the queue retries the speech model, whose host cannot
  // be reached, and it fails again at once. What the toasts showed at any moment of it.
  async function offlineStart(error = 'Could not resolve host: models.example', received = 4096) {
    const { fake, toasts, view } = await mount();
    const shown: string[] = [];
    const note = () => shown.push(...toasts.currentToasts().filter((t) => t.id === 'download-asr').map((t) => `${t.severity}: ${t.title}`));
    for (const phase of [{ state: 'queued' }, { state: 'downloading', pct: 0.01, received_bytes: received, total_bytes: 409600 }, { state: 'failed', error }]) {
      act(() => fake.emit('download-queue:changed', [{ id: 'nemotron', kind: 'asr', indeterminate: false, phase }]));
      note();
    }
    return { fake, toasts, view, shown };
  }

  it('follows the queue and retries a failed item', async () => {
    const { fake, toast } = await mount();
    await act(async () => {
      fake.emit('download-queue:changed', [
        { id: 'whisper-small', kind: 'asr', indeterminate: false, phase: { state: 'downloading', pct: 0.5 } },
        { id: 'llm-1', kind: 'llm', indeterminate: false, phase: { state: 'failed', error: 'sha256 mismatch' } },
      ]);
    });
    expect(toast('download-asr')).toMatchObject({ severity: 'working', title: 'Downloading speech model', body: '50%', progress: 0.5 });
    const llm = toast('download-llm');
    expect(llm).toMatchObject({
      severity: 'error',
      title: 'Tavik’s AI model did not download',
      body: 'The downloaded file did not match the checksum Tavik has for it. Tavik discarded it. Try again on a different network.',
    });
    fake.autoAnswer = () => null;
    llm?.actions?.[0].onClick();
    expect(fake.callsOf('download_queue_retry')[0].args).toEqual({ id: 'llm-1' });
  });

  it('titles a failed speech model download as stopped, not as downloading', async () => {
    const { fake, toast } = await mount();
    await act(async () => {
      fake.emit('download-queue:changed', [
        { id: 'nemotron', kind: 'asr', indeterminate: false, phase: { state: 'failed', error: 'Could not resolve host: models.example' } },
      ]);
    });
    expect(toast('download-asr')).toMatchObject({ severity: 'error', title: 'Speech model did not download' });
    expect(toast('download-asr')?.actions?.map((a) => a.label)).toEqual(['Retry']);
    await act(async () => {
      fake.emit('download-queue:changed', [{ id: 'nemotron', kind: 'asr', indeterminate: false, phase: { state: 'retrying', attempt: 2, of: 5, error: 'timed out' } }]);
    });
    expect(toast('download-asr')).toMatchObject({ severity: 'working', title: 'Downloading speech model' });
  });

  it('lets a failed download’s toast go once read and does not bring the same failure back', async () => {
    const { fake, toast } = await mount();
    vi.useFakeTimers();
    const failed = [{ id: 'nemotron', kind: 'asr', indeterminate: false, phase: { state: 'failed', error: 'Could not resolve host: models.example' } }];
    act(() => fake.emit('download-queue:changed', failed));
    expect(toast('download-asr')).toMatchObject({ severity: 'error', title: 'Speech model did not download', autoDismissMs: 10000 });
    act(() => vi.advanceTimersByTime(10000));
    expect(toast('download-asr')).toBeUndefined();
    // The queue says the same again (another download's change, a new page): the toast stays gone.
    act(() => fake.emit('download-queue:changed', [...failed, { id: 'llm-1', kind: 'llm', phase: { state: 'queued' } }]));
    act(() => fake.emit('download-queue:changed', failed));
    expect(toast('download-asr')).toBeUndefined();
    // A new attempt that fails again is a new failure, told again.
    act(() => fake.emit('download-queue:changed', [{ id: 'nemotron', kind: 'asr', phase: { state: 'downloading', pct: 0.1 } }]));
    act(() => fake.emit('download-queue:changed', failed));
    expect(toast('download-asr')).toMatchObject({ severity: 'error', title: 'Speech model did not download' });
  });

  it('says an offline download’s failure once, not again at every start, until the network is back', async () => {
    const first = await offlineStart();
    expect(first.shown.at(-1)).toBe('error: Speech model did not download');
    first.view.unmount();
    // The next starts retry it and fail the same way: nothing is shown, not even the retry.
    for (let start = 2; start <= 3; start += 1) {
      const again = await offlineStart();
      expect(again.shown).toEqual([]);
      again.view.unmount();
    }
    // A failure of another kind is a new one, told.
    const other = await offlineStart('No space left on device');
    expect(other.shown.at(-1)).toBe('error: Speech model did not download');
    other.view.unmount();
    // The network is back: bytes arrive beyond those in place, the download is shown again, and a
    // failure after that is told.
    const back = await mount();
    const item = (phase: object) => [{ id: 'nemotron', kind: 'asr', indeterminate: false, phase }];
    act(() => back.fake.emit('download-queue:changed', item({ state: 'downloading', pct: 0.01, received_bytes: 4096, total_bytes: 409600 })));
    expect(back.toast('download-asr')).toBeUndefined();
    act(() => back.fake.emit('download-queue:changed', item({ state: 'downloading', pct: 0.2, received_bytes: 81920, total_bytes: 409600 })));
    expect(back.toast('download-asr')).toMatchObject({ severity: 'working', title: 'Downloading speech model' });
    act(() => back.fake.emit('download-queue:changed', item({ state: 'failed', error: 'No space left on device' })));
    expect(back.toast('download-asr')).toMatchObject({ severity: 'error', title: 'Speech model did not download' });
    back.view.unmount();
  });

  it('takes a failure that only took another time at the next start for the same one', async () => {
    const refused = (ms: number) =>
      `GET https://models.example/model.bin: Failed to connect to models.example port 443 after ${ms} ms: Couldn't connect to server`;
    const timedOut = (ms: number) => `GET https://models.example/model.bin: Connection timed out after ${ms} milliseconds`;
    const first = await offlineStart(refused(3));
    expect(first.shown.at(-1)).toBe('error: Speech model did not download');
    first.view.unmount();
    for (const ms of [0, 5, 1204]) {
      const again = await offlineStart(refused(ms));
      expect(again.shown, `refused after ${ms} ms`).toEqual([]);
      again.view.unmount();
    }
    const other = await offlineStart(timedOut(10001));
    expect(other.shown.at(-1)).toBe('error: Speech model did not download');
    other.view.unmount();
    const slower = await offlineStart(timedOut(10004));
    expect(slower.shown).toEqual([]);
    slower.view.unmount();
  });

  it('tells a failure again at the next start once the download was installed in between', async () => {
    const first = await offlineStart();
    act(() => first.fake.emit('download:finished', { id: 'nemotron', kind: 'asr', outcome: 'installed' }));
    first.view.unmount();
    const later = await offlineStart();
    expect(later.shown).toContain('error: Speech model did not download');
  });

  it('shows the speech model ready for six seconds and removes a cancelled download', async () => {
    const { fake, toast } = await mount();
    vi.useFakeTimers();
    act(() => fake.emit('download:finished', { id: 'w', kind: 'sa-assets', outcome: 'installed' }));
    expect(toast('download-asr')).toMatchObject({ severity: 'done', title: 'Speech model is ready', autoDismissMs: 6000 });
    act(() => vi.advanceTimersByTime(6000));
    expect(toast('download-asr')).toBeUndefined();
    await act(async () => {
      fake.emit('download-queue:changed', [{ id: 'w', kind: 'asr', phase: { state: 'queued' } }]);
    });
    expect(toast('download-asr')?.body).toBe('Waiting to start');
    act(() => fake.emit('download:finished', { id: 'w', kind: 'asr', outcome: 'cancelled' }));
    expect(toast('download-asr')).toBeUndefined();
  });

  it('waits for the language model to warm up before calling it ready', async () => {
    const { fake, toast } = await mount();
    act(() => fake.emit('builtin-model:changed', { model: { installed: false, warming: false } }));
    act(() => fake.emit('download:finished', { id: 'llm-1', kind: 'llm', outcome: 'installed' }));
    expect(toast('download-llm')).toBeUndefined();
    act(() => fake.emit('builtin-model:changed', { model: { installed: true, warming: true } }));
    expect(toast('download-llm')).toMatchObject({ severity: 'working', body: 'Getting it ready…' });
    act(() => fake.emit('builtin-model:changed', { model: { installed: true, warming: false } }));
    expect(toast('download-llm')).toMatchObject({ severity: 'done', title: 'Tavik’s AI model is ready', autoDismissMs: 6000 });
  });

  it('removes the warming toast when warming ends without an installed model', async () => {
    const { fake, toast } = await mount();
    act(() => fake.emit('builtin-model:changed', { model: { installed: false, warming: true } }));
    expect(toast('download-llm')?.body).toBe('Getting it ready…');
    act(() => fake.emit('builtin-model:changed', { model: { installed: false, warming: false } }));
    expect(toast('download-llm')).toBeUndefined();
  });

  it('only logs a failed download', async () => {
    const { fake, toast } = await mount();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    act(() => fake.emit('download:finished', { id: 'llm-1', kind: 'llm', outcome: 'failed' }));
    expect(warn).toHaveBeenCalled();
    expect(toast('download-llm')).toBeUndefined();
    warn.mockRestore();
  });
});
