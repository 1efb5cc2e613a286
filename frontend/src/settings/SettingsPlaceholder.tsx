import { useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { errorText } from '../bridge/errorText';
import { setNerdMode, useNerdMode } from '../gates/featureGates';
import { ErrorLine } from '../layout/MessageLines';
import { PageHeader } from '../layout/PageHeader';
import { SettingsGroup, SettingsRow, Switch } from '../layout/Settings';
import { showToast } from '../toasts/toastStore';
import { useContentKeyState } from '../vault/contentKeyState';
import { RecoveryKeyDialog } from '../vault/RecoveryKeyDialog';
import { VaultGroup } from './VaultGroup';

/**
 * The settings that exist in this build, until the full Settings page with its sections lands:
 * Nerd Mode, the vault's protection, the recovery key and the setup wizard.
 */
export function SettingsPlaceholder({ onVaultLocked, onOpenWizard }: { onVaultLocked: () => void; onOpenWizard: () => void }) {
  const nerd = useNerdMode();
  const keyState = useContentKeyState();
  const [wordsOpen, setWordsOpen] = useState(false);
  const [error, setError] = useState('');

  async function lock() {
    setError('');
    try {
      await BackendApi.lockVault();
      onVaultLocked();
    } catch (failure) {
      setError(errorText(failure));
    }
  }

  return (
    <div className="page">
      <PageHeader
        title="Settings"
        subtitle="The full Settings page is not available yet. These settings are available now."
      />
      <div className="page__body">
        <SettingsGroup title="Advanced">
          <SettingsRow label="Nerd Mode" help="Shows every screen and setting. Off hides the ones most people never need.">
            <Switch label="Nerd Mode" checked={nerd} onChange={(on) =>
                setNerdMode(on).catch((failure) =>
                  showToast({
                    id: 'settings-save',
                    severity: 'error',
                    title: "That setting didn't save",
                    body: errorText(failure),
                    autoDismissMs: 8000,
                  }),
                )
              } />
          </SettingsRow>
        </SettingsGroup>
        {nerd ? (
          <SettingsGroup title="Vault">
            <VaultGroup onLock={() => void lock()} />
            <ErrorLine>{error}</ErrorLine>
          </SettingsGroup>
        ) : null}
        {keyState === 'ok' ? (
          <SettingsGroup title="Recovery key">
            <p className="set-group__hint">The recovery key reopens your recordings if the passphrase is forgotten.</p>
            <button type="button" className="btn" onClick={() => setWordsOpen(true)}>
              Show recovery key…
            </button>
          </SettingsGroup>
        ) : null}
        <SettingsGroup title="Re-run setup wizard">
          <button type="button" className="btn" onClick={onOpenWizard}>
            ↻ Open wizard
          </button>
        </SettingsGroup>
      </div>
      {wordsOpen ? <RecoveryKeyDialog onClose={() => setWordsOpen(false)} /> : null}
    </div>
  );
}
