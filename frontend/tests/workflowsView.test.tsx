import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { flush } from './fakeTransport';
import { freshPage } from './pageState';

const TAG = { id: 't1', name: 'Client A', color_hex: '#aa3300', use_count: 1, prompt_md: '', vocab_md: '' };

function workflow(extra: Record<string, unknown> = {}) {
  return {
    id: 'w1',
    name: 'Spec flow',
    enabled: true,
    trigger: 'finalized',
    condition: { type: 'all', children: [] },
    actions: [
      { type: 'run_prompt', prompt_id: 'p1', send_to_integration: null, write_to_dir: null },
      { type: 'push_integration', integration_id: 'i1' },
    ],
    created_at_unix_seconds: 123,
    ...extra,
  };
}

async function mount(workflows: unknown[], overrides: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const { fake } = await freshPage();
  const saved: unknown[] = [];
  fake.autoAnswer = (cmd, args) => {
    if (overrides[cmd]) return overrides[cmd](args);
    switch (cmd) {
      case 'workflows_list':
        return workflows;
      case 'list_prompts':
        return [{ id: 'p1', name: 'Design spec' }];
      case 'list_integrations':
        return [{ id: 'i1', name: 'Webhook' }];
      case 'list_contacts':
        return [{ id: 'c1', display_name: 'Ada' }];
      case 'list_tags':
        return [TAG];
      case 'workflow_upsert':
        saved.push(args.req);
        return null;
      default:
        return null;
    }
  };
  const { WorkflowsView } = await import('../src/workflows/WorkflowsView');
  const { ConfirmHost } = await import('../src/confirm/confirmService');
  render(
    <>
      <WorkflowsView />
      <ConfirmHost />
    </>,
  );
  await act(flush);
  return { fake, saved };
}

function chooseOption(label: string, option: string) {
  fireEvent.click(screen.getByRole('combobox', { name: label }));
  fireEvent.click(screen.getByRole('option', { name: option }));
}

describe('workflow summaries', () => {
  it.each([
    { condition: { type: 'all', children: [] }, actions: 2, trigger: 'finalized', line: 'When recording finalized · every recording · 2 steps' },
    { condition: { type: 'has_tag', tag_id: 't1' }, actions: 1, trigger: 'deleted', line: 'When recording deleted · 1 condition · 1 step' },
    {
      condition: { type: 'any', children: [{ type: 'title_contains', needle: 'x' }, { type: 'has_tag', tag_id: '' }] },
      actions: 0,
      trigger: 'finalize_failed',
      line: 'When processing failed · 2 conditions · 0 steps',
    },
  ])('"$line"', async ({ condition, actions, trigger, line }) => {
    const { workflowSummary } = await import('../src/workflows/workflowModel');
    const steps = Array.from({ length: actions }, () => ({ type: 'push_integration' as const, integration_id: 'i1' }));
    expect(workflowSummary({ ...workflow(), condition, trigger, actions: steps } as never)).toBe(line);
  });
});

describe('workflows view', () => {
  it('saving a new workflow unchanged sends the defaults and shows the refusal in the editor', async () => {
    const { fake } = await mount([], {
      workflow_upsert: () => {
        throw { kind: 'Invalid', message: 'workflow needs a name' };
      },
    });
    fireEvent.click(within(document.querySelector('.empty') as HTMLElement).getByText('New workflow'));
    expect(screen.getByText('New workflow', { selector: '.editor-card__title' })).toBeTruthy();
    fireEvent.click(screen.getByText('Save'));
    expect(await screen.findByText('workflow needs a name')).toBeTruthy();
    expect(fake.callsOf('workflow_upsert')[0].args).toEqual({
      req: { id: '', name: '', enabled: true, trigger: 'finalized', condition: { type: 'all', children: [] }, actions: [], created_at_unix_seconds: 0 },
    });
    expect(document.querySelector('.editor-card')).not.toBeNull();
  });

  it('lists enabled workflows first with their summary, toggles and deletes after asking', async () => {
    const { fake, saved } = await mount([workflow({ id: 'w0', name: 'Off one', enabled: false }), workflow()]);
    const names = [...document.querySelectorAll('.list-row__name')].map((n) => n.textContent);
    expect(names).toEqual(['Spec flow', 'Off one']);
    expect(screen.getAllByText('When recording finalized · every recording · 2 steps')).toHaveLength(2);
    fireEvent.click(screen.getByRole('switch', { name: 'Enable Spec flow' }));
    await act(flush);
    expect((saved[0] as { enabled: boolean }).enabled).toBe(false);
    fireEvent.click(screen.getByRole('button', { name: 'Actions for Spec flow' }));
    fireEvent.click(await screen.findByText('Delete'));
    expect(await screen.findByText('Delete "Spec flow"?')).toBeTruthy();
    fireEvent.click(screen.getByText('OK'));
    await waitFor(() => expect(fake.callsOf('workflow_delete')[0]?.args).toEqual({ id: 'w1' }));
  });

  it('a non-finalized trigger with a run-prompt step blocks Save until the step goes, and offers only sending', async () => {
    await mount([workflow()]);
    fireEvent.click(screen.getAllByText('Edit')[0]);
    expect(screen.getByText('Edit “Spec flow”')).toBeTruthy();
    chooseOption('When', 'Recording deleted');
    const message = 'Run-prompt steps need the Recording-finalized trigger — remove them or switch back.';
    expect(screen.getByText(message)).toBeTruthy();
    expect((screen.getByText('Save') as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("Sends event details only (recording content isn't available for this trigger).")).toBeTruthy();
    fireEvent.click(screen.getAllByRole('button', { name: 'Remove step' })[0]);
    expect(screen.queryByText(message)).toBeNull();
    expect((screen.getByText('Save') as HTMLButtonElement).disabled).toBe(false);
    fireEvent.click(screen.getByText('+ step'));
    expect(screen.queryByText('Run prompt', { selector: 'button' })).toBeNull();
    expect(screen.getByText('Send to integration')).toBeTruthy();
  });

  it('a condition on a deleted tag reads "missing tag" and is saved as it was', async () => {
    const condition = { type: 'all', children: [{ type: 'has_tag', tag_id: 'gone' }, { type: 'has_participant', contact_id: 'nobody' }] };
    const { saved } = await mount([workflow({ condition })]);
    fireEvent.click(screen.getByText('Edit'));
    expect(screen.getByText('missing tag')).toBeTruthy();
    expect(screen.getByText('missing contact')).toBeTruthy();
    fireEvent.click(screen.getByText('Save'));
    await waitFor(() => expect(saved).toHaveLength(1));
    expect((saved[0] as { condition: unknown }).condition).toEqual(condition);
    expect((saved[0] as { created_at_unix_seconds: number }).created_at_unix_seconds).toBe(123);
  });

  it('offers "+ group" on a group at depth 5 and not on the depth-6 group it creates', async () => {
    let node: Record<string, unknown> = { type: 'any', children: [] };
    for (let i = 0; i < 5; i += 1) node = { type: 'all', children: [node] };
    await mount([workflow({ condition: node })]);
    fireEvent.click(screen.getByText('Edit'));
    const depth5 = document.querySelector('[data-depth="5"]') as HTMLElement;
    expect(within(depth5).getAllByText('+ group')).toHaveLength(1);
    fireEvent.click(within(depth5).getByText('+ group'));
    const depth6 = document.querySelector('[data-depth="6"]') as HTMLElement;
    expect(within(depth6).queryByText('+ group')).toBeNull();
    expect(within(depth6).getByText('+ condition')).toBeTruthy();
  });

  it('moves steps: the first cannot go up, the second going up swaps the two', async () => {
    const { saved } = await mount([workflow()]);
    fireEvent.click(screen.getByText('Edit'));
    const ups = screen.getAllByRole('button', { name: 'Move up' }) as HTMLButtonElement[];
    expect(ups[0].disabled).toBe(true);
    fireEvent.click(ups[1]);
    fireEvent.click(screen.getByText('Save'));
    await waitFor(() => expect(saved).toHaveLength(1));
    expect((saved[0] as { actions: { type: string }[] }).actions.map((a) => a.type)).toEqual(['push_integration', 'run_prompt']);
  });

  it('guards leaving while the editor holds unsaved edits', async () => {
    await mount([workflow()]);
    const { confirmLeave } = await import('../src/root/leaveGuard');
    fireEvent.click(screen.getByText('Edit'));
    let answer: boolean | null = null;
    await act(async () => {
      answer = await confirmLeave();
    });
    expect(answer).toBe(true);
    fireEvent.change(screen.getByPlaceholderText('e.g. Client A design specs'), { target: { value: 'Renamed' } });
    let asked: Promise<boolean> | null = null;
    act(() => {
      asked = confirmLeave();
    });
    expect(await screen.findByText('Discard unsaved changes?')).toBeTruthy();
    fireEvent.click(screen.getByText('Cancel', { selector: '.modal button' }));
    expect(await asked).toBe(false);
    fireEvent.click(screen.getByText('Cancel'));
    await act(async () => {
      answer = await confirmLeave();
    });
    expect(answer).toBe(true);
  });

  it('picks a folder for a run-prompt step and keeps a cancelled picker from changing it', async () => {
    let answer: unknown = null;
    const { fake, saved } = await mount([workflow()], { pick_directory: () => answer });
    fireEvent.click(screen.getByText('Edit'));
    fireEvent.click(screen.getByText('Choose folder…'));
    await act(flush);
    expect(fake.callsOf('pick_directory')[0].args).toEqual({ purpose: 'workflow-output' });
    answer = '/home/u/specs';
    fireEvent.click(screen.getByText('Choose folder…'));
    expect(await screen.findByText('/home/u/specs')).toBeTruthy();
    fireEvent.click(screen.getByText('Save'));
    await waitFor(() => expect(saved).toHaveLength(1));
    expect((saved[0] as { actions: { write_to_dir?: string }[] }).actions[0].write_to_dir).toBe('/home/u/specs');
  });

  it('a failing list shows its text in the error line', async () => {
    await mount([], {
      list_integrations: () => {
        throw { message: 'integrations unreadable' };
      },
    });
    expect(await screen.findByText('integrations unreadable')).toBeTruthy();
  });
});
