import { useEffect, useRef, useState, type KeyboardEvent, type RefObject } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { errorText } from '../bridge/errorText';
import { MarkdownView } from '../markdown/MarkdownView';
import { chatTranscriptTail, liveTranscriptState } from '../record/liveTranscript';

export interface ChatMessage {
  role: 'user' | 'assistant';
  content: string;
}

export interface ChatThread {
  messages: ChatMessage[];
  transcript_cursor_ms: number;
}

export interface MeetingChatProps {
  sessionId: string;
  live: boolean;
  onHasMessages?: (has: boolean) => void;
  inputRef?: RefObject<HTMLInputElement | null>;
  /** Why no question can be asked in the meeting's state now; none when it can. */
  sendRefusal?: string | null;
}

function threadOf(value: unknown): ChatThread {
  const record = (value ?? {}) as Partial<ChatThread>;
  return {
    messages: Array.isArray(record.messages) ? record.messages : [],
    transcript_cursor_ms: typeof record.transcript_cursor_ms === 'number' ? record.transcript_cursor_ms : 0,
  };
}

/**
 * What the model has not seen yet: during a recording the final live lines after the cursor;
 * after the meeting the stored transcript is the back end's own, so nothing travels with the
 * question and the cursor stays where it was.
 */
export function transcriptTail(live: boolean, sessionId: string, cursorMs: number): { text: string; endMs: number } {
  if (!live) return { text: '', endMs: cursorMs };
  const state = liveTranscriptState();
  if (state.sessionId !== sessionId) return { text: '', endMs: cursorMs };
  return chatTranscriptTail(state.finals, cursorMs);
}

/** A conversation about one meeting; answers stream in and render as Markdown. */
export function MeetingChat({ sessionId, live, onHasMessages, inputRef, sendRefusal = null }: MeetingChatProps) {
  const [messages, setMessages] = useState<ChatMessage[]>([]);
  const [cursor, setCursor] = useState(0);
  const [text, setText] = useState('');
  const [busy, setBusy] = useState(false);
  const [streaming, setStreaming] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const endRef = useRef<HTMLDivElement | null>(null);
  const shown = useRef(sessionId);
  shown.current = sessionId;
  const report = useRef(onHasMessages);
  report.current = onHasMessages;

  useEffect(() => {
    setMessages([]);
    setCursor(0);
    setError(null);
    BackendApi.liveChatLoad(sessionId).then(
      (answer) => {
        if (shown.current !== sessionId) return;
        const thread = threadOf(answer);
        setMessages(thread.messages);
        setCursor(thread.transcript_cursor_ms);
        report.current?.(thread.messages.length > 0);
      },
      () => {},
    );
  }, [sessionId]);

  useEffect(() => {
    endRef.current?.scrollIntoView?.({ behavior: 'smooth', block: 'end' });
  }, [messages, busy]);

  const send = async () => {
    const question = text.trim();
    if (question === '' || busy || sendRefusal) return;
    const before = messages;
    setError(null);
    setBusy(true);
    setStreaming(false);
    setMessages([...before, { role: 'user', content: question }]);
    setText('');
    const tail = transcriptTail(live, sessionId, cursor);
    let started = false;
    try {
      const answer = (await BackendApi.liveChatSendStream(
        { session_id: sessionId, user_text: question, transcript_tail: tail.text, tail_end_ms: tail.endMs },
        (fragment) => {
          if (shown.current !== sessionId) return;
          if (!started) {
            started = true;
            setStreaming(true);
            setMessages((list) => [...list, { role: 'assistant', content: fragment }]);
            return;
          }
          setMessages((list) => {
            const last = list[list.length - 1];
            return [...list.slice(0, -1), { ...last, content: last.content + fragment }];
          });
        },
      )) as { chat?: unknown } | null;
      if (shown.current !== sessionId) return;
      const thread = threadOf(answer?.chat);
      setMessages(thread.messages);
      setCursor(thread.transcript_cursor_ms);
      report.current?.(thread.messages.length > 0);
    } catch (failure) {
      if (shown.current !== sessionId) return;
      // Nothing typed is lost: the thread shows what it showed before and the question returns.
      setMessages(before);
      setText(question);
      setError(errorText(failure));
    } finally {
      setBusy(false);
      setStreaming(false);
    }
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter' && !event.shiftKey) {
      event.preventDefault();
      void send();
    }
  };

  return (
    <div className="meeting-chat">
      <div className="chat-list" style={{ display: 'flex', flexDirection: 'column', gap: 8, maxHeight: 320, overflowY: 'auto' }}>
        {messages.map((message, index) =>
          message.role === 'user' ? (
            <div key={index} className="chat-bubble chat-bubble--me">
              {message.content}
            </div>
          ) : (
            <div key={index} className="chat-bubble">
              <MarkdownView text={message.content} />
            </div>
          ),
        )}
        {busy && !streaming ? <p className="meta">Thinking…</p> : null}
        <div ref={endRef} />
      </div>
      {error !== null ? <p className="meta meta--danger" style={{ fontSize: 12 }}>{error}</p> : null}
      <div className="chat-input" style={{ display: 'flex', gap: 8 }}>
        <input
          ref={inputRef}
          className="field__control"
          aria-label="Ask about this meeting"
          style={{ flex: 1 }}
          value={text}
          disabled={busy || sendRefusal !== null}
          title={sendRefusal ?? undefined}
          onChange={(event) => setText(event.target.value)}
          onKeyDown={onKeyDown}
        />
        <button
          type="button"
          className="btn btn--primary"
          disabled={busy || text.trim() === '' || sendRefusal !== null}
          title={sendRefusal ?? undefined}
          onClick={() => void send()}
        >
          Send
        </button>
      </div>
      {sendRefusal !== null ? <p className="meta chat-refusal">{sendRefusal}</p> : null}
      <p className="meta chat-footnote">
        This chat only sees <strong>this</strong> meeting. Looking across past meetings? Use <strong>Search</strong>.
      </p>
    </div>
  );
}
