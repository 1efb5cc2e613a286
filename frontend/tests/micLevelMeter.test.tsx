import { act, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flush } from './fakeTransport';
import { freshPage } from './pageState';

async function meterModule() {
  const page = await freshPage();
  const module = await import('../src/controls/MicLevelMeter');
  return { ...page, ...module };
}

afterEach(() => vi.useRealTimers());

describe('MicLevelMeter', () => {
  it.each([
    [1.4, '100', 'hot'],
    [0.8, '80', 'warn'],
    [-0.3, '0', 'ok'],
  ])('shows a controlled level of %s', async (level, now, band) => {
    const { MicLevelMeter, fake } = await meterModule();
    render(<MicLevelMeter controlledLevel={level} />);
    const meter = screen.getByRole('meter', { name: 'Microphone level' });
    expect(meter.getAttribute('aria-valuenow')).toBe(now);
    expect(meter.getAttribute('data-level')).toBe(band);
    expect(fake.calls).toHaveLength(0);
  });

  it('turns to a dash after three failed starts and back to a bar when a level arrives', async () => {
    vi.useFakeTimers();
    const { MicLevelMeter, fake, retryDelayMs } = await meterModule();
    expect([1, 2, 3, 4].map(retryDelayMs)).toEqual([1000, 2000, 10000, 10000]);
    render(<MicLevelMeter sourceId={4} />);
    const requestId = fake.callsOf('start_mic_meter')[0].args.requestId as string;
    expect(requestId).toMatch(/^mic-meter-4-[0-9a-z]{8}$/);
    await act(async () => fake.fail('start_mic_meter', 'no backend'));
    await act(async () => vi.advanceTimersByTime(1000));
    await act(async () => fake.emit(`mic-meter-error:${requestId}`, 'device busy'));
    expect(screen.getByRole('meter')).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(2000));
    await act(async () => fake.fail('start_mic_meter', 'no backend'));
    const dash = screen.getByText('—');
    expect(dash.getAttribute('title')).toBe('Mic level unavailable: device busy');
    await act(async () => fake.emit(`mic-level:${requestId}`, { rms: 0.25 }));
    expect(screen.getByRole('meter').getAttribute('aria-valuenow')).toBe('80');
  });

  it('stops the old meter by its own request id before starting for a new source', async () => {
    const { MicLevelMeter, fake } = await meterModule();
    const view = render(<MicLevelMeter sourceId={1} />);
    const first = fake.callsOf('start_mic_meter')[0].args.requestId;
    view.rerender(<MicLevelMeter sourceId={2} />);
    await flush();
    expect(fake.callsOf('stop_mic_meter').map((c) => c.args.requestId)).toEqual([first]);
    const second = fake.callsOf('start_mic_meter')[1].args.requestId;
    expect(second).toMatch(/^mic-meter-2-/);
    expect(fake.listenerCount(`mic-level:${first}`)).toBe(0);
    expect(fake.listenerCount(`mic-level:${second}`)).toBe(1);
  });

  it('measures in the page only in a Chromium engine off the Mac', async () => {
    const { measuresInPage } = await meterModule();
    expect(measuresInPage('Mozilla/5.0 (Windows NT 10.0) AppleWebKit/537.36 Chrome/120.0 Safari/537.36 Edg/120.0')).toBe(true);
    expect(measuresInPage('Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15) AppleWebKit/537.36 Chrome/120.0')).toBe(false);
    expect(measuresInPage('Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15')).toBe(false);
  });
});
