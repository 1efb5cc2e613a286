import { BackendApi } from '../bridge/backendApi';
import { ConfirmDialog } from '../confirm/ConfirmDialog';

export interface ResetVaultDialogProps {
  /** The computer the vault opens on by itself, when that is another one. */
  opensElsewhere: string | null;
  onCancel: () => void;
  onResetComplete: () => void;
}

/** Destroys the vault's secrets (the meetings stay) after the user types RESET. */
export function ResetVaultDialog({ opensElsewhere, onCancel, onResetComplete }: ResetVaultDialogProps) {
  return (
    <ConfirmDialog
      title="Reset the vault?"
      body={
        <>
          <p>
            Your encrypted API keys and webhook tokens are protected by your passphrase. We can't reset it — only destroy
            the vault and start over.
          </p>
          <p>
            Your meetings — recordings, transcripts, summaries, notes, tags — stay on disk. They open again once you enter
            your recovery key. The speaker names already written into them stay too.
          </p>
          <p>
            <strong>Enrolled voices are destroyed.</strong> Voiceprints are stored inside the vault, so a reset erases
            every one. New recordings will stop recognising anyone until you enroll each person again from a recording they
            speak in.
          </p>
          <p>You'll re-enter your provider keys after the reset.</p>
          {opensElsewhere ? (
            <p>
              The reset applies to this profile folder, so {opensElsewhere} loses the same keys and voices when it next
              opens the profile.
            </p>
          ) : null}
        </>
      }
      typedConfirm="RESET"
      confirmLabel="Reset vault and start over"
      busyLabel="Resetting…"
      danger
      onCancel={onCancel}
      onConfirm={async () => {
        await BackendApi.resetVault();
        onResetComplete();
      }}
    />
  );
}
