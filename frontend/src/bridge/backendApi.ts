import type {
  CloseChoice,
  DiarizeTrack,
  DownloadKind,
  EnrollInput,
  ImportAudioInput,
  LiveChatInput,
  NoteSessionInput,
  PickPurpose,
  ProviderConfigInput,
  SaveDialogOptions,
  SearchInput,
  StartRecordingInput,
} from './apiTypes';
import { transport, type Args } from './transport';

export type * from './apiTypes';

// Every back-end command the page calls, one method each. A method fixes the command name and
// the keys of its argument object, so that no view builds an argument object of its own.
// Top-level keys are camelCase; structured requests travel under `req` (settings under
// `patch`) with snake_case fields. A value the caller leaves out is sent as null where the
// command reads null as "not given". Results are the command's JSON value (null for none).

// Results are plain JSON whose shape each view knows; the bridge does not narrow them.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Result = Promise<any>;

function call(cmd: string, args: Args = {}): Result {
  return transport().invoke(cmd, args);
}

/** Invokes a streaming command: `onToken` receives each fragment, the promise the final result. */
function stream(cmd: string, args: Args, onToken: (fragment: string) => void): Result {
  const channel = transport().channel<string>();
  channel.onmessage = onToken;
  return transport().invoke(cmd, { ...args, onToken: channel });
}

function orNull<T>(value: T | undefined): T | null {
  return value === undefined ? null : value;
}

function emptyToNull(value: string | null | undefined): string | null {
  return value === undefined || value === null || value === '' ? null : value;
}

function withoutUnset(fields: Record<string, unknown>): Record<string, unknown> {
  return Object.fromEntries(Object.entries(fields).filter(([, value]) => value !== undefined && value !== null));
}

/** Asks the back end for the profile folder named by the environment (first-run wizard). */
export function readEnvProfileDir(): Result {
  return call('env_profile_dir');
}

export const BackendApi = {
  // Start-up, agreement, consent and profile.
  bootstrapStatus: () => call('bootstrap_status'),
  bootstrapSet: (profileDir: string) => call('bootstrap_set', { profileDir }),
  eulaStatus: () => call('eula_status'),
  acceptEula: () => call('accept_eula'),
  consentStatus: () => call('consent_status'),
  acceptConsent: () => call('accept_consent'),
  onboardingPlan: () => call('onboarding_plan'),
  onboardingApply: () => call('onboarding_apply'),
  onboardingFinish: () => call('onboarding_finish'),
  openProfileDir: () => call('open_profile_dir'),
  probeProfileDir: (path: string) => call('probe_profile_dir', { path }),
  switchProfile: (path: string) => call('switch_profile', { path }),
  moveProfile: (newPath: string) => call('move_profile', { newPath }),
  pickDirectory: (purpose: PickPurpose) => call('pick_directory', { purpose }),

  // Application, settings and windows.
  buildInfo: () => call('build_info'),
  checkForUpdate: () => call('check_for_update'),
  openExternal: (url: string) => call('open_external', { url }),
  openLogsDir: () => call('open_logs_dir'),
  readSettings: () => call('read_settings'),
  updateSettings: (patch: Record<string, unknown>) => call('update_settings', { patch }),
  machineSettings: () => call('machine_settings'),
  updateMachineSettings: (patch: Record<string, unknown>) => call('update_machine_settings', { patch }),
  listCssThemes: () => call('list_css_themes'),
  readCssTheme: (name: string) => call('read_css_theme', { name }),
  reduceTransparency: () => call('reduce_transparency'),
  setClockHour12: (hour12?: boolean) => call('set_clock_hour12', { hour12: hour12 ?? true }),
  showMainWindow: () => call('show_main_window'),
  showMiniWindow: () => call('show_mini_window'),
  resolveClosePrompt: (choice: CloseChoice) => call('resolve_close_prompt', { choice }),
  meetingDetectionSupport: () => call('meeting_detection_support'),

  // Vault and encryption.
  vaultStatus: () => call('vault_status'),
  vaultKind: () => call('vault_kind'),
  vaultTrust: () => call('vault_trust'),
  unlockVault: (passphrase: string) => call('unlock_vault', { passphrase }),
  lockVault: () => call('lock_vault'),
  initVaultMachineMode: () => call('init_vault_machine_mode'),
  changeVaultPassphrase: (oldPassphrase: string, newPassphrase: string) =>
    call('change_vault_passphrase', { oldPassphrase, newPassphrase }),
  switchVaultMode: (newPassphrase?: string | null, currentPassphrase?: string | null) =>
    call('switch_vault_mode', { newPassphrase: orNull(newPassphrase), currentPassphrase: orNull(currentPassphrase) }),
  resetVault: () => call('reset_vault'),
  encryptionStatus: () => call('encryption_status'),
  recoveryWordsShow: (passphrase: string) => call('recovery_words_show', { passphrase }),
  recoveryWordsAcknowledge: () => call('recovery_words_acknowledge'),
  recoveryWordsRestore: (words: string) => call('recovery_words_restore', { words }),
  contentKeyStartNew: () => call('content_key_start_new'),

  // Recording.
  recordingSnapshot: () => call('recording_snapshot'),
  defaultRecordingTitle: () => call('default_recording_title'),
  listAudioSources: () => call('list_audio_sources'),
  startRecording: (input: StartRecordingInput) => {
    // Optional parts are sent only when the caller has them: the mini window starts a
    // recording with the microphone and title alone.
    const req: Record<string, unknown> = { mic_source_id: input.mic_source_id, system_source_id: null };
    if (input.single_local_speaker !== undefined) req.single_local_speaker = input.single_local_speaker;
    req.session_id = null;
    req.title = emptyToNull(input.title);
    if (input.tag_ids && input.tag_ids.length > 0) req.tag_ids = input.tag_ids;
    if (input.calendar_link !== undefined) req.calendar_link = input.calendar_link ?? null;
    if (input.attendees) {
      req.attendees = input.attendees.map((a) => ({ display_name: a.display_name, role: 'other' }));
    }
    return call('start_recording', { req });
  },
  pauseRecording: () => call('pause_recording'),
  resumeRecording: () => call('resume_recording'),
  switchRecordingMic: (sourceId: number) => call('switch_recording_mic', { sourceId }),
  setMicMuted: (muted: boolean) => call('set_mic_muted', { muted }),
  stopRecording: () => call('stop_recording'),
  finishRecording: () => call('finish_recording'),
  cancelRecording: () => call('cancel_recording'),
  startMicMeter: (requestId: string, sourceId: number) => call('start_mic_meter', { requestId, sourceId }),
  stopMicMeter: (requestId: string) => call('stop_mic_meter', { requestId }),
  speechLevelsList: () => call('speech_levels_list'),
  speechLevelSetOverride: (device: string, dbfs: number | null) => call('speech_level_set_override', { device, dbfs }),
  calibrateSpeechLevel: (sourceId: number, device: string) => call('calibrate_speech_level', { sourceId, device }),
  readLiveNames: (sessionId: string) => call('read_live_names', { sessionId }),
  readLiveTranscript: (sessionId: string) => call('read_live_transcript', { sessionId }),

  // Finishing a recording.
  transcribe: (sessionId: string) => call('transcribe', { req: { session_id: sessionId } }),
  dedup: (sessionId: string) => call('dedup', { req: { session_id: sessionId } }),
  polish: (sessionId: string) => call('polish', { req: { session_id: sessionId } }),
  recordingFinalizeAndSummarize: (sessionId: string, skipLabelGate?: boolean) =>
    call('recording_finalize_and_summarize', {
      req: skipLabelGate === true ? { session_id: sessionId, skip_label_gate: true } : { session_id: sessionId },
    }),
  recordingResumeFinalize: (req: Record<string, unknown>) =>
    call('recording_resume_finalize', { req: { ...req, skip_label_gate: true } }),
  readFinalizeStatus: (sessionId: string) => call('read_finalize_status', { sessionId }),
  finalizeRecovery: (sessionId: string) => call('finalize_recovery', { sessionId }),
  retryFinalize: (sessionId: string) => call('retry_finalize', { sessionId }),
  markSessionComplete: (sessionId: string) => call('mark_session_complete', { sessionId }),
  repairSession: (sessionId: string) => call('repair_session', { sessionId }),

  // Library and sessions.
  listSessions: () => call('list_sessions'),
  readSession: (sessionId: string) => call('read_session', { sessionId }),
  searchSessions: (input: SearchInput) => call('search_sessions', { req: withoutUnset({ ...input }) }),
  createNoteSession: (input: NoteSessionInput) =>
    call('create_note_session', {
      req: { title: emptyToNull(input.title), notes_md: input.notes_md, tag_ids: input.tag_ids },
    }),
  pickImportAudio: () => call('pick_import_audio'),
  importAudioMeeting: (input: ImportAudioInput) => {
    const speakers = input.expected_speakers;
    return call('import_audio_meeting', {
      req: {
        title: emptyToNull(input.title),
        notes_md: input.notes_md,
        tag_ids: input.tag_ids,
        audio_path: input.audio_path,
        expected_speakers: typeof speakers === 'number' && Number.isFinite(speakers) && speakers > 0 ? speakers : null,
      },
    });
  },
  deleteSession: (sessionId: string) => call('delete_session', { sessionId }),
  recordingsStats: () => call('recordings_stats'),
  recordingsDeleteAll: () => call('recordings_delete_all'),
  sessionMetaGet: (sessionId: string) => call('session_meta_get', { sessionId }),
  sessionMetaUpdate: (req: { session_id: string; title?: string | null; created_at_unix_seconds?: number }) =>
    call('session_meta_update', { req }),
  sessionNotesLoad: (sessionId: string) => call('session_notes_load', { sessionId }),
  sessionNotesSave: (sessionId: string, markdown: string) => call('session_notes_save', { sessionId, markdown }),
  splitSessionAt: (sessionId: string, cutMs: number) => call('split_session_at', { sessionId, cutMs }),
  truncateSessionAfter: (sessionId: string, cutMs: number) => call('truncate_session_after', { sessionId, cutMs }),
  sessionHasPlaybackAudio: (sessionId: string) => call('session_has_playback_audio', { sessionId }),
  sessionPlaybackUrl: (sessionId: string) => call('session_playback_url', { sessionId }),
  sessionPlaybackRelease: (url: string) => call('session_playback_release', { url }),
  exportSessionAudio: (sessionId: string, format: string, defaultFileName: string) =>
    call('export_session_audio', { sessionId, format, defaultFileName }),
  sessionExportMd: (sessionId: string) => call('session_export_md', { sessionId }),
  saveTextFile: (options: SaveDialogOptions, contents: string) =>
    call('save_text_file', {
      title: options.title,
      defaultFileName: options.defaultFileName,
      filterName: options.filterName,
      extensions: options.extensions,
      contents,
    }),

  // Tags.
  listTags: () => call('list_tags'),
  searchTags: (query: string) => call('search_tags', { query }),
  createTag: (req: { name: string; color_hex: string; prompt_md?: string; vocab_md?: string }) =>
    call('create_tag', { req }),
  updateTag: (req: { id: string; prompt_md?: string; vocab_md?: string; name?: string; color_hex?: string }) =>
    call('update_tag', { req }),
  deleteTag: (id: string, force?: boolean) => call('delete_tag', { id, force: force ?? false }),
  sessionAssignTags: (sessionId: string, tagIds: string[]) => call('session_assign_tags', { sessionId, tagIds }),
  tagSuggestPrerecord: (title?: string | null, calendar?: unknown) =>
    call('tag_suggest_prerecord', { title: orNull(title), calendar: orNull(calendar) }),
  tagSuggestForSession: (sessionId: string) => call('tag_suggest_for_session', { sessionId }),
  sessionApplyTagSuggestions: (sessionId: string, tagIds: string[], dismissTagIds: string[]) =>
    call('session_apply_tag_suggestions', { sessionId, tagIds, dismissTagIds }),
  sessionDismissTagSuggestions: (sessionId: string, tagIds: string[]) =>
    call('session_dismiss_tag_suggestions', { sessionId, tagIds }),
  sessionUndismissTagSuggestions: (sessionId: string, tagIds: string[]) =>
    call('session_undismiss_tag_suggestions', { sessionId, tagIds }),

  // Speakers, voiceprints and contacts.
  listSessionSpeakers: (sessionId: string) => call('list_session_speakers', { sessionId }),
  setSessionSpeakerLabel: (sessionId: string, clusterId: number, displayName: string, email?: string | null) =>
    call('set_session_speaker_label', { sessionId, clusterId, displayName, email: orNull(email) }),
  addSessionSpeaker: (sessionId: string, displayName: string, email?: string | null, voiceprintId?: string | null) =>
    call('add_session_speaker', { sessionId, displayName, email: orNull(email), voiceprintId: orNull(voiceprintId) }),
  removeSpeakerCluster: (sessionId: string, clusterId: number) => call('remove_speaker_cluster', { sessionId, clusterId }),
  detachSpeakerVoiceprint: (sessionId: string, clusterId: number) =>
    call('detach_speaker_voiceprint', { sessionId, clusterId }),
  sessionSpeakerSampleText: (sessionId: string, clusterId: number) =>
    call('session_speaker_sample_text', { sessionId, clusterId }),
  sessionSpeakerSampleAudioBytes: (sessionId: string, clusterId: number) =>
    call('session_speaker_sample_audio_bytes', { sessionId, clusterId }),
  diarizeSession: (sessionId: string, expectedSpeakers?: number | null, track?: DiarizeTrack | null) =>
    call('diarize_session', { sessionId, expectedSpeakers: orNull(expectedSpeakers), track: orNull(track) }),
  diarizeCount: (sessionId: string) => call('diarize_count', { sessionId }),
  diarizeAttendeeCount: (sessionId: string, track?: DiarizeTrack | null) =>
    call('diarize_attendee_count', { sessionId, track: orNull(track) }),
  voiceModelStatus: () => call('voice_model_status'),
  embeddingModelStatus: () => call('embedding_model_status'),
  liveNamesModelStatus: () => call('live_names_model_status'),
  listVoiceprints: () => call('list_voiceprints'),
  renameVoiceprint: (req: { id: string; display_name: string; email?: string | null }) =>
    call('rename_voiceprint', { req: { id: req.id, display_name: req.display_name, email: orNull(req.email) } }),
  deleteVoiceprint: (id: string) => call('delete_voiceprint', { id }),
  enrollVoiceprintFromSpeaker: (req: EnrollInput) =>
    call('enroll_voiceprint_from_speaker', {
      req: {
        session_id: req.session_id,
        cluster_id: req.cluster_id,
        display_name: req.display_name,
        email: orNull(req.email),
        allow_mixed: req.allow_mixed ?? false,
      },
    }),
  rematchAllSessions: () => call('rematch_all_sessions'),
  listContacts: () => call('list_contacts'),

  // AI providers, summaries and assistants.
  listProviders: () => call('list_providers'),
  setAiProvider: (provider: string) => call('set_ai_provider', { provider }),
  setProvider: (provider: string, config: ProviderConfigInput) =>
    call('set_provider', {
      provider,
      config: {
        api_key: orNull(config.api_key),
        model: orNull(config.model),
        base_url: orNull(config.base_url),
        context_tokens: orNull(config.context_tokens),
      },
    }),
  listProviderModels: (provider: string, apiKey?: string | null, baseUrl?: string | null) =>
    call('list_provider_models', { provider, apiKey: emptyToNull(apiKey), baseUrl: emptyToNull(baseUrl) }),
  probeContextLength: (provider: string, baseUrl: string | null | undefined, model: string) =>
    call('probe_context_length', { provider, baseUrl: emptyToNull(baseUrl), model }),
  aiJobsList: () => call('ai_jobs_list'),
  summaryLoad: (sessionId: string) => call('summary_load', { sessionId }),
  summarySaveEdit: (sessionId: string, markdown: string) => call('summary_save_edit', { sessionId, markdown }),
  summaryRegenerate: (sessionId: string, promptId?: string | null) =>
    call('summary_regenerate', { sessionId, promptId: orNull(promptId) }),
  listPrompts: () => call('list_prompts'),
  savePrompt: (req: { id?: string | null; name: string; directive_md: string; output: unknown }) =>
    call('save_prompt', { req: { id: orNull(req.id), name: req.name, directive_md: req.directive_md, output: req.output } }),
  deletePrompt: (id: string) => call('delete_prompt', { id }),
  resetPrompt: (id: string) => call('reset_prompt', { id }),
  setDefaultSummaryPrompt: (id: string) => call('set_default_summary_prompt', { id }),
  runAnalysis: (req: { session_id: string; prompt_id?: string; directive_md?: string }) =>
    call('run_analysis', { req }),
  analysisLoad: (sessionId: string, promptId: string) => call('analysis_load', { sessionId, promptId }),
  loadSessionChapters: (sessionId: string) => call('load_session_chapters', { sessionId }),
  extractSessionChapters: (sessionId: string) =>
    call('extract_session_chapters', { req: { session_id: sessionId } }),
  qaAskStream: (query: string, onToken: (fragment: string) => void) =>
    stream('qa_ask_stream', { req: { query } }, onToken),
  liveChatLoad: (sessionId: string) => call('live_chat_load', { sessionId }),
  liveChatSendStream: (req: LiveChatInput, onToken: (fragment: string) => void) =>
    stream(
      'live_chat_send_stream',
      {
        req: {
          session_id: req.session_id,
          user_text: req.user_text,
          transcript_tail: req.transcript_tail,
          tail_end_ms: req.tail_end_ms,
        },
      },
      onToken,
    ),
  liveChatDelete: (sessionId: string) => call('live_chat_delete', { sessionId }),

  // Speech models and downloads.
  listAsrModels: () => call('list_asr_models'),
  setActiveAsrModel: (id: string) => call('set_active_asr_model', { id }),
  deleteAsrModel: (id: string) => call('delete_asr_model', { id }),
  builtinModelStatus: () => call('builtin_model_status'),
  builtinModelDelete: () => call('builtin_model_delete'),
  downloadQueueStatus: () => call('download_queue_status'),
  downloadQueueEnqueue: (kind: DownloadKind, id: string) => call('download_queue_enqueue', { kind, id }),
  downloadQueueCancel: (id: string) => call('download_queue_cancel', { id }),
  downloadQueueRetry: (id: string) => call('download_queue_retry', { id }),

  // MCP server.
  mcpStatus: () => call('mcp_status'),
  mcpApply: () => call('mcp_apply'),
  mcpRegenerateToken: () => call('mcp_regenerate_token'),
  mcpPortAvailable: (port: number) => call('mcp_port_available', { port }),

  // Mobile sync.
  syncStatus: () => call('sync_status'),
  linuxFirewallHint: () => call('linux_firewall_hint'),
  syncPairingBegin: () => call('sync_pairing_begin'),
  syncPairingCancel: () => call('sync_pairing_cancel'),
  syncUnpair: (deviceId: string) => call('sync_unpair', { deviceId }),
  syncRenameDevice: (deviceId: string, name: string) => call('sync_rename_device', { deviceId, name }),

  // Calendars and reminders.
  listCalendarSubscriptions: () => call('list_calendar_subscriptions'),
  addCalendarSubscription: (req: { name: string; url: string }) =>
    call('add_calendar_subscription', { req: { name: req.name, url: req.url } }),
  updateCalendarSubscription: (req: { id: string; enabled?: boolean; color_hex?: string; tag_id?: string }) =>
    call('update_calendar_subscription', { req }),
  deleteCalendarSubscription: (id: string) => call('delete_calendar_subscription', { id }),
  refreshCalendars: () => call('refresh_calendars'),
  listUpcomingEvents: (days?: number | null) => call('list_upcoming_events', { req: { days: orNull(days) } }),
  dismissCalendarEvent: (subscriptionId: string, uid: string) =>
    call('dismiss_calendar_event', { subscriptionId, uid }),
  showReminderWindow: (title: string) => call('show_reminder_window', { title }),
  reminderPayload: () => call('reminder_payload'),
  reminderAction: (choice: string) => call('reminder_action', { choice }),

  // Integrations and workflows.
  listIntegrations: () => call('list_integrations'),
  upsertIntegration: (req: {
    id?: string | null;
    name: string;
    enabled: boolean;
    webhook_url: string;
    auth:
      | { type: 'keep' }
      | { type: 'none' }
      | { type: 'header'; name: string; value: string }
      | { type: 'bearer'; token: string };
    payloads: { summary: boolean; notes: boolean; transcript: boolean };
  }) =>
    call('upsert_integration', {
      req: {
        id: orNull(req.id),
        name: req.name,
        enabled: req.enabled,
        webhook_url: req.webhook_url,
        auth: req.auth,
        payloads: req.payloads,
      },
    }),
  deleteIntegration: (id: string) => call('delete_integration', { id }),
  integrationPush: (sessionId: string, integrationId: string) => call('integration_push', { sessionId, integrationId }),
  integrationHistory: (limit: number, skip: number) => call('integration_history', { limit, skip }),
  workflowsList: () => call('workflows_list'),
  workflowUpsert: (req: Record<string, unknown>) => call('workflow_upsert', { req }),
  workflowDelete: (id: string) => call('workflow_delete', { id }),
  workflowHistory: (limit: number, skip: number) => call('workflow_history_read', { limit, skip }),
  workflowQueueState: () => call('workflow_queue_state'),
};

export type BackendApiType = typeof BackendApi;
