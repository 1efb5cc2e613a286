import { describe, expect, it } from 'vitest';
import { scoreText, snippetText } from '../src/search/snippetText';

describe('snippet text', () => {
  it.each([
    // The cut-off end of the recogniser's line and a chunk heading before the first turn.
    ['…l (ggml-base.en)_ ## Chunk 1 [00:00:00] **Them**: we set the ship date …', '[00:00:00] Them: we set the ship date …'],
    // The whole frame: title heading, recogniser's line, chunk heading.
    ['# Transcript: s-1 _Provider: whisper (ggml-base.en)_ ## Chunk 0 [00:00:01] **Me**: Hello there.', '[00:00:01] Me: Hello there.'],
    // A model name with an underscore of its own.
    ['…ript: s-1 _Provider: whisper (large_v3)_ ## Chunk 0 [00:00:01] **Person A**: Hi …', '[00:00:01] Person A: Hi …'],
    // A chunk heading between two turns, and a cut before the turns' words.
    ['…the end of it. ## Chunk 2 [00:10:00] **Alice**: and the start of the next …', '…the end of it. [00:10:00] Alice: and the start of the next …'],
    // A cut that falls just before a chunk heading.
    ['…## Chunk 1 [00:00:00] **Person A**: Meeting schedule …', '… [00:00:00] Person A: Meeting schedule …'],
    // The turn lines of a question's source.
    ['[00:00:04] **Them**: The budget is approved.\n[00:00:09] **Me**: Good.', '[00:00:04] Them: The budget is approved. [00:00:09] Me: Good.'],
    // Only the frame: nothing of the meeting to show.
    ['# Transcript: s-1 _Provider: whisp…', ''],
  ])('reads the transcript snippet %j as %j', (snippet, shown) => {
    expect(snippetText(snippet, true)).toBe(shown);
  });

  it.each([
    ['## Decisions - **Ship** on _Friday_, see [the plan](https://example.com/plan) and `notes`', 'Decisions - Ship on Friday, see the plan and notes'],
    ['* first item\n> a quote\n# Heading', 'first item a quote Heading'],
    // Marks inside words and arithmetic stay.
    ['rename snake_case_name, 2*3 and C# code', 'rename snake_case_name, 2*3 and C# code'],
    ['<b>bold</b> & שלום (a+(b', '<b>bold</b> & שלום (a+(b'],
  ])('reads the Markdown snippet %j as %j', (snippet, shown) => {
    expect(snippetText(snippet, false)).toBe(shown);
  });

  it.each([
    [-0.004, '0.00'],
    [-0.0, '0.00'],
    [0.876, '0.88'],
    [-0.25, '-0.25'],
    [Number.NaN, '—'],
  ])('writes the score %d as %s', (score, shown) => {
    expect(scoreText(score)).toBe(shown);
  });
});
