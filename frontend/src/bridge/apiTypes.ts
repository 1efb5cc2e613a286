// Argument shapes of the commands whose callers pass structured values.

export type PickPurpose = 'profile-new' | 'profile-switch' | 'profile-move' | 'workflow-output';
export type CloseChoice = 'minimize' | 'quit' | 'cancel';
export type DownloadKind = 'llm' | 'asr' | 'sa-assets';
export type DiarizeTrack = 'others' | 'mic' | 'both';

export interface StartRecordingInput {
  mic_source_id: number;
  single_local_speaker?: boolean | null;
  title?: string | null;
  tag_ids?: string[];
  calendar_link?: unknown;
  attendees?: { display_name: string }[];
}

export interface SearchInput {
  query?: string | null;
  tag_ids?: string[] | null;
  contact_ids?: string[] | null;
  date_from?: number | string | null;
  date_to?: number | string | null;
}

export interface NoteSessionInput {
  title?: string | null;
  notes_md: string;
  tag_ids: string[];
}

export interface ImportAudioInput extends NoteSessionInput {
  audio_path: string;
  expected_speakers?: number | null;
}

export interface SaveDialogOptions {
  title: string;
  defaultFileName: string;
  filterName: string;
  extensions: string[];
}

export interface ProviderConfigInput {
  api_key?: string | null;
  model?: string | null;
  base_url?: string | null;
  context_tokens?: number | null;
}

export interface EnrollInput {
  session_id: string;
  cluster_id: number;
  display_name: string;
  email?: string | null;
  allow_mixed?: boolean;
}

export interface LiveChatInput {
  session_id: string;
  user_text: string;
  transcript_tail: string;
  tail_end_ms: number;
}
