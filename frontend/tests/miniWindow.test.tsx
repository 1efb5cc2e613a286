import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { flush } from './fakeTransport';
import { freshPage } from './pageState';

describe('mini window', () => {
  it('leads back to the main window by its button and by Escape while it has no view of its own', async () => {
    const { fake } = await freshPage();
    fake.label = 'mini';
    fake.autoAnswer = () => null;
    const { PageRoot } = await import('../src/root/PageRoot');
    render(<PageRoot label="mini" />);
    expect(screen.getByText('The mini window is not available in this version of Tavik yet.')).toBeTruthy();
    fireEvent.click(screen.getByText('Back to Tavik'));
    await act(flush);
    expect(fake.callsOf('show_main_window')).toHaveLength(1);
    fireEvent.keyDown(window, { key: 'Escape' });
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 5));
    });
    expect(fake.callsOf('show_main_window')).toHaveLength(2);
  });

  it('leaves Escape to a dialog of the mini window that takes it', async () => {
    const { fake } = await freshPage();
    fake.autoAnswer = () => null;
    const { PageRoot } = await import('../src/root/PageRoot');
    const { askConfirm } = await import('../src/confirm/confirmService');
    render(<PageRoot label="mini" />);
    let answer: boolean | null = null;
    act(() => {
      void askConfirm({ title: 'Stop recording?', confirmLabel: 'Stop', danger: true }).then((yes) => {
        answer = yes;
      });
    });
    await screen.findByText('Stop recording?');
    fireEvent.keyDown(window, { key: 'Escape' });
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 5));
    });
    expect(answer).toBe(false);
    expect(fake.callsOf('show_main_window')).toHaveLength(0);
  });

  it('offers Mini in the rail only once the mini window has a view, so the main window is never hidden for a blank one', async () => {
    const { hasWindowView } = await import('../src/root/windowViews');
    expect(hasWindowView('mini')).toBe(false);
    const { Rail } = await import('../src/root/Rail');
    let asked = 0;
    render(
      <Rail
        order={[]}
        routeName="library"
        recordingState={null}
        nerd={false}
        hasCalendar={false}
        onItem={() => {}}
        onSettings={() => {}}
        onMini={() => {
          asked += 1;
        }}
        miniAvailable={hasWindowView('mini')}
        onReorder={() => {}}
      />,
    );
    const mini = screen.getByText('Mini').closest('button') as HTMLButtonElement;
    expect(mini.disabled).toBe(true);
    expect(mini.title).toBe('The mini window is not available in this version of Tavik yet');
    fireEvent.click(mini);
    expect(asked).toBe(0);
  });
});
