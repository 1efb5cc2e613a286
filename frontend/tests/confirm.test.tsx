import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ConfirmDialog } from '../src/confirm/ConfirmDialog';
import { askChoice, askConfirm, ConfirmHost, resetConfirmForTest, showNotice } from '../src/confirm/confirmService';
import { flush } from './fakeTransport';
import { freshPage } from './pageState';

afterEach(() => {
  act(() => resetConfirmForTest());
});

const escape = () => fireEvent.keyDown(window, { key: 'Escape' });

describe('ConfirmDialog', () => {
  it('enables confirm only when the typed word matches exactly', () => {
    const onConfirm = vi.fn();
    render(<ConfirmDialog title="Delete everything?" typedConfirm="DELETE" confirmLabel="Delete" danger onCancel={() => {}} onConfirm={onConfirm} />);
    const button = screen.getByText('Delete') as HTMLButtonElement;
    const field = screen.getByPlaceholderText('DELETE');
    expect(document.activeElement).toBe(field);
    expect(button.className).toBe('btn btn--danger-solid');
    fireEvent.change(field, { target: { value: 'delete' } });
    expect(button.disabled).toBe(true);
    fireEvent.change(field, { target: { value: 'DELETE ' } });
    expect(button.disabled).toBe(true);
    fireEvent.change(field, { target: { value: 'DELETE' } });
    expect(button.disabled).toBe(false);
    fireEvent.click(button);
    expect(onConfirm).toHaveBeenCalledTimes(1);
  });

  it('focuses the confirm button when no word is asked for and hides an empty cancel label', () => {
    render(<ConfirmDialog title="Go?" confirmLabel="Go" cancelLabel="" onCancel={() => {}} onConfirm={() => {}} />);
    expect(document.activeElement).toBe(screen.getByText('Go'));
    expect(screen.queryByText('Cancel')).toBeNull();
    expect(screen.getAllByRole('button')).toHaveLength(1);
  });

  it('lets Escape close only the dialog on top', () => {
    const lower = vi.fn();
    const upper = vi.fn();
    render(
      <>
        <ConfirmDialog title="Lower" onCancel={lower} onConfirm={() => {}} />
        <ConfirmDialog title="Upper" elevated onCancel={upper} onConfirm={() => {}} />
      </>,
    );
    escape();
    expect(upper).toHaveBeenCalledTimes(1);
    expect(lower).not.toHaveBeenCalled();
    expect(document.querySelectorAll('.modal-backdrop--elevated')).toHaveLength(1);
  });

  it('stays busy while the action runs and ignores Escape and the backdrop', async () => {
    let finish: () => void = () => {};
    const onCancel = vi.fn();
    render(
      <ConfirmDialog
        title="Reset?"
        confirmLabel="Reset"
        alternateLabel="Later"
        onCancel={onCancel}
        onConfirm={() => new Promise<void>((resolve) => (finish = resolve))}
      />,
    );
    fireEvent.click(screen.getByText('Reset'));
    expect(screen.getByText('Working…')).toBeTruthy();
    expect((screen.getByText('Later') as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByText('Cancel') as HTMLButtonElement).disabled).toBe(true);
    escape();
    fireEvent.click(document.querySelector('.modal-backdrop') as Element);
    expect(onCancel).not.toHaveBeenCalled();
    await act(async () => {
      finish();
      await flush();
    });
    expect(screen.getByText('Working…')).toBeTruthy();
  });

  it('shows the failure in place and lets the user try again', async () => {
    const onConfirm = vi.fn().mockRejectedValueOnce({ message: 'The disk is full.' }).mockResolvedValueOnce(undefined);
    render(<ConfirmDialog title="Save?" confirmLabel="Save" onCancel={() => {}} onConfirm={onConfirm} />);
    await act(async () => {
      fireEvent.click(screen.getByText('Save'));
      await flush();
    });
    expect(screen.getByText('The disk is full.').className).toBe('meta meta--danger');
    await act(async () => {
      fireEvent.click(screen.getByText('Save'));
      await flush();
    });
    expect(onConfirm).toHaveBeenCalledTimes(2);
    expect(screen.queryByText('The disk is full.')).toBeNull();
  });

  it('keeps clicks inside the box and cancels on a backdrop click', () => {
    const onCancel = vi.fn();
    render(<ConfirmDialog title="Go?" body="Body text" onCancel={onCancel} onConfirm={() => {}} />);
    fireEvent.click(screen.getByText('Body text'));
    expect(onCancel).not.toHaveBeenCalled();
    fireEvent.click(document.querySelector('.modal-backdrop') as Element);
    expect(onCancel).toHaveBeenCalledTimes(1);
  });
});

describe('page-wide confirmation service', () => {
  it.each([
    ['Yes', 'confirm'],
    ['Maybe', 'alternate'],
    ['No', 'cancel'],
  ])('resolves once, with the button pressed (%s)', async (label, expected) => {
    render(<ConfirmHost />);
    let answers = 0;
    let choice: string | null = null;
    act(() => {
      void askChoice({ title: 'Proceed?', confirmLabel: 'Yes', alternateLabel: 'Maybe', cancelLabel: 'No' }).then((c) => {
        answers += 1;
        choice = c;
      });
    });
    fireEvent.click(screen.getByText(label));
    await act(flush);
    escape();
    act(() => resetConfirmForTest());
    await act(flush);
    expect(choice).toBe(expected);
    expect(answers).toBe(1);
    expect(document.querySelector('.modal')).toBeNull();
  });

  it('answers a displaced question with cancel', async () => {
    render(<ConfirmHost />);
    let first: string | null = null;
    let second: boolean | null = null;
    act(() => {
      void askChoice({ title: 'First?' }).then((c) => (first = c));
    });
    act(() => {
      void askConfirm({ title: 'Second?', confirmLabel: 'Sure' }).then((c) => (second = c));
    });
    await act(flush);
    expect(first).toBe('cancel');
    expect(screen.queryByText('First?')).toBeNull();
    fireEvent.click(screen.getByText('Sure'));
    await act(flush);
    expect(second).toBe(true);
  });

  it('draws a notice with one button and raises it above other dialogs', async () => {
    render(<ConfirmHost />);
    let closed = false;
    act(() => {
      void showNotice('Saved', 'Everything is saved.').then(() => (closed = true));
    });
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['OK']);
    expect(document.querySelector('.modal-backdrop--elevated')).not.toBeNull();
    fireEvent.click(screen.getByText('OK'));
    await act(flush);
    expect(closed).toBe(true);
  });

  it('treats Escape as cancel', async () => {
    render(<ConfirmHost />);
    let confirmed: boolean | null = null;
    act(() => {
      void askConfirm({ title: 'Leave?' }).then((c) => (confirmed = c));
    });
    escape();
    await act(flush);
    expect(confirmed).toBe(false);
  });
});

describe('close prompt', () => {
  async function mountClosePrompt() {
    const { fake } = await freshPage();
    fake.autoAnswer = () => null;
    const { ClosePrompt } = await import('../src/root/ClosePrompt');
    const service = await import('../src/confirm/confirmService');
    render(
      <>
        <service.ConfirmHost />
        <ClosePrompt />
      </>,
    );
    await act(flush);
    return { fake, service };
  }

  it('clears a stale question once it listens, then answers with the choice', async () => {
    const { fake } = await mountClosePrompt();
    expect(fake.callsOf('resolve_close_prompt').map((c) => c.args)).toEqual([{ choice: 'cancel' }]);
    act(() => fake.emit('tavik://close/ask', null));
    expect(screen.getByText('Minimize Tavik when you close the window?')).toBeTruthy();
    expect(
      screen.getByText('Tavik keeps running and recording in the taskbar or Dock. Change this in Settings → Display, with Nerd Mode on.'),
    ).toBeTruthy();
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['Minimize', 'Quit']);
    fireEvent.click(screen.getByText('Quit'));
    await act(flush);
    expect(fake.callsOf('resolve_close_prompt').map((c) => c.args.choice)).toEqual(['cancel', 'quit']);
  });

  it.each([
    ['Minimize', 'minimize'],
    ['Escape', 'cancel'],
  ])('sends %s as %s', async (how, choice) => {
    const { fake } = await mountClosePrompt();
    act(() => fake.emit('tavik://close/ask', null));
    if (how === 'Escape') escape();
    else fireEvent.click(screen.getByText(how));
    await act(flush);
    expect(fake.callsOf('resolve_close_prompt').map((c) => c.args.choice)).toEqual(['cancel', choice]);
  });

  it('answers cancel when another question takes its place', async () => {
    const { fake, service } = await mountClosePrompt();
    act(() => fake.emit('tavik://close/ask', null));
    act(() => {
      void service.askConfirm({ title: 'Something else?' });
    });
    await act(flush);
    expect(fake.callsOf('resolve_close_prompt').map((c) => c.args.choice)).toEqual(['cancel', 'cancel']);
  });
});
