import { beforeEach, describe, expect, it } from 'vitest';
import { BackendApi, readEnvProfileDir } from '../src/bridge/backendApi';
import { Channel } from '../src/bridge/transport';
import { FakeTransport, installFakeTransport } from './fakeTransport';

type Row = [method: string, args: unknown[], command: string, expected: Record<string, unknown>];

// Every command the page calls: the method, the values passed, the command name and the exact
// argument object that must reach the back end.
const PLAIN: Row[] = [
  ['bootstrapStatus', [], 'bootstrap_status', {}],
  ['bootstrapSet', ['profileDir-v'], 'bootstrap_set', { profileDir: 'profileDir-v' }],
  ['eulaStatus', [], 'eula_status', {}],
  ['acceptEula', [], 'accept_eula', {}],
  ['consentStatus', [], 'consent_status', {}],
  ['acceptConsent', [], 'accept_consent', {}],
  ['onboardingPlan', [], 'onboarding_plan', {}],
  ['onboardingApply', [], 'onboarding_apply', {}],
  ['onboardingFinish', [], 'onboarding_finish', {}],
  ['openProfileDir', [], 'open_profile_dir', {}],
  ['probeProfileDir', ['path-v'], 'probe_profile_dir', { path: 'path-v' }],
  ['switchProfile', ['path-v'], 'switch_profile', { path: 'path-v' }],
  ['moveProfile', ['newPath-v'], 'move_profile', { newPath: 'newPath-v' }],
  ['buildInfo', [], 'build_info', {}],
  ['checkForUpdate', [], 'check_for_update', {}],
  ['openExternal', ['url-v'], 'open_external', { url: 'url-v' }],
  ['openLogsDir', [], 'open_logs_dir', {}],
  ['readSettings', [], 'read_settings', {}],
  ['machineSettings', [], 'machine_settings', {}],
  ['listCssThemes', [], 'list_css_themes', {}],
  ['readCssTheme', ['name-v'], 'read_css_theme', { name: 'name-v' }],
  ['reduceTransparency', [], 'reduce_transparency', {}],
  ['setClockHour12', ['hour12-v'], 'set_clock_hour12', { hour12: 'hour12-v' }],
  ['showMainWindow', [], 'show_main_window', {}],
  ['showMiniWindow', [], 'show_mini_window', {}],
  ['meetingDetectionSupport', [], 'meeting_detection_support', {}],
  ['vaultStatus', [], 'vault_status', {}],
  ['vaultKind', [], 'vault_kind', {}],
  ['vaultTrust', [], 'vault_trust', {}],
  ['unlockVault', ['passphrase-v'], 'unlock_vault', { passphrase: 'passphrase-v' }],
  ['lockVault', [], 'lock_vault', {}],
  ['initVaultMachineMode', [], 'init_vault_machine_mode', {}],
  ['changeVaultPassphrase', ['oldPassphrase-v', 'newPassphrase-v'], 'change_vault_passphrase', { oldPassphrase: 'oldPassphrase-v', newPassphrase: 'newPassphrase-v' }],
  ['resetVault', [], 'reset_vault', {}],
  ['encryptionStatus', [], 'encryption_status', {}],
  ['recoveryWordsShow', ['passphrase-v'], 'recovery_words_show', { passphrase: 'passphrase-v' }],
  ['recoveryWordsAcknowledge', [], 'recovery_words_acknowledge', {}],
  ['recoveryWordsRestore', ['words-v'], 'recovery_words_restore', { words: 'words-v' }],
  ['contentKeyStartNew', [], 'content_key_start_new', {}],
  ['recordingSnapshot', [], 'recording_snapshot', {}],
  ['defaultRecordingTitle', [], 'default_recording_title', {}],
  ['listAudioSources', [], 'list_audio_sources', {}],
  ['pauseRecording', [], 'pause_recording', {}],
  ['resumeRecording', [], 'resume_recording', {}],
  ['switchRecordingMic', ['sourceId-v'], 'switch_recording_mic', { sourceId: 'sourceId-v' }],
  ['setMicMuted', ['muted-v'], 'set_mic_muted', { muted: 'muted-v' }],
  ['stopRecording', [], 'stop_recording', {}],
  ['finishRecording', [], 'finish_recording', {}],
  ['cancelRecording', [], 'cancel_recording', {}],
  ['speechLevelsList', [], 'speech_levels_list', {}],
  ['speechLevelSetOverride', ['device-v', 'dbfs-v'], 'speech_level_set_override', { device: 'device-v', dbfs: 'dbfs-v' }],
  ['calibrateSpeechLevel', ['sourceId-v', 'device-v'], 'calibrate_speech_level', { sourceId: 'sourceId-v', device: 'device-v' }],
  ['readLiveNames', ['sessionId-v'], 'read_live_names', { sessionId: 'sessionId-v' }],
  ['readLiveTranscript', ['sessionId-v'], 'read_live_transcript', { sessionId: 'sessionId-v' }],
  ['readFinalizeStatus', ['sessionId-v'], 'read_finalize_status', { sessionId: 'sessionId-v' }],
  ['finalizeRecovery', ['sessionId-v'], 'finalize_recovery', { sessionId: 'sessionId-v' }],
  ['retryFinalize', ['sessionId-v'], 'retry_finalize', { sessionId: 'sessionId-v' }],
  ['markSessionComplete', ['sessionId-v'], 'mark_session_complete', { sessionId: 'sessionId-v' }],
  ['repairSession', ['sessionId-v'], 'repair_session', { sessionId: 'sessionId-v' }],
  ['listSessions', [], 'list_sessions', {}],
  ['readSession', ['sessionId-v'], 'read_session', { sessionId: 'sessionId-v' }],
  ['pickImportAudio', [], 'pick_import_audio', {}],
  ['deleteSession', ['sessionId-v'], 'delete_session', { sessionId: 'sessionId-v' }],
  ['recordingsStats', [], 'recordings_stats', {}],
  ['recordingsDeleteAll', [], 'recordings_delete_all', {}],
  ['sessionMetaGet', ['sessionId-v'], 'session_meta_get', { sessionId: 'sessionId-v' }],
  ['sessionNotesLoad', ['sessionId-v'], 'session_notes_load', { sessionId: 'sessionId-v' }],
  ['sessionNotesSave', ['sessionId-v', 'markdown-v'], 'session_notes_save', { sessionId: 'sessionId-v', markdown: 'markdown-v' }],
  ['splitSessionAt', ['sessionId-v', 'cutMs-v'], 'split_session_at', { sessionId: 'sessionId-v', cutMs: 'cutMs-v' }],
  ['truncateSessionAfter', ['sessionId-v', 'cutMs-v'], 'truncate_session_after', { sessionId: 'sessionId-v', cutMs: 'cutMs-v' }],
  ['sessionHasPlaybackAudio', ['sessionId-v'], 'session_has_playback_audio', { sessionId: 'sessionId-v' }],
  ['sessionPlaybackUrl', ['sessionId-v'], 'session_playback_url', { sessionId: 'sessionId-v' }],
  ['sessionPlaybackRelease', ['url-v'], 'session_playback_release', { url: 'url-v' }],
  ['exportSessionAudio', ['sessionId-v', 'format-v', 'defaultFileName-v'], 'export_session_audio', { sessionId: 'sessionId-v', format: 'format-v', defaultFileName: 'defaultFileName-v' }],
  ['sessionExportMd', ['sessionId-v'], 'session_export_md', { sessionId: 'sessionId-v' }],
  ['listTags', [], 'list_tags', {}],
  ['searchTags', ['query-v'], 'search_tags', { query: 'query-v' }],
  ['deleteTag', ['id-v', 'force-v'], 'delete_tag', { id: 'id-v', force: 'force-v' }],
  ['sessionAssignTags', ['sessionId-v', 'tagIds-v'], 'session_assign_tags', { sessionId: 'sessionId-v', tagIds: 'tagIds-v' }],
  ['tagSuggestPrerecord', ['title-v', 'calendar-v'], 'tag_suggest_prerecord', { title: 'title-v', calendar: 'calendar-v' }],
  ['tagSuggestForSession', ['sessionId-v'], 'tag_suggest_for_session', { sessionId: 'sessionId-v' }],
  ['sessionApplyTagSuggestions', ['sessionId-v', 'tagIds-v', 'dismissTagIds-v'], 'session_apply_tag_suggestions', { sessionId: 'sessionId-v', tagIds: 'tagIds-v', dismissTagIds: 'dismissTagIds-v' }],
  ['sessionDismissTagSuggestions', ['sessionId-v', 'tagIds-v'], 'session_dismiss_tag_suggestions', { sessionId: 'sessionId-v', tagIds: 'tagIds-v' }],
  ['sessionUndismissTagSuggestions', ['sessionId-v', 'tagIds-v'], 'session_undismiss_tag_suggestions', { sessionId: 'sessionId-v', tagIds: 'tagIds-v' }],
  ['listSessionSpeakers', ['sessionId-v'], 'list_session_speakers', { sessionId: 'sessionId-v' }],
  ['addSessionSpeaker', ['sessionId-v', 'displayName-v', 'email-v', 'voiceprintId-v'], 'add_session_speaker', { sessionId: 'sessionId-v', displayName: 'displayName-v', email: 'email-v', voiceprintId: 'voiceprintId-v' }],
  ['removeSpeakerCluster', ['sessionId-v', 'clusterId-v'], 'remove_speaker_cluster', { sessionId: 'sessionId-v', clusterId: 'clusterId-v' }],
  ['detachSpeakerVoiceprint', ['sessionId-v', 'clusterId-v'], 'detach_speaker_voiceprint', { sessionId: 'sessionId-v', clusterId: 'clusterId-v' }],
  ['sessionSpeakerSampleText', ['sessionId-v', 'clusterId-v'], 'session_speaker_sample_text', { sessionId: 'sessionId-v', clusterId: 'clusterId-v' }],
  ['sessionSpeakerSampleAudioBytes', ['sessionId-v', 'clusterId-v'], 'session_speaker_sample_audio_bytes', { sessionId: 'sessionId-v', clusterId: 'clusterId-v' }],
  ['diarizeCount', ['sessionId-v'], 'diarize_count', { sessionId: 'sessionId-v' }],
  ['voiceModelStatus', [], 'voice_model_status', {}],
  ['embeddingModelStatus', [], 'embedding_model_status', {}],
  ['liveNamesModelStatus', [], 'live_names_model_status', {}],
  ['listVoiceprints', [], 'list_voiceprints', {}],
  ['deleteVoiceprint', ['id-v'], 'delete_voiceprint', { id: 'id-v' }],
  ['rematchAllSessions', [], 'rematch_all_sessions', {}],
  ['listContacts', [], 'list_contacts', {}],
  ['listProviders', [], 'list_providers', {}],
  ['aiJobsList', [], 'ai_jobs_list', {}],
  ['summaryLoad', ['sessionId-v'], 'summary_load', { sessionId: 'sessionId-v' }],
  ['summarySaveEdit', ['sessionId-v', 'markdown-v'], 'summary_save_edit', { sessionId: 'sessionId-v', markdown: 'markdown-v' }],
  ['listPrompts', [], 'list_prompts', {}],
  ['deletePrompt', ['id-v'], 'delete_prompt', { id: 'id-v' }],
  ['resetPrompt', ['id-v'], 'reset_prompt', { id: 'id-v' }],
  ['setDefaultSummaryPrompt', ['id-v'], 'set_default_summary_prompt', { id: 'id-v' }],
  ['analysisLoad', ['sessionId-v', 'promptId-v'], 'analysis_load', { sessionId: 'sessionId-v', promptId: 'promptId-v' }],
  ['loadSessionChapters', ['sessionId-v'], 'load_session_chapters', { sessionId: 'sessionId-v' }],
  ['liveChatLoad', ['sessionId-v'], 'live_chat_load', { sessionId: 'sessionId-v' }],
  ['liveChatDelete', ['sessionId-v'], 'live_chat_delete', { sessionId: 'sessionId-v' }],
  ['listAsrModels', [], 'list_asr_models', {}],
  ['setActiveAsrModel', ['id-v'], 'set_active_asr_model', { id: 'id-v' }],
  ['deleteAsrModel', ['id-v'], 'delete_asr_model', { id: 'id-v' }],
  ['builtinModelStatus', [], 'builtin_model_status', {}],
  ['builtinModelDelete', [], 'builtin_model_delete', {}],
  ['downloadQueueStatus', [], 'download_queue_status', {}],
  ['downloadQueueCancel', ['id-v'], 'download_queue_cancel', { id: 'id-v' }],
  ['downloadQueueRetry', ['id-v'], 'download_queue_retry', { id: 'id-v' }],
  ['mcpStatus', [], 'mcp_status', {}],
  ['mcpApply', [], 'mcp_apply', {}],
  ['mcpRegenerateToken', [], 'mcp_regenerate_token', {}],
  ['mcpPortAvailable', ['port-v'], 'mcp_port_available', { port: 'port-v' }],
  ['syncStatus', [], 'sync_status', {}],
  ['linuxFirewallHint', [], 'linux_firewall_hint', {}],
  ['syncPairingBegin', [], 'sync_pairing_begin', {}],
  ['syncPairingCancel', [], 'sync_pairing_cancel', {}],
  ['syncUnpair', ['deviceId-v'], 'sync_unpair', { deviceId: 'deviceId-v' }],
  ['syncRenameDevice', ['deviceId-v', 'name-v'], 'sync_rename_device', { deviceId: 'deviceId-v', name: 'name-v' }],
  ['listCalendarSubscriptions', [], 'list_calendar_subscriptions', {}],
  ['deleteCalendarSubscription', ['id-v'], 'delete_calendar_subscription', { id: 'id-v' }],
  ['refreshCalendars', [], 'refresh_calendars', {}],
  ['dismissCalendarEvent', ['subscriptionId-v', 'uid-v'], 'dismiss_calendar_event', { subscriptionId: 'subscriptionId-v', uid: 'uid-v' }],
  ['showReminderWindow', ['title-v'], 'show_reminder_window', { title: 'title-v' }],
  ['reminderPayload', [], 'reminder_payload', {}],
  ['reminderAction', ['choice-v'], 'reminder_action', { choice: 'choice-v' }],
  ['listIntegrations', [], 'list_integrations', {}],
  ['deleteIntegration', ['id-v'], 'delete_integration', { id: 'id-v' }],
  ['integrationPush', ['sessionId-v', 'integrationId-v'], 'integration_push', { sessionId: 'sessionId-v', integrationId: 'integrationId-v' }],
  ['integrationHistory', ['limit-v', 'skip-v'], 'integration_history', { limit: 'limit-v', skip: 'skip-v' }],
  ['workflowsList', [], 'workflows_list', {}],
  ['workflowDelete', ['id-v'], 'workflow_delete', { id: 'id-v' }],
  ['workflowHistory', ['limit-v', 'skip-v'], 'workflow_history_read', { limit: 'limit-v', skip: 'skip-v' }],
  ['workflowQueueState', [], 'workflow_queue_state', {}],
];

const STRUCTURED: Row[] = [
  ['pickDirectory', ['profile-move'], 'pick_directory', { purpose: 'profile-move' }],
  ['updateSettings', [{ theme: 'dark' }], 'update_settings', { patch: { theme: 'dark' } }],
  ['updateMachineSettings', [{ nerd_mode: true }], 'update_machine_settings', { patch: { nerd_mode: true } }],
  ['resolveClosePrompt', ['quit'], 'resolve_close_prompt', { choice: 'quit' }],
  ['switchVaultMode', ['new-pass', 'old-pass'], 'switch_vault_mode', { newPassphrase: 'new-pass', currentPassphrase: 'old-pass' }],
  ['switchVaultMode', [null], 'switch_vault_mode', { newPassphrase: null, currentPassphrase: null }],
  ['setClockHour12', [false], 'set_clock_hour12', { hour12: false }],
  ['setClockHour12', [], 'set_clock_hour12', { hour12: true }],
  [
    'startRecording',
    [{ mic_source_id: 3, single_local_speaker: true, title: 'Standup', tag_ids: ['t1'], calendar_link: { event_id: 'e' }, attendees: [{ display_name: 'Ada' }] }],
    'start_recording',
    {
      req: {
        mic_source_id: 3,
        system_source_id: null,
        single_local_speaker: true,
        session_id: null,
        title: 'Standup',
        tag_ids: ['t1'],
        calendar_link: { event_id: 'e' },
        attendees: [{ display_name: 'Ada', role: 'other' }],
      },
    },
  ],
  [
    'startRecording',
    [{ mic_source_id: 4, title: '', tag_ids: [] }],
    'start_recording',
    { req: { mic_source_id: 4, system_source_id: null, session_id: null, title: null } },
  ],
  ['startMicMeter', ['req-1', 7], 'start_mic_meter', { requestId: 'req-1', sourceId: 7 }],
  ['stopMicMeter', ['req-1'], 'stop_mic_meter', { requestId: 'req-1' }],
  ['transcribe', ['s1'], 'transcribe', { req: { session_id: 's1' } }],
  ['dedup', ['s1'], 'dedup', { req: { session_id: 's1' } }],
  ['polish', ['s1'], 'polish', { req: { session_id: 's1' } }],
  ['recordingFinalizeAndSummarize', ['s1'], 'recording_finalize_and_summarize', { req: { session_id: 's1' } }],
  ['recordingFinalizeAndSummarize', ['s1', false], 'recording_finalize_and_summarize', { req: { session_id: 's1' } }],
  [
    'recordingFinalizeAndSummarize',
    ['s1', true],
    'recording_finalize_and_summarize',
    { req: { session_id: 's1', skip_label_gate: true } },
  ],
  [
    'recordingResumeFinalize',
    [{ session_id: 's1' }],
    'recording_resume_finalize',
    { req: { session_id: 's1', skip_label_gate: true } },
  ],
  [
    'recordingResumeFinalize',
    [{ session_id: 's1', skip_label_gate: false }],
    'recording_resume_finalize',
    { req: { session_id: 's1', skip_label_gate: true } },
  ],
  ['searchSessions', [{ query: 'budget' }], 'search_sessions', { req: { query: 'budget' } }],
  [
    'searchSessions',
    [{ query: 'q', tag_ids: ['a'], contact_ids: ['c'], date_from: 1, date_to: 2 }],
    'search_sessions',
    { req: { query: 'q', tag_ids: ['a'], contact_ids: ['c'], date_from: 1, date_to: 2 } },
  ],
  [
    'createNoteSession',
    [{ title: '', notes_md: '# n', tag_ids: ['a'] }],
    'create_note_session',
    { req: { title: null, notes_md: '# n', tag_ids: ['a'] } },
  ],
  [
    'importAudioMeeting',
    [{ title: 'Call', notes_md: '', tag_ids: [], audio_path: '/a.wav', expected_speakers: 3 }],
    'import_audio_meeting',
    { req: { title: 'Call', notes_md: '', tag_ids: [], audio_path: '/a.wav', expected_speakers: 3 } },
  ],
  [
    'importAudioMeeting',
    [{ title: '', notes_md: '', tag_ids: [], audio_path: '/a.wav', expected_speakers: 0 }],
    'import_audio_meeting',
    { req: { title: null, notes_md: '', tag_ids: [], audio_path: '/a.wav', expected_speakers: null } },
  ],
  [
    'sessionMetaUpdate',
    [{ session_id: 's1', title: 'New' }],
    'session_meta_update',
    { req: { session_id: 's1', title: 'New' } },
  ],
  [
    'saveTextFile',
    [{ title: 'Save', defaultFileName: 'a.md', filterName: 'Markdown', extensions: ['md'] }, 'text'],
    'save_text_file',
    { title: 'Save', defaultFileName: 'a.md', filterName: 'Markdown', extensions: ['md'], contents: 'text' },
  ],
  ['createTag', [{ name: 'Ops', color_hex: '#F2A900' }], 'create_tag', { req: { name: 'Ops', color_hex: '#F2A900' } }],
  [
    'updateTag',
    [{ id: 't1', prompt_md: 'p', vocab_md: 'v' }],
    'update_tag',
    { req: { id: 't1', prompt_md: 'p', vocab_md: 'v' } },
  ],
  ['deleteTag', ['t1', true], 'delete_tag', { id: 't1', force: true }],
  ['deleteTag', ['t1'], 'delete_tag', { id: 't1', force: false }],
  ['tagSuggestPrerecord', ['Sync', null], 'tag_suggest_prerecord', { title: 'Sync', calendar: null }],
  ['tagSuggestPrerecord', [], 'tag_suggest_prerecord', { title: null, calendar: null }],
  [
    'setSessionSpeakerLabel',
    ['s1', 2, 'Ada'],
    'set_session_speaker_label',
    { sessionId: 's1', clusterId: 2, displayName: 'Ada', email: null },
  ],
  [
    'setSessionSpeakerLabel',
    ['s1', 2, 'Ada', 'ada@example.org'],
    'set_session_speaker_label',
    { sessionId: 's1', clusterId: 2, displayName: 'Ada', email: 'ada@example.org' },
  ],
  [
    'addSessionSpeaker',
    ['s1', 'Bo'],
    'add_session_speaker',
    { sessionId: 's1', displayName: 'Bo', email: null, voiceprintId: null },
  ],
  ['diarizeSession', ['s1'], 'diarize_session', { sessionId: 's1', expectedSpeakers: null, track: null }],
  ['diarizeSession', ['s1', 3, 'mic'], 'diarize_session', { sessionId: 's1', expectedSpeakers: 3, track: 'mic' }],
  ['diarizeAttendeeCount', ['s1'], 'diarize_attendee_count', { sessionId: 's1', track: null }],
  [
    'renameVoiceprint',
    [{ id: 'v1', display_name: 'Ada' }],
    'rename_voiceprint',
    { req: { id: 'v1', display_name: 'Ada', email: null } },
  ],
  [
    'enrollVoiceprintFromSpeaker',
    [{ session_id: 's1', cluster_id: 1, display_name: 'Ada' }],
    'enroll_voiceprint_from_speaker',
    { req: { session_id: 's1', cluster_id: 1, display_name: 'Ada', email: null, allow_mixed: false } },
  ],
  [
    'enrollVoiceprintFromSpeaker',
    [{ session_id: 's1', cluster_id: 1, display_name: 'Ada', email: 'a@b.c', allow_mixed: true }],
    'enroll_voiceprint_from_speaker',
    { req: { session_id: 's1', cluster_id: 1, display_name: 'Ada', email: 'a@b.c', allow_mixed: true } },
  ],
  ['setAiProvider', ['local'], 'set_ai_provider', { provider: 'local' }],
  [
    'setProvider',
    ['openai', { api_key: 'sk', model: 'm' }],
    'set_provider',
    { provider: 'openai', config: { api_key: 'sk', model: 'm', base_url: null, context_tokens: null } },
  ],
  ['listProviderModels', ['ollama', '', ''], 'list_provider_models', { provider: 'ollama', apiKey: null, baseUrl: null }],
  [
    'listProviderModels',
    ['openai', 'sk', 'http://h'],
    'list_provider_models',
    { provider: 'openai', apiKey: 'sk', baseUrl: 'http://h' },
  ],
  [
    'probeContextLength',
    ['ollama', '', 'llama'],
    'probe_context_length',
    { provider: 'ollama', baseUrl: null, model: 'llama' },
  ],
  ['summaryRegenerate', ['s1'], 'summary_regenerate', { sessionId: 's1', promptId: null }],
  ['summaryRegenerate', ['s1', 'p1'], 'summary_regenerate', { sessionId: 's1', promptId: 'p1' }],
  [
    'savePrompt',
    [{ name: 'Brief', directive_md: 'd', output: 'summary' }],
    'save_prompt',
    { req: { id: null, name: 'Brief', directive_md: 'd', output: 'summary' } },
  ],
  ['runAnalysis', [{ session_id: 's1', prompt_id: 'p1' }], 'run_analysis', { req: { session_id: 's1', prompt_id: 'p1' } }],
  ['extractSessionChapters', ['s1'], 'extract_session_chapters', { req: { session_id: 's1' } }],
  ['downloadQueueEnqueue', ['asr', 'm1'], 'download_queue_enqueue', { kind: 'asr', id: 'm1' }],
  ['addCalendarSubscription', [{ name: 'Work', url: 'webcal://x' }], 'add_calendar_subscription', { req: { name: 'Work', url: 'webcal://x' } }],
  [
    'updateCalendarSubscription',
    [{ id: 'c1', enabled: false }],
    'update_calendar_subscription',
    { req: { id: 'c1', enabled: false } },
  ],
  ['listUpcomingEvents', [], 'list_upcoming_events', { req: { days: null } }],
  ['listUpcomingEvents', [7], 'list_upcoming_events', { req: { days: 7 } }],
  [
    'upsertIntegration',
    [
      {
        name: 'Hook',
        enabled: true,
        webhook_url: 'https://h',
        auth: { type: 'bearer', token: 't' },
        payloads: { summary: true, notes: false, transcript: false },
      },
    ],
    'upsert_integration',
    {
      req: {
        id: null,
        name: 'Hook',
        enabled: true,
        webhook_url: 'https://h',
        auth: { type: 'bearer', token: 't' },
        payloads: { summary: true, notes: false, transcript: false },
      },
    },
  ],
  [
    'workflowUpsert',
    [{ name: 'W', enabled: true, trigger: {}, condition: null, actions: [] }],
    'workflow_upsert',
    { req: { name: 'W', enabled: true, trigger: {}, condition: null, actions: [] } },
  ],
];

// What crosses the wire: JSON, in which a streaming channel is written as its id.
function wire(value: unknown): unknown {
  return JSON.parse(JSON.stringify(value));
}

describe('BackendApi', () => {
  let fake: FakeTransport;
  beforeEach(() => {
    fake = installFakeTransport();
    fake.autoAnswer = () => null;
  });

  it.each([...PLAIN, ...STRUCTURED])('%s sends %s', async (method, args, command, expected) => {
    const fn = (BackendApi as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>)[method];
    expect(fn, `BackendApi.${method}`).toBeTypeOf('function');
    await fn(...args);
    expect(fake.calls).toHaveLength(1);
    expect(fake.calls[0].cmd).toBe(command);
    expect(wire(fake.calls[0].args)).toEqual(expected);
  });

  it('covers every command the back end dispatches, each by one method', () => {
    const methods = Object.keys(BackendApi);
    expect(methods).toHaveLength(184);
    const tested = new Set([...PLAIN, ...STRUCTURED].map(([method]) => method));
    const streaming = ['qaAskStream', 'liveChatSendStream'];
    expect(methods.filter((m) => !tested.has(m) && !streaming.includes(m))).toEqual([]);
    const commands = new Set([...PLAIN, ...STRUCTURED].map(([, , command]) => command));
    commands.add('qa_ask_stream').add('live_chat_send_stream').add('env_profile_dir');
    expect(commands.size).toBe(185);
  });

  it('reads the environment profile folder through the free function', async () => {
    await readEnvProfileDir();
    expect(fake.calls).toEqual([{ cmd: 'env_profile_dir', args: {} }]);
  });

  it('streams library answers through a channel under onToken and resolves with the final result', async () => {
    fake.autoAnswer = null;
    const fragments: string[] = [];
    const answer = BackendApi.qaAskStream('what was decided?', (f) => fragments.push(f));
    const sent = fake.calls[0];
    expect(sent.cmd).toBe('qa_ask_stream');
    expect(sent.args.req).toEqual({ query: 'what was decided?' });
    const channel = sent.args.onToken as Channel<string>;
    expect(channel).toBeInstanceOf(Channel);
    expect(wire(sent.args)).toEqual({ req: { query: 'what was decided?' }, onToken: { __tavik_channel: channel.id } });
    channel.deliver(1, 'world');
    channel.deliver(0, 'hello ');
    fake.answer('qa_ask_stream', { answer: 'hello world' });
    await expect(answer).resolves.toEqual({ answer: 'hello world' });
    expect(fragments).toEqual(['hello ', 'world']);
  });

  it('sends a live chat turn with its request fields and a channel', async () => {
    const req = { session_id: 's1', user_text: 'hi', transcript_tail: 'tail', tail_end_ms: 1200 };
    await BackendApi.liveChatSendStream(req, () => {});
    const sent = fake.calls[0];
    expect(sent.cmd).toBe('live_chat_send_stream');
    expect(sent.args.req).toEqual(req);
    expect(sent.args.onToken).toBeInstanceOf(Channel);
  });

  it('passes a rejection through unchanged', async () => {
    const error = { kind: 'VaultLocked', code: 'TAVIK-E017', message: 'locked', friendly: 'The vault is locked.' };
    fake.autoAnswer = () => {
      throw error;
    };
    await expect(BackendApi.listSessions()).rejects.toBe(error);
  });
});
