import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { parseMarkdown } from '../src/markdown/MarkdownView';
import { flush } from './fakeTransport';
import { freshPage } from './pageState';

describe('markdown of model answers', () => {
  it.each([
    ['four number signs are text', '#### Not a heading', [{ kind: 'p', text: '#### Not a heading' }]],
    ['a hyphen glued to a word is text', '-word here', [{ kind: 'p', text: '-word here' }]],
    ['a numbered line is text', '1. first', [{ kind: 'p', text: '1. first' }]],
    ['two bullet runs apart are two lists', '- a\n\n- b', [{ kind: 'ul', items: ['a'] }, { kind: 'ul', items: ['b'] }]],
  ])('%s', (_name, source, blocks) => {
    expect(parseMarkdown(source)).toEqual(blocks);
  });
});

async function chat(answers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const page = await freshPage();
  page.fake.autoAnswer = (cmd, args) => {
    if (answers[cmd]) return answers[cmd](args);
    if (cmd === 'live_chat_load') return { messages: [{ role: 'user', content: 'earlier' }, { role: 'assistant', content: 'reply' }], transcript_cursor_ms: 4200 };
    return null;
  };
  const { MeetingChat } = await import('../src/chat/MeetingChat');
  return { ...page, MeetingChat };
}

const field = () => screen.getByLabelText('Ask about this meeting') as HTMLInputElement;

describe('meeting chat', () => {
  it('renders bold and italic, shows markup of the model as text', async () => {
    const { MeetingChat } = await chat({
      live_chat_load: () => ({ messages: [{ role: 'assistant', content: '**bold** and _it_ and **open <img src=x onerror=alert(1)>' }], transcript_cursor_ms: 0 }),
    });
    render(<MeetingChat sessionId="s1" live={false} />);
    await act(flush);
    const bubble = document.querySelector('.chat-bubble') as HTMLElement;
    expect(bubble.querySelector('strong')?.textContent).toBe('bold');
    expect(bubble.querySelector('em')?.textContent).toBe('it');
    expect(bubble.querySelector('img')).toBeNull();
    expect(bubble.textContent).toContain('**open <img src=x onerror=alert(1)>');
  });

  it('does not send on Shift+Enter, and sends on Enter with an empty tail and the stored cursor outside a recording', async () => {
    const { fake, MeetingChat } = await chat({
      live_chat_send_stream: () => ({ chat: { messages: [{ role: 'user', content: 'q' }, { role: 'assistant', content: 'a' }], transcript_cursor_ms: 4200 } }),
    });
    render(<MeetingChat sessionId="s1" live={false} />);
    await act(flush);
    fireEvent.change(field(), { target: { value: 'what next?' } });
    fireEvent.keyDown(field(), { key: 'Enter', shiftKey: true });
    expect(fake.callsOf('live_chat_send_stream')).toHaveLength(0);
    await act(async () => {
      fireEvent.keyDown(field(), { key: 'Enter' });
      await flush();
    });
    const sent = fake.callsOf('live_chat_send_stream')[0].args.req;
    expect(sent).toEqual({ session_id: 's1', user_text: 'what next?', transcript_tail: '', tail_end_ms: 4200 });
  });

  it('during a recording sends the live lines after the cursor', async () => {
    const { fake, MeetingChat } = await chat({ live_chat_send_stream: () => ({ chat: { messages: [], transcript_cursor_ms: 9000 } }) });
    const live = await import('../src/record/liveTranscript');
    live.resetLiveTranscript('s1');
    live.applySegment({ track: 'mic', kind: { type: 'final', text: 'old line', start_ms: 1000, end_ms: 3000 } });
    live.applySegment({ track: 'system', kind: { type: 'final', text: 'new line', start_ms: 5000, end_ms: 9000 } });
    render(<MeetingChat sessionId="s1" live />);
    await act(flush);
    fireEvent.change(field(), { target: { value: 'summary?' } });
    await act(async () => {
      fireEvent.click(screen.getByText('Send'));
      await flush();
    });
    const sent = fake.callsOf('live_chat_send_stream')[0].args.req as Record<string, unknown>;
    expect(sent.tail_end_ms).toBe(9000);
    expect(sent.transcript_tail).toContain('new line');
    expect(sent.transcript_tail).not.toContain('old line');
  });

  it('a send cut after three fragments leaves the thread as before and the question in the field', async () => {
    const { fake, MeetingChat } = await chat();
    fake.autoAnswer = null;
    render(<MeetingChat sessionId="s1" live={false} />);
    await act(async () => {
      fake.answer('live_chat_load', { messages: [{ role: 'user', content: 'earlier' }], transcript_cursor_ms: 0 });
      await flush();
    });
    fireEvent.change(field(), { target: { value: 'and then?' } });
    await act(async () => {
      fireEvent.click(screen.getByText('Send'));
      await flush();
    });
    expect(screen.getByText('Thinking…')).toBeTruthy();
    const channel = (fake.callsOf('live_chat_send_stream')[0].args.onToken as { deliver: (i: number, m: string) => void });
    await act(async () => {
      channel.deliver(0, 'one ');
      channel.deliver(1, 'two ');
      channel.deliver(2, 'three');
      await flush();
    });
    expect(document.querySelectorAll('.chat-bubble').length).toBe(3);
    expect(screen.queryByText('Thinking…')).toBeNull();
    await act(async () => {
      fake.fail('live_chat_send_stream', { kind: 'Provider', code: 'TAVIK-E020', message: 'stream cut', friendly: 'The AI provider stopped answering' });
      await flush();
    });
    expect([...document.querySelectorAll('.chat-bubble')].map((b) => b.textContent)).toEqual(['earlier']);
    expect(field().value).toBe('and then?');
    expect(screen.getByText('The AI provider stopped answering (TAVIK-E020)')).toBeTruthy();
  });

  it('drops a thread that arrives after another session is shown', async () => {
    const { fake, MeetingChat } = await chat();
    fake.autoAnswer = null;
    const view = render(<MeetingChat sessionId="s1" live={false} />);
    view.rerender(<MeetingChat sessionId="s2" live={false} />);
    await act(async () => {
      fake.answer('live_chat_load', { messages: [{ role: 'user', content: 'from s1' }], transcript_cursor_ms: 0 });
      fake.answer('live_chat_load', { messages: [{ role: 'user', content: 'from s2' }], transcript_cursor_ms: 0 });
      await flush();
    });
    expect([...document.querySelectorAll('.chat-bubble')].map((b) => b.textContent)).toEqual(['from s2']);
  });
});
