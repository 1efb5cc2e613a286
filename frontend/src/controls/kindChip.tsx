/** The chip text and tooltip of a meeting's recording kind; none for a recording made here. */
export function recordingKindChip(kind: string | null | undefined): { text: string; title: string } | null {
  if (!kind) return null;
  if (kind === 'phone_room') return { text: 'SYNC', title: 'Recorded on a device that syncs with this computer' };
  return { text: 'IMPORTED', title: 'Imported from an audio file' };
}

export function KindChip({ kind }: { kind: string | null | undefined }) {
  const chip = recordingKindChip(kind);
  if (!chip) return null;
  return (
    <span className="kind-chip" title={chip.title}>
      {chip.text}
    </span>
  );
}
