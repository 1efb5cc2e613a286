import { describe, expect, it } from 'vitest';
import { expectedSpeakers, fileNameOf, importDisplayTitle } from '../src/library/newMeeting';
import { copiedText, exportFileName, summaryBody, TRANSCRIPT_PROMPT_HEADER } from '../src/session/sessionText';

describe('session texts', () => {
  it.each([
    ['Vendor sync: pricing / Q3', 'md', 'Vendor_sync_pricing_Q3.md'],
    ['?!…', 'md', 'meeting.md'],
    ['a'.repeat(80), 'opus', `${'a'.repeat(60)}.opus`],
    ['Réunion — équipe', 'wav', 'Réunion_équipe.wav'],
    ['Cafe\u0301 notes', 'md', 'Café_notes.md'],
    [`${'b'.repeat(59)} trailing`, 'md', `${'b'.repeat(59)}.md`],
  ])('exports %s as %s', (title, extension, name) => {
    expect(exportFileName(title, extension)).toBe(name);
  });

  it('drops the bold TL;DR line and everything before it from the summary body', () => {
    const md = '# Summary\n**TL;DR.** We ship in May.\n\n## Decisions\n- Ship';
    expect(summaryBody(md)).toBe('## Decisions\n- Ship');
    expect(summaryBody('**tl;dr** short\nrest')).toBe('rest');
    expect(summaryBody('## Only\n- body')).toBe('## Only\n- body');
  });

  it('puts the prompt header in front of copied text only without a configured provider', () => {
    expect(copiedText('transcript', 'Me: hi', true)).toBe('Me: hi');
    expect(copiedText('transcript', 'Me: hi', false)).toBe(`${TRANSCRIPT_PROMPT_HEADER}\n\nMe: hi`);
    expect(TRANSCRIPT_PROMPT_HEADER.endsWith('## Transcript')).toBe(true);
  });

  it.each([
    ['0', null],
    ['-2', null],
    ['abc', null],
    ['3', 3],
    ['12 people', 12],
    ['', null],
  ])('reads the speakers text %s as %s', (text, value) => {
    expect(expectedSpeakers(text)).toBe(value);
  });

  it('shows an import under its title, else its file name without the extension, else a fixed title', () => {
    expect(importDisplayTitle('  Standup ', '/x/memo.m4a')).toBe('Standup');
    expect(importDisplayTitle('', '/x/memo.m4a')).toBe('memo');
    expect(importDisplayTitle('', 'C:\\rec\\call.wav')).toBe('call');
    expect(importDisplayTitle('', '/x/dir/')).toBe('Imported meeting');
    expect(fileNameOf('/a/b.mp3')).toBe('b.mp3');
  });
});
