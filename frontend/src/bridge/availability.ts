import { transport } from './transport';

// What this build can do, read from the back end's own list of the commands that have a
// handler (the shell injects it before the page runs). An action whose commands are not all
// there is shown in its unavailable state instead of being offered; it turns up by itself in a
// build whose back end brings the command.

/** The commands each action of the page needs. */
export const ACTION_COMMANDS = {
  generateSummary: ['summary_regenerate'],
  editSummary: ['summary_save_edit'],
  extractChapters: ['extract_session_chapters'],
  regenTranscript: ['transcribe', 'dedup'],
  polishTranscript: ['polish'],
  repairSession: ['repair_session'],
  splitSession: ['split_session_at'],
  truncateSession: ['truncate_session_after'],
  sendTo: ['list_integrations', 'integration_push'],
  exportMarkdown: ['session_export_md', 'save_text_file'],
  exportAudio: ['export_session_audio'],
  groupVoices: ['diarize_session', 'list_session_speakers'],
  deleteChat: ['live_chat_delete'],
} as const;

export type PageAction = keyof typeof ACTION_COMMANDS;

/** The tooltip of an action shown in its unavailable state. */
export const UNAVAILABLE_TEXT = 'Not available in this version of Tavik yet';

/** Whether the back end has a handler for every command of the action. */
export function actionAvailable(action: PageAction): boolean {
  const link = transport();
  return ACTION_COMMANDS[action].every((cmd) => link.hasCommand(cmd));
}
