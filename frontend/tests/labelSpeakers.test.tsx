import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { flush } from './fakeTransport';
import { freshPage } from './pageState';

async function modal(speakers: unknown[]) {
  const page = await freshPage();
  page.fake.autoAnswer = (cmd) => {
    if (cmd === 'list_session_speakers') return speakers;
    if (cmd === 'read_finalize_status') return { stage: 'awaiting-labels', message: '[1]', updated_at_unix: Date.now() / 1000 };
    return null;
  };
  const { LabelSpeakersModal } = await import('../src/finalize/LabelSpeakersModal');
  const { openLabelSpeakers } = await import('../src/finalize/labelSpeakers');
  render(<LabelSpeakersModal />);
  await act(async () => {
    openLabelSpeakers('s1', 'Call');
    await flush();
  });
  return page;
}

const speaker = (labelled: boolean, confidence: number | null) => ({
  cluster_id: 1,
  display_name: 'Speaker 1',
  is_user_labeled: labelled,
  match_confidence: confidence,
});

describe('label-speakers modal', () => {
  it('keeps "Finish later" while a voice matched at 0.65 needs review, and "Save" once all are labelled', async () => {
    await modal([speaker(true, 1), speaker(false, 0.65)]);
    expect(screen.getByText('Finish later')).toBeTruthy();
    await modal([speaker(true, null), speaker(true, 0.9)]);
    expect(screen.getAllByText('Save').length).toBe(1);
  });

  it('takes the focus when it opens, so that Tab starts inside it', async () => {
    await modal([speaker(false, null)]);
    expect(document.activeElement).toBe(screen.getByRole('dialog'));
  });

  it('lets the pipeline go on past the label gate when it closes', async () => {
    const page = await modal([]);
    await act(async () => {
      fireEvent.click(screen.getByText('Finish later'));
      await flush();
    });
    expect(page.fake.callsOf('recording_resume_finalize').map((c) => c.args)).toEqual([
      { req: { session_id: 's1', skip_label_gate: true } },
    ]);
    expect(page.fake.callsOf('read_finalize_status').length).toBeGreaterThan(0);
    expect(screen.queryByText('Label speakers')).toBeNull();
  });
});
