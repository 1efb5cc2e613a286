import { useEffect, useRef, useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { copyText } from '../bridge/clipboard';
import { errorText } from '../bridge/errorText';
import { SettingsGroup, SettingsRow, Switch } from '../layout/Settings';
import { patchMachineSettings } from '../state/stores';

export const MCP_DEFAULT_PORT = 32479;
export const PORT_RANGE_TEXT = 'Port must be a whole number from 1024 to 65535.';

export interface McpStatus {
  enabled: boolean;
  running: boolean;
  port: number;
  token: string;
  endpoint: string;
  claude_command: string | null;
}

/** The port typed in the field, when it is a whole number the page offers; null otherwise. */
export function usablePort(draft: string): number | null {
  const text = draft.trim();
  if (text === '') return null;
  const port = Number(text);
  if (!Number.isInteger(port) || port < 1024 || port > 65535) return null;
  return port;
}

/** The local MCP server: on and off, its port, its state and the command that connects a client. */
export function McpSection({ machine }: { machine: Record<string, unknown> }) {
  const enabled = machine.mcp_enabled === true;
  const storedPort = typeof machine.mcp_port === 'number' ? machine.mcp_port : MCP_DEFAULT_PORT;
  const allowWrite = machine.mcp_allow_write === true;
  const [status, setStatus] = useState<McpStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const [copied, setCopied] = useState(false);
  const [error, setError] = useState('');
  const [draft, setDraft] = useState(String(storedPort));
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    BackendApi.mcpStatus().then(
      (answer: McpStatus) => setStatus(answer),
      (failure: unknown) => setError(errorText(failure)),
    );
  }, []);
  useEffect(() => setDraft(String(storedPort)), [storedPort]);
  useEffect(
    () => () => {
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
    },
    [],
  );

  async function toggle(on: boolean) {
    setBusy(true);
    setError('');
    try {
      await patchMachineSettings({ mcp_enabled: on });
      setStatus(await BackendApi.mcpApply());
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  }

  async function commitPort() {
    const port = usablePort(draft);
    if (port === null) {
      setError(PORT_RANGE_TEXT);
      setDraft(String(storedPort));
      return;
    }
    if (port === storedPort) {
      setError('');
      return;
    }
    setBusy(true);
    setError('');
    try {
      const free = await BackendApi.mcpPortAvailable(port);
      if (!free) {
        setError(`Port ${port} is already in use — pick another.`);
        setDraft(String(storedPort));
        return;
      }
      await patchMachineSettings({ mcp_port: port });
      if (enabled) setStatus(await BackendApi.mcpApply());
    } catch (failure) {
      setError(errorText(failure));
      setDraft(String(storedPort));
    } finally {
      setBusy(false);
    }
  }

  async function regenerate() {
    setBusy(true);
    setError('');
    try {
      setStatus(await BackendApi.mcpRegenerateToken());
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  }

  function copyCommand(command: string) {
    copyText(command).then(
      () => {
        setCopied(true);
        if (copiedTimer.current) clearTimeout(copiedTimer.current);
        copiedTimer.current = setTimeout(() => setCopied(false), 1500);
      },
      (failure: unknown) => setError(errorText(failure)),
    );
  }

  const command = status?.claude_command ? status.claude_command : null;
  return (
    <SettingsGroup
      title="MCP server"
      hint={
        <span style={{ display: 'block', maxWidth: 560 }}>
          Lets MCP clients on this computer (Claude Code, Claude Desktop) read your meeting library: list sessions,
          fetch transcripts and summaries, semantic search. Read-only and loopback-only — never reachable from the
          network. Queries are refused while the vault is locked.
        </span>
      }
    >
      <SettingsRow label="Local MCP server">
        <div>
          <label className="switch-row">
            <Switch
              checked={enabled}
              disabled={busy}
              label="Enable the local MCP server"
              onChange={(on) => void toggle(on)}
            />
            <span>Enable</span>
          </label>
          {error ? <p className="set-row__help meta--danger">{error}</p> : null}
        </div>
      </SettingsRow>
      <SettingsRow
        label="Port"
        help="Loopback port for the MCP server (default 32479). Change it if another app already uses this one — the new port is checked for availability before it's saved."
      >
        <input
          type="number"
          aria-label="MCP port"
          min={1024}
          max={65535}
          style={{ width: 120 }}
          disabled={busy}
          value={draft}
          onChange={(event) => setDraft(event.target.value)}
          onBlur={() => void commitPort()}
          onKeyDown={(event) => {
            if (event.key === 'Enter') event.currentTarget.blur();
          }}
        />
      </SettingsRow>
      {enabled && status ? (
        <>
          <SettingsRow label="Status">
            <span>{status.running ? `Running at ${status.endpoint}` : 'Not running — check the log (port conflict?).'}</span>
          </SettingsRow>
          {command === null ? (
            <p className="set-row__help">
              Unlock the vault to reveal the connect command — the token is stored encrypted and is only available
              while Tavik is unlocked.
            </p>
          ) : (
            <SettingsRow label="Connect Claude Code" stacked>
              <div>
                <pre className="command-block">{command}</pre>
                <div className="button-row">
                  <button type="button" className="btn" onClick={() => copyCommand(command)}>
                    {copied ? 'Copied ✓' : 'Copy command'}
                  </button>
                  <button type="button" className="btn" disabled={busy} onClick={() => void regenerate()}>
                    Regenerate token
                  </button>
                </div>
                <p className="set-row__help">
                  The command embeds a secret token — treat it like a password. Regenerating invalidates previously
                  configured clients.
                </p>
              </div>
            </SettingsRow>
          )}
          <SettingsRow
            label="Write access"
            help={
              <>
                Adds an <code>import_session</code> tool so a client can create new sessions from transcript / summary
                / notes text. Create-only — it never overwrites or deletes. Leave off if you only want read access.
              </>
            }
          >
            <label className="switch-row">
              <Switch
                checked={allowWrite}
                disabled={busy}
                label="Allow importing meetings"
                onChange={(on) => {
                  patchMachineSettings({ mcp_allow_write: on }).catch((failure: unknown) => setError(errorText(failure)));
                }}
              />
              <span>Allow importing meetings (text only)</span>
            </label>
          </SettingsRow>
        </>
      ) : null}
    </SettingsGroup>
  );
}
