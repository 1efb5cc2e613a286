import { useState } from 'react';
import { errorMessage } from '../bridge/errorText';

/**
 * The saving state of a gate screen: `accept` records the acceptance once and hands over to
 * the phase decision; a failure shows its message and lets the user try again. After success
 * the screen stays in its saving state until the phase moves on.
 */
export function useAcceptance(record: () => Promise<unknown>, onAccepted: () => void) {
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState('');

  async function accept() {
    if (saving) return;
    setSaving(true);
    setError('');
    try {
      await record();
      onAccepted();
    } catch (failure) {
      setError(errorMessage(failure));
      setSaving(false);
    }
  }

  return { saving, error, accept };
}
