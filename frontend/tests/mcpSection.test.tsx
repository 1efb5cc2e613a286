import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { Args } from '../src/bridge/transport';
import { readyProfile, serveProfile, type FakeProfile } from './fakeBackend';
import { flush } from './fakeTransport';
import { freshPage } from './pageState';

async function settle() {
  for (let i = 0; i < 4; i += 1) await act(flush);
}

const TOKEN = 'AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde';

function status(p: FakeProfile, unlocked = true, running = true) {
  const port = (p.machine.mcp_port as number | undefined) ?? 32479;
  const enabled = p.machine.mcp_enabled === true;
  const endpoint = `http://127.0.0.1:${port}/mcp`;
  const token = enabled && unlocked ? TOKEN : '';
  return {
    enabled,
    running: enabled && running,
    port,
    token,
    endpoint,
    claude_command: token ? `claude mcp add --transport http tavik ${endpoint} --header "Authorization: Bearer ${token}"` : '',
  };
}

interface Calls {
  names: string[];
  portsAsked: number[];
}

async function openMcp(options: { enabled?: boolean; unlocked?: boolean; busyPorts?: number[] } = {}) {
  const page = await freshPage();
  const profile = readyProfile();
  profile.machine.nerd_mode = true;
  profile.machine.mcp_port = 32479;
  profile.machine.mcp_enabled = options.enabled ?? false;
  const calls: Calls = { names: [], portsAsked: [] };
  const log = (name: string) => calls.names.push(name);
  serveProfile(page.fake, profile, {
    mcp_status: () => (log('mcp_status'), status(profile, options.unlocked ?? true)),
    mcp_apply: () => (log('mcp_apply'), status(profile, options.unlocked ?? true)),
    mcp_regenerate_token: () => (log('mcp_regenerate_token'), status(profile, options.unlocked ?? true)),
    mcp_port_available: (args: Args) => {
      log('mcp_port_available');
      calls.portsAsked.push(args.port as number);
      return !(options.busyPorts ?? []).includes(args.port as number);
    },
  });
  const { SettingsPage } = await import('../src/settings/SettingsPage');
  render(<SettingsPage initialSection="MCP" onLocked={() => {}} onLaunchWizard={() => {}} onCalendarsChanged={() => {}} />);
  await settle();
  return { profile, calls };
}

async function typePort(text: string) {
  const input = screen.getByRole('spinbutton', { name: 'MCP port' }) as HTMLInputElement;
  fireEvent.change(input, { target: { value: text } });
  fireEvent.blur(input);
  await settle();
  return input;
}

describe('the MCP settings section', () => {
  it.each(['80', '5000.5', '65536', ''])('refuses the port %s and restores the stored one', async (typed) => {
    const { profile, calls } = await openMcp();
    const input = await typePort(typed);
    expect(screen.getByText('Port must be a whole number from 1024 to 65535.')).toBeTruthy();
    expect(input.value).toBe('32479');
    expect(calls.portsAsked).toEqual([]);
    expect(profile.machine.mcp_port).toBe(32479);
  });

  it.each([1024, 65535])('stores the port %s once it is free, without an apply while disabled', async (port) => {
    const { profile, calls } = await openMcp();
    await typePort(String(port));
    expect(calls.portsAsked).toEqual([port]);
    expect(profile.machine.mcp_port).toBe(port);
    expect(calls.names).not.toContain('mcp_apply');
  });

  it('applies a new port when the server is enabled', async () => {
    const { profile, calls } = await openMcp({ enabled: true });
    await typePort('40000');
    expect(profile.machine.mcp_port).toBe(40000);
    expect(calls.names.slice(-2)).toEqual(['mcp_port_available', 'mcp_apply']);
    expect(screen.getByText('Running at http://127.0.0.1:40000/mcp')).toBeTruthy();
  });

  it('names a port in use and keeps the stored one', async () => {
    const { profile } = await openMcp({ busyPorts: [5000] });
    const input = await typePort('5000');
    expect(screen.getByText('Port 5000 is already in use — pick another.')).toBeTruthy();
    expect(input.value).toBe('32479');
    expect(profile.machine.mcp_port).toBe(32479);
  });

  it('makes no call when the stored port is left unchanged', async () => {
    const { calls } = await openMcp();
    const before = calls.names.length;
    await typePort('32479');
    expect(calls.names.length).toBe(before);
  });

  it('enables the server and shows its connect command', async () => {
    const { profile, calls } = await openMcp();
    fireEvent.click(screen.getByRole('switch', { name: 'Enable the local MCP server' }));
    await settle();
    expect(profile.machine.mcp_enabled).toBe(true);
    expect(calls.names).toContain('mcp_apply');
    expect(screen.getByText('Running at http://127.0.0.1:32479/mcp')).toBeTruthy();
    expect(document.querySelector('pre.command-block')?.textContent).toContain(`Bearer ${TOKEN}`);
    fireEvent.click(screen.getByRole('button', { name: 'Regenerate token' }));
    await settle();
    expect(calls.names).toContain('mcp_regenerate_token');
  });

  it('with the vault locked shows the running state and the unlock note, not the command', async () => {
    await openMcp({ enabled: true, unlocked: false });
    expect(screen.getByText('Running at http://127.0.0.1:32479/mcp')).toBeTruthy();
    expect(document.querySelector('pre.command-block')).toBeNull();
    expect(screen.getByText(/Unlock the vault to reveal the connect command/)).toBeTruthy();
    expect(document.body.textContent).not.toContain(TOKEN);
  });

  it('writes the write-access switch to this machine', async () => {
    const { profile } = await openMcp({ enabled: true });
    fireEvent.click(screen.getByRole('switch', { name: 'Allow importing meetings' }));
    await settle();
    expect(profile.machine.mcp_allow_write).toBe(true);
  });
});
