import { fireEvent, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { Args } from '../src/bridge/transport';
import { destinationMeta, type Destination } from '../src/settings/integrationRules';
import { current, nav, openSettings, settle } from './settingsHarness';

const HOOK = 'https://hooks.example.com/hooks/catch/123456/s3cr3t-path/';

function dest(over: Partial<Destination>): Destination {
  return {
    id: 'i1',
    name: 'Zapier',
    enabled: true,
    kind: 'webhook',
    webhook_url: HOOK,
    auth_kind: 'none',
    auth_header_name: null,
    payloads: { summary: true, notes: false, transcript: false },
    ...over,
  };
}

const nerd = (p: { machine: Record<string, unknown> }) => (p.machine.nerd_mode = true);

/** Serves a list of destinations that saves and deletes change, the way the back end keeps them. */
function served(start: Destination[], extra: Record<string, (args: Args) => unknown> = {}) {
  let list = start;
  return {
    list_integrations: () => list,
    upsert_integration: (args: Args) => {
      const req = (args as { req: { id: string | null; name: string } }).req;
      const saved = dest({ id: req.id ?? `new-${list.length}`, name: req.name });
      list = [...list.filter((d) => d.id !== saved.id), saved];
      return saved;
    },
    delete_integration: (args: Args) => {
      list = list.filter((d) => d.id !== (args as { id: string }).id);
      return null;
    },
    ...extra,
  };
}

describe('the meta line of a destination', () => {
  it.each([
    ['only notes', dest({ payloads: { summary: false, notes: true, transcript: false } }), 'sends: notes'],
    ['nothing', dest({ payloads: { summary: false, notes: false, transcript: false } }), 'sends: nothing'],
    ['all three in order', dest({ payloads: { transcript: true, notes: true, summary: true } }), 'sends: summary, notes, transcript'],
    ['header auth', dest({ auth_kind: 'header', auth_header_name: 'X-API-Key' }), 'auth: header X-API-Key ·'],
    ['bearer auth', dest({ auth_kind: 'bearer' }), 'auth: bearer ·'],
    ['a redacted address', dest({}), 'webhook · https://hooks.example.com/hooks/… ·'],
    ['an address that does not parse', dest({ webhook_url: 'not a url/secret' }), 'webhook · … ·'],
  ])('%s', (_label, destination, part) => {
    const line = destinationMeta(destination);
    expect(line).toContain(part);
    expect(line).not.toContain('s3cr3t');
    expect(line).not.toContain('secret');
  });
});

describe('Integrations', () => {
  it('says when there are no destinations and offers to add one', async () => {
    await openSettings('Integrations', served([]), nerd);
    expect(screen.getByText('No destinations yet.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '+ Add destination' }));
    await settle();
    expect(screen.getByText('New destination')).toBeTruthy();
    expect(screen.queryByText('No destinations yet.')).toBeNull();
    expect(screen.queryByLabelText(' keep current')).toBeNull();
  });

  it('lists a disabled destination with its address redacted; the full address only in the editor', async () => {
    await openSettings('Integrations', served([dest({ enabled: false })]), nerd);
    expect(screen.getByText('disabled')).toBeTruthy();
    expect(document.body.innerHTML).not.toContain('s3cr3t-path');
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    await settle();
    expect((screen.getByLabelText(/Webhook URL/) as HTMLInputElement).value).toBe(HOOK);
  });

  it('keeps the stored secret when an edit is saved with keep current', async () => {
    const { fake } = await openSettings('Integrations', served([dest({ auth_kind: 'bearer' })]), nerd);
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    await settle();
    expect(screen.getByText('Edit “Zapier”')).toBeTruthy();
    expect(screen.getByText(/Currently using a bearer token/)).toBeTruthy();
    expect(screen.queryByPlaceholderText('Bearer token')).toBeNull();
    fireEvent.change(screen.getByLabelText('Name'), { target: { value: 'Zapier notes' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await settle();
    expect(fake.callsOf('upsert_integration')[0].args).toEqual({
      req: {
        id: 'i1',
        name: 'Zapier notes',
        enabled: true,
        webhook_url: HOOK,
        auth: { type: 'keep' },
        payloads: { summary: true, notes: false, transcript: false },
      },
    });
    expect(screen.getByText('Zapier notes')).toBeTruthy();
    expect(fake.callsOf('list_integrations')).toHaveLength(2);
  });

  it('sends a new header destination as typed and leaves its value out of the page after the save', async () => {
    const { fake } = await openSettings('Integrations', served([]), nerd);
    fireEvent.click(screen.getByRole('button', { name: '+ Add destination' }));
    await settle();
    fireEvent.change(screen.getByLabelText('Name'), { target: { value: ' n8n ' } });
    fireEvent.change(screen.getByLabelText(/Webhook URL/), { target: { value: 'http://localhost:5678/webhook/x' } });
    fireEvent.click(screen.getByLabelText('custom header'));
    fireEvent.change(screen.getByLabelText('Header name'), { target: { value: 'X-API-Key' } });
    fireEvent.change(screen.getByLabelText('Header value'), { target: { value: 'hv-123456' } });
    fireEvent.click(screen.getByLabelText('transcript'));
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await settle();
    expect(fake.callsOf('upsert_integration')[0].args).toEqual({
      req: {
        id: null,
        name: ' n8n ',
        enabled: true,
        webhook_url: 'http://localhost:5678/webhook/x',
        auth: { type: 'header', name: 'X-API-Key', value: 'hv-123456' },
        payloads: { summary: true, notes: false, transcript: true },
      },
    });
    expect(document.body.innerHTML).not.toContain('hv-123456');
  });

  it.each([
    ['a blank name', '   ', HOOK],
    ['a blank address', 'Zapier', '  '],
  ])('keeps Save disabled with %s', async (_label, name, url) => {
    await openSettings('Integrations', served([]), nerd);
    fireEvent.click(screen.getByRole('button', { name: '+ Add destination' }));
    await settle();
    fireEvent.change(screen.getByLabelText('Name'), { target: { value: name } });
    fireEvent.change(screen.getByLabelText(/Webhook URL/), { target: { value: url } });
    expect((screen.getByRole('button', { name: 'Save' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('shows a refused save under the editor and keeps what was typed', async () => {
    await openSettings(
      'Integrations',
      served([], {
        upsert_integration: () => {
          throw { kind: 'Config', message: 'webhook_url must use https, or http to localhost' };
        },
      }),
      nerd,
    );
    fireEvent.click(screen.getByRole('button', { name: '+ Add destination' }));
    await settle();
    fireEvent.change(screen.getByLabelText('Name'), { target: { value: 'Plain' } });
    fireEvent.change(screen.getByLabelText(/Webhook URL/), { target: { value: 'http://example.com/hook' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await settle();
    expect(screen.getByText(/webhook_url must use https/)).toBeTruthy();
    expect((screen.getByLabelText('Name') as HTMLInputElement).value).toBe('Plain');
  });

  it('keeps the delete dialog open with the reason in the section when the delete fails', async () => {
    await openSettings(
      'Integrations',
      served([dest({})], {
        delete_integration: () => {
          throw { kind: 'Vault', message: 'the vault is locked' };
        },
      }),
      nerd,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Actions for Zapier' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Delete' }));
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText('Delete destination "Zapier"?')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Delete' }));
    await settle();
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(document.querySelector('.settings__content > .meta--danger')?.textContent).toContain('the vault is locked');
  });

  it('deletes a destination after the confirmation and lists the rest', async () => {
    await openSettings('Integrations', served([dest({}), dest({ id: 'i2', name: 'n8n' })]), nerd);
    fireEvent.click(screen.getByRole('button', { name: 'Actions for Zapier' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Delete' }));
    const dialog = await screen.findByRole('dialog');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Delete' }));
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.queryByText('Zapier')).toBeNull();
    expect(screen.getByText('n8n')).toBeTruthy();
  });

  it('shows a failed load in the section', async () => {
    await openSettings(
      'Integrations',
      served([], {
        list_integrations: () => {
          throw { kind: 'Vault', message: 'integrations could not be read' };
        },
      }),
      nerd,
    );
    expect(screen.getByText('integrations could not be read')).toBeTruthy();
  });

  it('asks before a section switch drops an editor with unsaved edits', async () => {
    await openSettings('Integrations', served([]), nerd);
    fireEvent.click(screen.getByRole('button', { name: '+ Add destination' }));
    await settle();
    fireEvent.change(screen.getByLabelText('Name'), { target: { value: 'Half typed' } });
    fireEvent.click(nav('Storage'));
    await settle();
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText('Discard unsaved changes?')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    await settle();
    expect(current()).toBe('Integrations');
    expect((screen.getByLabelText('Name') as HTMLInputElement).value).toBe('Half typed');
  });

  it('keeps its placeholder while the back end lacks the commands', async () => {
    const { fake } = await openSettings('Integrations', {}, nerd);
    fake.commands = new Set(['list_integrations']);
    fireEvent.click(nav('Storage'));
    await settle();
    fireEvent.click(nav('Integrations'));
    await settle();
    expect(screen.getByText('Integrations is not available yet')).toBeTruthy();
  });
});
