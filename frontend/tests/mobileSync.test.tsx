import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flush } from './fakeTransport';
import { freshPage } from './pageState';

const NOW = 1_800_000_000;

function device(extra: Record<string, unknown> = {}) {
  return {
    device_id: 'd1',
    name: 'Ada’s phone',
    phone_name: 'Pixel 9',
    out_of_date: null,
    platform: 'android',
    paired_at_unix: NOW - 86_400,
    last_hello_unix: null,
    ...extra,
  };
}

function status(extra: Record<string, unknown> = {}) {
  return { window: null, platform: 'linux', port: 47110, listening: true, host: '192.168.1.20', bluetooth: 'on', paired: [], refused: [], ...extra };
}

afterEach(() => {
  vi.useRealTimers();
});

describe('sync sentences', () => {
  it.each([
    {
      refused: [
        { device_id: 'd1', reason: 'sealed' },
        { device_id: 'd1', reason: 'sealed' },
      ],
      lines: ['2 recordings from Ada’s phone are sealed to a key this computer does not hold. Unpair the device and pair it again to sync them.'],
    },
    {
      refused: [{ device_id: 'gone', reason: 'unsupported' }],
      lines: ['One recording from a device is made with a newer Tavik than this one. Update Tavik on this computer to sync it.'],
    },
    {
      refused: [
        { device_id: 'd1', reason: 'undecodable' },
        { device_id: 'd1', reason: 'sealed' },
        { device_id: 'd1', reason: 'undecodable' },
      ],
      lines: [
        '2 recordings from Ada’s phone are missing playable audio. Delete them on the phone to clear them.',
        'One recording from Ada’s phone is sealed to a key this computer does not hold. Unpair the device and pair it again to sync it.',
      ],
    },
  ])('groups refused recordings by device and reason', async ({ refused, lines }) => {
    const { refusedLines } = await import('../src/settings/syncText');
    expect(refusedLines(refused, [device()])).toEqual(lines);
  });

  it.each([
    { extra: { bluetooth: 'on' }, line: 'Devices reach this computer at 192.168.1.20 on port 47110. Bluetooth is on, so a device syncs even when its app is closed.' },
    { extra: { host: '', bluetooth: 'off' }, line: 'Connect this computer to Wi-Fi or a network so devices can reach it. Bluetooth is off, so a device syncs when you open Tavik on it. Turn Bluetooth on to sync in the background.' },
    { extra: { listening: false, bluetooth: 'unsupported' }, line: 'This computer is not accepting device connections right now. A device syncs when you open Tavik on it: no Bluetooth adapter was found on this computer to wake it in the background.' },
    {
      extra: { bluetooth: 'denied' },
      line: 'Devices reach this computer at 192.168.1.20 on port 47110. Waking a device in the background needs the Bluetooth service, which is not running or does not allow Tavik to use it. Until then a device syncs when you open Tavik on it.',
    },
  ])('reach line for $extra', async ({ extra, line }) => {
    const { reachLine } = await import('../src/settings/syncText');
    expect(reachLine(status(extra) as never)).toBe(line);
    expect(line).not.toMatch(/Mac|System Settings|Privacy & Security/);
  });

  it.each([
    { extra: { out_of_date: 'desktop' }, side: 'desktop' },
    { extra: { out_of_date: 'phone', platform: 'android' }, side: 'Android device' },
    { extra: { out_of_date: 'phone', platform: 'ios' }, side: 'iOS device' },
  ])('an out-of-date $side', async ({ extra, side }) => {
    const { outOfDateText } = await import('../src/settings/syncText');
    expect(outOfDateText(device(extra) as never)).toBe(`Your ${side} is out of date. Please update it to complete the sync. Sync has NOT been done.`);
  });

  it.each([
    { turned: null, line: null },
    { turned: { connections: 0, addresses: 0 }, line: null },
    {
      turned: { connections: 1, addresses: 1 },
      line: 'One connection from one address on the network was turned away in the last minute, so a device may need a few tries to pair. If it cannot, pair it once the other devices stop, or on another network.',
    },
    {
      turned: { connections: 1948, addresses: 48 },
      line: '1,948 connections from 48 addresses on the network were turned away in the last minute, so a device may need a few tries to pair. If it cannot, pair it once the other devices stop, or on another network.',
    },
  ])('why a device may wait to pair, for $turned', async ({ turned, line }) => {
    const { turnedAwayText } = await import('../src/settings/syncText');
    expect(turnedAwayText(turned)).toBe(line);
  });

  it.each([
    {
      pair_again: 'nonces_lost',
      line: 'This computer lost its record of the requests this device sent, so it refuses the device until it pairs again. Unpair it, then pair it again to sync. Sync has NOT been done.',
    },
    {
      pair_again: 'nonces_full',
      line: 'This device sent more requests than this computer keeps a record of, so it refuses the device until it pairs again. Unpair it, then pair it again to sync. Sync has NOT been done.',
    },
    { pair_again: 'a later reason', line: 'This computer refuses the device until it pairs again. Unpair it, then pair it again to sync. Sync has NOT been done.' },
    { pair_again: null, line: null },
  ])('a device to pair again for $pair_again', async ({ pair_again, line }) => {
    const { pairAgainText } = await import('../src/settings/syncText');
    expect(pairAgainText(device({ pair_again }) as never)).toBe(line);
  });
});

describe('Mobile Sync section', () => {
  async function mount(first: Record<string, unknown>, machine: Record<string, unknown> = {}, overrides: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'setTimeout', 'clearTimeout', 'Date'] });
    vi.setSystemTime(NOW * 1000);
    const { fake } = await freshPage();
    let current = first;
    fake.autoAnswer = (cmd, args) => {
      if (overrides[cmd]) return overrides[cmd](args);
      if (cmd === 'sync_status') return current;
      if (cmd === 'machine_settings') return { settings: machine, machine: 'desk' };
      if (cmd === 'linux_firewall_hint') return null;
      if (cmd === 'sync_pairing_begin') return { qr_text: 'tavik-pair:KEY', key_text: 'ABCD-EFGH', expires_unix: NOW + 120 };
      return null;
    };
    const { MobileSyncSection } = await import('../src/settings/MobileSyncSection');
    const { ConfirmHost } = await import('../src/confirm/confirmService');
    const view = render(
      <>
        <MobileSyncSection />
        <ConfirmHost />
      </>,
    );
    await act(flush);
    return { fake, view, setStatus: (next: Record<string, unknown>) => (current = next) };
  }

  it('shows the key as text and as a QR image, and offers a new key within a second of its expiry', async () => {
    const { fake } = await mount(status({ window: { qr_text: 'tavik-pair:KEY', key_text: 'ABCD-EFGH', expires_unix: NOW + 2 } }));
    expect(screen.getByText('ABCD-EFGH')).toBeTruthy();
    const qr = screen.getByRole('img', { name: 'Pairing code' });
    expect(qr.getAttribute('data-qr-text')).toBe('tavik-pair:KEY');
    expect(qr.getAttribute('width')).toBe('270');
    await act(async () => {
      vi.advanceTimersByTime(2000);
      await flush();
    });
    expect(screen.queryByText('ABCD-EFGH')).toBeNull();
    expect(screen.getByText('This key expired. Show a new one?')).toBeTruthy();
    fireEvent.click(screen.getByText('Show a new key'));
    await act(flush);
    expect(fake.callsOf('sync_pairing_begin')).toHaveLength(1);
    expect(screen.getByText('ABCD-EFGH')).toBeTruthy();
  });

  it('says under the key why a device may wait, after the section\'s own lines, as soon as the status changes', async () => {
    const shown = { qr_text: 'tavik-pair:KEY', key_text: 'ABCD-EFGH', expires_unix: NOW + 60 };
    const { fake, setStatus } = await mount(status({ window: shown, turned_away: null }));
    expect(document.querySelector('.sync-turned-away')).toBeNull();
    setStatus(status({ window: shown, turned_away: { connections: 1948, addresses: 48 } }));
    await act(async () => {
      fake.emit('sync:changed', null);
      await flush();
    });
    const line = document.querySelector('.sync-turned-away') as HTMLElement;
    expect(line.textContent).toMatch(/^1,948 connections from 48 addresses on the network were turned away in the last minute/);
    const side = line.parentElement as HTMLElement;
    const texts = [...side.children].map((child) => child.textContent);
    expect(texts.indexOf('Anyone who can see this key while it is showing can pair a device.')).toBeLessThan(texts.indexOf(line.textContent));
    expect(texts.indexOf('ABCD-EFGH')).toBe(0);
  });

  it('leaving while the key shows cancels the pairing window; leaving after expiry sends nothing', async () => {
    const first = await mount(status({ window: { qr_text: 'q', key_text: 'K1', expires_unix: NOW + 60 } }));
    first.view.unmount();
    expect(first.fake.callsOf('sync_pairing_cancel')).toHaveLength(1);

    const second = await mount(status({ window: { qr_text: 'q', key_text: 'K2', expires_unix: NOW - 1 } }));
    expect(screen.getByText('This key expired. Show a new one?')).toBeTruthy();
    second.view.unmount();
    expect(second.fake.callsOf('sync_pairing_cancel')).toHaveLength(0);
  });

  it.each([
    { name: 'without Nerd Mode', machine: {}, paired: [device()], shown: false },
    { name: 'without paired devices', machine: { nerd_mode: true }, paired: [], shown: false },
    { name: 'in Nerd Mode with a device', machine: { nerd_mode: true }, paired: [device()], shown: true },
  ])('the reach line is shown only with Nerd Mode and a device: $name', async ({ machine, paired, shown }) => {
    await mount(status({ paired }), machine);
    await act(flush);
    expect(document.querySelector('.sync-reach') !== null).toBe(shown);
  });

  it('a device whose phone name equals its name shows one line; unpair asks first and stores the new status', async () => {
    const { fake } = await mount(status({ paired: [device({ phone_name: 'Ada’s phone' })] }), {}, { sync_unpair: () => status() });
    vi.useRealTimers();
    expect(screen.getAllByText('Ada’s phone')).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Actions for Ada’s phone' }));
    fireEvent.click(await screen.findByText('Unpair'));
    expect(await screen.findByText('Unpair Ada’s phone?')).toBeTruthy();
    const dialog = screen.getByRole('dialog');
    fireEvent.click([...dialog.querySelectorAll('button')].find((b) => b.textContent === 'Unpair') as HTMLButtonElement);
    await act(flush);
    expect(fake.callsOf('sync_unpair')[0].args).toEqual({ deviceId: 'd1' });
    expect(screen.getByText('No device is paired with this computer.')).toBeTruthy();
  });

  it('shows a device refused until it pairs again as soon as the back end says the status changed', async () => {
    const { fake, setStatus } = await mount(status({ paired: [device({ pair_again: null, last_hello_unix: NOW - 60 })] }));
    expect(screen.getByText(/^paired /)).toBeTruthy();
    setStatus(status({ paired: [device({ pair_again: 'nonces_lost', out_of_date: 'phone', last_hello_unix: NOW - 60 })] }));
    await act(async () => {
      fake.emit('sync:changed', null);
      await flush();
    });
    const line = screen.getByText(/^This computer lost its record of the requests this device sent/);
    expect(line.className).toBe('meta meta--danger');
    expect(screen.queryByText(/^paired /)).toBeNull();
    expect(screen.queryByText(/is out of date/)).toBeNull();
    expect(screen.getByRole('button', { name: 'Actions for Ada’s phone' })).toBeTruthy();
  });

  it('renames a device as typed and shows a refused rename inside the dialog', async () => {
    let fail = true;
    const { fake } = await mount(status({ paired: [device()] }), {}, {
      sync_rename_device: (args) => {
        if (fail) throw { message: 'name too long' };
        return status({ paired: [device({ name: String(args.name) })] });
      },
    });
    vi.useRealTimers();
    fireEvent.click(screen.getByRole('button', { name: 'Actions for Ada’s phone' }));
    fireEvent.click(await screen.findByText('Rename'));
    const input = screen.getByLabelText('Name on this computer') as HTMLInputElement;
    expect(input.maxLength).toBe(80);
    expect(screen.getByText('It paired as Pixel 9. Leave the name blank to use that.')).toBeTruthy();
    fireEvent.change(input, { target: { value: 'Work phone' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(await screen.findByText('name too long')).toBeTruthy();
    fail = false;
    fireEvent.click(screen.getByText('Save'));
    await waitFor(() => expect(screen.queryByText('Rename device')).toBeNull());
    expect(fake.callsOf('sync_rename_device').at(-1)?.args).toEqual({ deviceId: 'd1', name: 'Work phone' });
    expect(screen.getByText('Work phone')).toBeTruthy();
  });

  it('says which port another program holds when pairing cannot start, and shows the key once it can', async () => {
    let held = true;
    const refusal = "Port 47110 is in use by another program, so pairing can't start.";
    const { fake } = await mount(status({ listening: false }), {}, {
      sync_pairing_begin: () => {
        if (held) throw { kind: 'Config', code: 'TAVIK-E014', message: `config: ${refusal}`, friendly: refusal };
        return { qr_text: 'tavik-pair:KEY', key_text: 'ABCD-EFGH', expires_unix: NOW + 120 };
      },
    });
    fireEvent.click(screen.getByText('Pair a device'));
    await act(flush);
    expect(screen.getByText(`${refusal} (TAVIK-E014)`)).toBeTruthy();
    expect(screen.queryByRole('img', { name: 'Pairing code' })).toBeNull();
    held = false;
    fireEvent.click(screen.getByText('Pair a device'));
    await act(flush);
    expect(fake.callsOf('sync_pairing_begin')).toHaveLength(2);
    expect(screen.getByRole('img', { name: 'Pairing code' })).toBeTruthy();
    expect(screen.queryByText(`${refusal} (TAVIK-E014)`)).toBeNull();
  });

  it('shows a failed status fetch as text and the firewall command to copy', async () => {
    const { fake } = await mount(status(), {}, { linux_firewall_hint: () => ({ command: 'sudo ufw allow 47110/tcp' }) });
    expect(screen.getByText('Tavik requires ports 47110 and 5353 to sync with local devices. Run the following command:')).toBeTruthy();
    fireEvent.click(screen.getByText('Copy command'));
    await act(flush);
    expect(fake.callsOf('shell:clipboard_write_text')[0].args).toEqual({ text: 'sudo ufw allow 47110/tcp', label: null });
    expect(screen.getByText('Copied ✓')).toBeTruthy();
    await act(async () => {
      vi.advanceTimersByTime(1500);
      await flush();
    });
    expect(screen.getByText('Copy command')).toBeTruthy();
  });
});

describe('pairing QR', () => {
  it('encodes the text at level M with a quiet zone of four modules', async () => {
    const { qrModules } = await import('../src/settings/PairingQr');
    const { size, dark } = qrModules('tavik-pair:KEY');
    expect(size).toBe(21);
    // The finder pattern's corner modules are dark in every QR symbol.
    expect(dark(0, 0) && dark(0, size - 1) && dark(size - 1, 0)).toBe(true);
    const { PairingQr } = await import('../src/settings/PairingQr');
    render(<PairingQr text="tavik-pair:KEY" />);
    expect(document.querySelector('svg')?.getAttribute('viewBox')).toBe('-4 -4 29 29');
    expect(document.querySelector('svg')?.getAttribute('shape-rendering')).toBe('crispEdges');
  });

  it('keeps non-ASCII text whole by encoding it as UTF-8 bytes', async () => {
    const { qrModules } = await import('../src/settings/PairingQr');
    const ascii = qrModules('x'.repeat(12)).size;
    // Twelve two-byte characters need more room than twelve one-byte ones.
    expect(qrModules('é'.repeat(12)).size).toBeGreaterThan(ascii);
  });
});
