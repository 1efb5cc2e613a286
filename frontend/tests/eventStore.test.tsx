import { act, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { flush } from './fakeTransport';
import { freshPage, setPageVisible } from './pageState';

async function storeModule() {
  const page = await freshPage();
  const { createEventStore } = await import('../src/state/eventStore');
  const { BackendApi } = await import('../src/bridge/backendApi');
  const store = createEventStore<string | null>('settings:changed', () => BackendApi.readSettings(), null);
  return { ...page, store };
}

describe('createEventStore', () => {
  it('keeps an event that arrives while the first fetch is still running', async () => {
    const { fake, store } = await storeModule();
    const seen: (string | null)[] = [];
    store.subscribe(() => seen.push(store.get()));
    await flush();
    expect(fake.callsOf('read_settings')).toHaveLength(1);
    fake.emit('settings:changed', 'from event');
    fake.answer('read_settings', 'older fetch');
    await flush();
    expect(store.get()).toBe('from event');
    expect(seen).toEqual(['from event']);
  });

  it('applies a fetch that nothing overtook', async () => {
    const { fake, store } = await storeModule();
    store.subscribe(() => {});
    fake.answer('read_settings', 'fetched');
    await flush();
    expect(store.get()).toBe('fetched');
  });

  it('drops an earlier fetch that a later refresh overtook', async () => {
    const { fake, store } = await storeModule();
    store.subscribe(() => {});
    const later = store.refresh();
    fake.answer('read_settings', 'first');
    fake.answer('read_settings', 'second');
    await later;
    expect(store.get()).toBe('second');
    expect(fake.callsOf('read_settings')).toHaveLength(2);
  });

  it('subscribes to its event and fetches only once however many subscribers it has', async () => {
    const { fake, store } = await storeModule();
    store.subscribe(() => {});
    store.subscribe(() => {});
    await flush();
    expect(fake.callsOf('read_settings')).toHaveLength(1);
    expect(fake.listenerCount('settings:changed')).toBe(1);
  });

  it('does not start on a plain read', async () => {
    const { fake, store } = await storeModule();
    expect(store.get()).toBeNull();
    expect(fake.calls).toHaveLength(0);
  });

  it('reports a failed refresh to its caller and keeps the value', async () => {
    const { fake, store } = await storeModule();
    store.set('kept');
    const refresh = store.refresh();
    fake.fail('read_settings', { message: 'nope' });
    await expect(refresh).rejects.toEqual({ message: 'nope' });
    expect(store.get()).toBe('kept');
  });

  it('fetches again each time the page is shown once started', async () => {
    const { fake, store } = await storeModule();
    setPageVisible(false);
    setPageVisible(true);
    expect(fake.callsOf('read_settings')).toHaveLength(0);
    store.subscribe(() => {});
    setPageVisible(false);
    setPageVisible(true);
    setPageVisible(false);
    setPageVisible(true);
    expect(fake.callsOf('read_settings')).toHaveLength(3);
  });

  it('re-renders a component with each new value', async () => {
    const { fake, store } = await storeModule();
    function Show() {
      return <span data-testid="value">{store.use() ?? 'none'}</span>;
    }
    render(<Show />);
    expect(screen.getByTestId('value').textContent).toBe('none');
    await act(async () => {
      fake.answer('read_settings', 'loaded');
      await flush();
    });
    expect(screen.getByTestId('value').textContent).toBe('loaded');
    act(() => fake.emit('settings:changed', 'pushed'));
    expect(screen.getByTestId('value').textContent).toBe('pushed');
  });
});

describe('recording snapshot store', () => {
  const base = {
    state: 'recording',
    session_id: 's1',
    started_at_unix_seconds: 100,
    recorded_ms: 5000,
    clock_running_since_unix_ms: 1000,
    live_mode_label: 'Live',
  };

  it('does not notify for a snapshot that differs only in fields the page does not read', async () => {
    const { fake } = await freshPage();
    const { recordingSnapshotStore, sameSnapshot } = await import('../src/state/stores');
    let notified = 0;
    recordingSnapshotStore.subscribe(() => (notified += 1));
    fake.emit('recording:snapshot', base);
    fake.emit('recording:snapshot', { ...base, mic_level: 0.4 });
    expect(notified).toBe(1);
    fake.emit('recording:snapshot', { ...base, recorded_ms: 6000 });
    expect(notified).toBe(2);
    expect(sameSnapshot(null, base)).toBe(false);
    expect(sameSnapshot(null, null)).toBe(true);
  });

  it('hides a finished session until a snapshot for another session arrives', async () => {
    const { fake } = await freshPage();
    const { recordingSnapshotStore, filteredSnapshot, markSnapshotFinished, subscribeFilteredSnapshot } = await import(
      '../src/state/stores'
    );
    let notified = 0;
    subscribeFilteredSnapshot(() => (notified += 1));
    fake.emit('recording:snapshot', base);
    markSnapshotFinished('other');
    expect(filteredSnapshot()).toEqual(base);
    markSnapshotFinished('s1');
    expect(filteredSnapshot()).toBeNull();
    expect(notified).toBeGreaterThanOrEqual(2);
    fake.emit('recording:snapshot', { ...base, state: 'idle' });
    expect(filteredSnapshot()).toBeNull();
    const next = { ...base, session_id: 's2' };
    fake.emit('recording:snapshot', next);
    expect(filteredSnapshot()).toEqual(next);
    fake.emit('recording:snapshot', base);
    expect(recordingSnapshotStore.get()).toEqual(base);
    expect(filteredSnapshot()).toEqual(base);
  });

  it.each([
    ['stopped clock', { recorded_ms: 5999, clock_running_since_unix_ms: null }, 10_000, 5],
    ['running clock', { recorded_ms: 5000, clock_running_since_unix_ms: 8000 }, 10_500, 7],
    ['clock start in the future', { recorded_ms: 5000, clock_running_since_unix_ms: 20_000 }, 10_000, 5],
  ])('elapsedSeconds with a %s', async (_name, fields, now, expected) => {
    await freshPage();
    const { elapsedSeconds } = await import('../src/state/stores');
    expect(elapsedSeconds({ ...base, ...fields }, now)).toBe(expected);
    expect(elapsedSeconds(null, now)).toBe(0);
  });
});

describe('optimistic settings patches', () => {
  it('shows the patch at once and keeps it when the back end accepts', async () => {
    const { fake } = await freshPage();
    const { machineSettingsStore, patchMachineSettings } = await import('../src/state/stores');
    machineSettingsStore.set({ settings: { nerd_mode: false, ui_zoom: 1 }, machine: 'm1' });
    const patch = patchMachineSettings({ nerd_mode: true });
    expect(machineSettingsStore.get()).toEqual({ settings: { nerd_mode: true, ui_zoom: 1 }, machine: 'm1' });
    expect(fake.callsOf('update_machine_settings')[0].args).toEqual({ patch: { nerd_mode: true } });
    fake.answer('update_machine_settings', null);
    await patch;
    expect(fake.callsOf('machine_settings')).toHaveLength(0);
  });

  it('a refused patch leaves the value fetched afterwards, then rejects with the error', async () => {
    const { fake } = await freshPage();
    const { settingsStore, patchSettings } = await import('../src/state/stores');
    settingsStore.set({ theme: 'light' });
    const patch = patchSettings({ theme: 'dark' });
    expect(settingsStore.get()).toEqual({ theme: 'dark' });
    const error = { kind: 'Io', code: 'TAVIK-E003', message: 'disk', friendly: 'Could not save.' };
    fake.fail('update_settings', error);
    await flush();
    fake.answer('read_settings', { theme: 'sepia' });
    await expect(patch).rejects.toBe(error);
    expect(settingsStore.get()).toEqual({ theme: 'sepia' });
  });
});

describe('library changes and tags', () => {
  it('fans every change out to every listener and sends an updated change when the page is shown', async () => {
    const { fake } = await freshPage();
    const { onLibraryChanged } = await import('../src/state/library');
    const a: unknown[] = [];
    const b: unknown[] = [];
    onLibraryChanged((c) => a.push(c));
    const stopB = onLibraryChanged((c) => b.push(c));
    await flush();
    expect(fake.listenerCount('library:changed')).toBe(1);
    fake.emit('library:changed', { kind: 'added', session_id: 's1' });
    stopB();
    setPageVisible(false);
    setPageVisible(true);
    expect(a).toEqual([
      { kind: 'added', session_id: 's1' },
      { kind: 'updated', session_id: '' },
    ]);
    expect(b).toEqual([{ kind: 'added', session_id: 's1' }]);
  });

  it('refreshes the tag list on every library change and keeps it when a fetch fails', async () => {
    const { fake } = await freshPage();
    const { useTags } = await import('../src/state/library');
    const tag = { id: 't1', name: 'Ops', color_hex: '#F2A900', use_count: 1, prompt_md: '', vocab_md: '' };
    function Names() {
      return <span data-testid="tags">{useTags().map((t) => t.name).join(',')}</span>;
    }
    render(<Names />);
    await act(async () => {
      fake.answer('list_tags', [tag]);
      await flush();
    });
    expect(screen.getByTestId('tags').textContent).toBe('Ops');
    await act(async () => {
      fake.emit('library:changed', { kind: 'updated', session_id: 's1' });
      fake.fail('list_tags', 'offline');
      await flush();
    });
    expect(screen.getByTestId('tags').textContent).toBe('Ops');
    await act(async () => {
      fake.emit('library:changed', { kind: 'updated', session_id: 's1' });
      fake.answer('list_tags', [tag, { ...tag, id: 't2', name: 'Sales' }]);
      await flush();
    });
    expect(screen.getByTestId('tags').textContent).toBe('Ops,Sales');
  });
});

describe('useBackendEvent', () => {
  it('calls the latest handler and leaves no subscription behind after unmount', async () => {
    const { fake } = await freshPage();
    const { useBackendEvent } = await import('../src/bridge/events');
    const seen: string[] = [];
    function Listener({ tag }: { tag: string }) {
      useBackendEvent<string>('workflow:run', (p) => seen.push(`${tag}:${p}`));
      return null;
    }
    const view = render(<Listener tag="first" />);
    await act(flush);
    view.rerender(<Listener tag="second" />);
    fake.emit('workflow:run', 'x');
    expect(seen).toEqual(['second:x']);
    view.unmount();
    await flush();
    expect(fake.listenerCount('workflow:run')).toBe(0);
  });

  it('ends a subscription that is confirmed only after unmount', async () => {
    const { fake } = await freshPage();
    let confirm: (() => void) | null = null;
    const listen = fake.listen.bind(fake);
    fake.listen = (name, handler) =>
      new Promise((resolve) => {
        confirm = () => void listen(name, handler).then(resolve);
      });
    const { useBackendEvent } = await import('../src/bridge/events');
    function Listener() {
      useBackendEvent('library:changed', () => {});
      return null;
    }
    const view = render(<Listener />);
    view.unmount();
    (confirm as unknown as () => void)();
    await flush();
    expect(fake.listenerCount('library:changed')).toBe(0);
  });
});
