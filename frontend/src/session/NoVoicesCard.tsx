import type { Invitee } from '../participants/participantRules';
import { NO_AUDIO_TEXT } from '../finalize/noAudio';

/**
 * The Participants tab of a meeting that holds no audio: there are no voices to group, so nothing
 * about grouping them or its models is said; the people invited are still listed.
 */
export function NoVoicesCard({ invitees }: { invitees: Invitee[] }) {
  const names = invitees.map((invitee) => invitee.display_name.trim()).filter((name) => name !== '');
  return (
    <div className="live-off-card" role="status">
      <p className="live-off-card__title">{NO_AUDIO_TEXT}</p>
      <p className="live-off-card__body">There are no voices in this meeting to group or name.</p>
      {names.length > 0 ? <p className="live-off-card__body">Invited: {names.join(', ')}</p> : null}
    </div>
  );
}
