import { act, cleanup, render } from '@testing-library/react';
import { bench, describe } from 'vitest';
import { setTransport } from '../src/bridge/transport';
import { TagsSection } from '../src/settings/TagsSection';
import { VoiceprintsSection } from '../src/settings/VoiceprintsSection';
import { FakeTransport } from '../tests/fakeTransport';

// How long the Settings page's Tags and Voiceprints sections take from the back end's answer to
// painted rows, beside an anchor measured in the same run: the same number of rows of the same
// shape drawn by React with no logic. The target is under 100 ms for 1,000 tags and for 500
// voiceprints.

// React's test-mode warnings about updates outside act() would be measured with the views.
console.error = () => {};

const TAGS = Array.from({ length: 1000 }, (_, i) => ({
  id: `t${i}`,
  name: i % 50 === 0 ? 'ש'.repeat(300) : `Tag ${i}`,
  color_hex: '#3a7bd5',
  use_count: i % 4,
  prompt_md: i % 3 === 0 ? 'Lead with decisions' : '',
  vocab_md: '',
}));
const VOICES = Array.from({ length: 500 }, (_, i) => ({
  id: `v${i}`,
  display_name: i % 2 === 0 ? `Émile ${i}` : `eve ${i}`,
  email: i % 3 === 0 ? null : `person${i}@example.com`,
  session_count: i % 9,
  sample_count: 1 + (i % 5),
}));

function serve(): void {
  const fake = new FakeTransport();
  fake.autoAnswer = (cmd) => {
    if (cmd === 'list_tags') return TAGS;
    if (cmd === 'list_voiceprints') return VOICES;
    return null;
  };
  setTransport(fake);
}

async function settle(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
  });
}

function PlainTagRows() {
  return (
    <div role="list">
      {TAGS.map((tag) => (
        <button type="button" role="listitem" key={tag.id}>
          <span style={{ background: tag.color_hex }} />
          <span>
            <span>{tag.name}</span>
            <span>{`${tag.use_count} sessions`}</span>
          </span>
        </button>
      ))}
    </div>
  );
}

function PlainVoiceRows() {
  return (
    <table>
      <tbody>
        {VOICES.map((voice) => (
          <tr key={voice.id}>
            <td>{voice.display_name}</td>
            <td>{voice.email ?? '—'}</td>
            <td>{voice.session_count}</td>
            <td>{voice.sample_count}</td>
            <td>
              <button type="button">Rename</button>
              <button type="button">⋯</button>
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

describe('1,000 tags', () => {
  bench('anchor: 1,000 plain tag rows', async () => {
    render(<PlainTagRows />);
    await settle();
    cleanup();
  });
  bench('Tags section', async () => {
    serve();
    render(<TagsSection />);
    await settle();
    const rows = document.querySelectorAll('.tags-column .option-row:not(.option-row--new)').length;
    if (rows !== 1000) throw new Error(`${rows} tag rows painted`);
    cleanup();
  });
});

describe('500 voiceprints', () => {
  bench('anchor: 500 plain table rows', async () => {
    render(<PlainVoiceRows />);
    await settle();
    cleanup();
  });
  bench('Voiceprints section', async () => {
    serve();
    render(<VoiceprintsSection settings={{}} />);
    await settle();
    const rows = document.querySelectorAll('.data-table tbody tr').length;
    if (rows !== 500) throw new Error(`${rows} voiceprint rows painted`);
    cleanup();
  });
});
