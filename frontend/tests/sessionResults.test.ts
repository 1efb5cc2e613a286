import { describe, expect, it } from 'vitest';
import { polishToast, repairToast, savedToast } from '../src/session/sessionResults';

describe('session action results', () => {
  it('never heads a polish whose batches failed as a success', () => {
    const cases: [Parameters<typeof polishToast>[1], string, string, string | undefined][] = [
      [{ batches: 3, failed_batches: 0, segments_polished: 40 }, 'done', 'Transcript polished', '40 segments cleaned'],
      [{ batches: 3, failed_batches: 1, segments_polished: 20 }, 'warning', 'Transcript partly polished', '20 segments cleaned · 1 batch failed'],
      [{ batches: 1, failed_batches: 1, segments_polished: 0 }, 'error', 'Polish failed', '0 segments cleaned · 1 batch failed'],
      [{ batches: 0 }, 'info', 'Nothing to polish', 'No AI provider is configured, or the transcript is empty.'],
      [null, 'info', 'Nothing to polish', 'No AI provider is configured, or the transcript is empty.'],
    ];
    for (const [result, severity, title, body] of cases) {
      expect(polishToast('p', result)).toMatchObject({ severity, title, body });
    }
  });

  it('counts rebuilt files and says nothing for a cancelled save', () => {
    expect(repairToast('r', 1)).toMatchObject({ severity: 'done', title: 'Repaired 1 file' });
    expect(repairToast('r', 0)).toMatchObject({ severity: 'info', title: 'Nothing repaired' });
    expect(savedToast('s', null)).toBeNull();
    expect(savedToast('s', '/tmp/a.opus')).toMatchObject({ severity: 'done', body: '/tmp/a.opus' });
  });
});
