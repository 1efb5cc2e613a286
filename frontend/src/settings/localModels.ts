import { BackendApi } from '../bridge/backendApi';
import type { VoiceModelStatus } from '../participants/participantRules';

/** A model folder Tavik reads from beside the program, what needs it and the command that fetches it. */
export interface LocalModel {
  key: 'voiceprints' | 'embeddings';
  name: string;
  uses: string;
  command: string;
  status: () => Promise<unknown>;
}

export const LOCAL_MODELS: LocalModel[] = [
  {
    key: 'voiceprints',
    name: 'Speaker models',
    uses: 'Speaker groups, voice names and live speaker names',
    command: 'scripts/download-voiceprints.sh',
    status: () => BackendApi.voiceModelStatus(),
  },
  {
    key: 'embeddings',
    name: 'Sentence-embedding model',
    uses: 'Library questions, search by meaning and the MCP meeting search',
    command: 'scripts/download-embeddings.sh',
    status: () => BackendApi.embeddingModelStatus(),
  },
];

/** The state line of a model folder; null is a status that could not be read. */
export function localModelState(status: VoiceModelStatus | null): { ready: boolean; text: string } {
  switch (status?.state) {
    case 'ready':
      return { ready: true, text: `Ready · ${status.path}` };
    case 'missing':
      return { ready: false, text: `Missing: ${status.path}` };
    case 'unreadable':
      return { ready: false, text: `Unreadable: ${status.path} (${status.error || 'unknown error'})` };
    default:
      return { ready: false, text: 'State unknown' };
  }
}
