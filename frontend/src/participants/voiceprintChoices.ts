import { BackendApi } from '../bridge/backendApi';
import { sortVoiceprints, type Voiceprint } from '../settings/voiceprintRules';

export const ME_CHOICE = '__me__';

/** The saved voices, by name; a failure gives none. */
export async function loadVoiceprints(): Promise<Voiceprint[]> {
  try {
    const list = await BackendApi.listVoiceprints();
    return Array.isArray(list) ? sortVoiceprints(list as Voiceprint[]) : [];
  } catch {
    return [];
  }
}

export function voiceLabel(voice: Pick<Voiceprint, 'display_name' | 'email'>): string {
  return voice.email ? `${voice.display_name} · ${voice.email}` : voice.display_name;
}

/** "— New voice —", then "Me", then every voice not itself named "me" (so "Me" is offered once). */
export function labelChoices(voices: Voiceprint[]): { value: string; label: string }[] {
  return [
    { value: '', label: '— New voice —' },
    { value: ME_CHOICE, label: 'Me' },
    ...voices.filter((voice) => voice.display_name.trim().toLowerCase() !== 'me').map((voice) => ({ value: voice.id, label: voiceLabel(voice) })),
  ];
}

/**
 * A clip the audio element may play. The window's media policy admits blob: URLs only, so the
 * bytes always become an object URL (a data: URL would be refused on every platform).
 */
export function playableUrl(bytes: ArrayBuffer | Uint8Array, type: string): string {
  return URL.createObjectURL(new Blob([bytes as BlobPart], { type }));
}
