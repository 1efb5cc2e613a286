import { useEffect, useState } from 'react';
import { openLink } from '../bridge/openLink';
import { BackendApi } from '../bridge/backendApi';
import { showNotice } from '../confirm/confirmService';
import { SettingsGroup, Switch } from '../layout/Settings';
import { siteUrl } from '../root/site';
import { saveSetting } from '../settings/saving';
import { LegalDialog } from './LegalDialog';
import { OpenSourceLicenses } from './OpenSourceLicenses';
import { releaseNotesUrl, SOURCE_REPOSITORY_URL, updateFailureNotice, updateNotice, type UpdateAnswer } from './aboutText';

interface BuildInfo {
  version: string;
  sha: string;
  tagged: boolean;
}

// Every address opens in the system browser, never in a window of the application.
function openExternal(url: string): void {
  openLink(url, 'this page');
}

function ExternalLink({ url, children }: { url: string; children: string }) {
  return (
    <a
      className="gold-link"
      href={url}
      rel="noreferrer"
      onClick={(event) => {
        event.preventDefault();
        openExternal(url);
      }}
    >
      {children}
    </a>
  );
}

/** The build, update checks, the legal documents and the credits. */
export function AboutSection({ settings }: { settings: Record<string, unknown> }) {
  const [info, setInfo] = useState<BuildInfo | null>(null);
  const [checking, setChecking] = useState(false);
  const [legal, setLegal] = useState(false);

  useEffect(() => {
    BackendApi.buildInfo().then(
      (answer: BuildInfo) => setInfo(answer && typeof answer.version === 'string' ? answer : null),
      () => {},
    );
  }, []);

  const check = async () => {
    setChecking(true);
    try {
      const notice = updateNotice((await BackendApi.checkForUpdate()) as UpdateAnswer);
      setChecking(false);
      await showNotice(notice.title, <span style={{ whiteSpace: 'pre-line' }}>{notice.body}</span>);
    } catch (failure) {
      setChecking(false);
      const notice = updateFailureNotice(failure);
      await showNotice(notice.title, notice.body);
    }
  };

  const site = siteUrl('');
  return (
    <>
      <div className="about">
        <span className="about-mark" role="img" aria-label="Tavik" />
        <p>
          <strong>Tavik</strong> — Record · Recognize · Recall
        </p>
        <p className="meta about-version">
          {`Version ${info?.version ?? '…'}`}
          {info?.sha ? ` · build ${info.sha}` : ''}
          {info ? (
            <>
              {' · '}
              <button type="button" className="btn-link" onClick={() => openExternal(releaseNotesUrl(info.version))}>
                Release notes ↗
              </button>
            </>
          ) : null}
        </p>
        <button
          type="button"
          className="btn"
          disabled={checking}
          title="Asks the Tavik update server whether a newer release exists. Nothing is downloaded or installed."
          onClick={() => void check()}
        >
          {checking ? 'Checking…' : 'Check for new version now'}
        </button>
        <label className="about-toggle">
          <Switch
            checked={settings.auto_update_check === true}
            label="Check for new versions automatically"
            onChange={(next) => saveSetting({ auto_update_check: next })}
          />
          Check automatically
        </label>
        <p className="meta">Tells you when an update exists. Never downloads or installs on its own.</p>
        <button type="button" className="btn" onClick={() => setLegal(true)}>
          View Terms &amp; Privacy
        </button>
        {info && !info.tagged ? <p className="build-warning">For testing purposes only — do not distribute</p> : null}
        <footer className="about-footer">
          <span className="brand-lockup">Tavik</span>
          <p className="meta">{`Made by the Tavik team, ${new Date().getFullYear()}.`}</p>
          <details className="set-group__details">
            <summary className="set-group__summary">Legal &amp; credits</summary>
            <p>
              <button type="button" className="btn-link" onClick={() => openExternal(site)}>
                {`${site} ↗`}
              </button>
            </p>
            <p>
              <button type="button" className="btn-link" onClick={() => openExternal(SOURCE_REPOSITORY_URL)}>
                {`${SOURCE_REPOSITORY_URL} ↗`}
              </button>
            </p>
            <p className="meta">
              Tavik is licensed to you under its Terms of Service. It includes open-source components under their own licences, listed below
              and in THIRD-PARTY-LICENSES.txt.
            </p>
          </details>
        </footer>
      </div>
      <SettingsGroup
        title="Open-source models"
        hint="Tavik uses these on-device models for transcription and speaker labeling. All audio stays on your machine when you use them."
      >
        <ul className="about-models">
          <li>
            <strong>Nemotron Speech Streaming 0.6B</strong> — © NVIDIA Corporation, licensed under the{' '}
            <ExternalLink url="https://www.nvidia.com/en-us/agreements/enterprise-software/nvidia-open-model-license/">NVIDIA Open Model License</ExternalLink>. The ONNX
            export was adapted from the sherpa-onnx export script (Apache-2.0).
          </li>
          <li>
            <strong>Whisper (GGML)</strong> — OpenAI Whisper, MIT. Downloaded from{' '}
            <ExternalLink url="https://huggingface.co/ggerganov/whisper.cpp">the whisper.cpp model repository</ExternalLink>.
          </li>
          <li>
            <strong>WeSpeaker ResNet34 (VoxCeleb)</strong> — by the WeSpeaker authors, CC-BY-4.0. Source:{' '}
            <ExternalLink url="https://github.com/wenet-e2e/wespeaker">WeSpeaker</ExternalLink>.
          </li>
          <li>
            <strong>pyannote segmentation 3.0</strong> — by pyannote, MIT. Source:{' '}
            <ExternalLink url="https://huggingface.co/pyannote/segmentation-3.0">pyannote/segmentation-3.0</ExternalLink>.
          </li>
          <li>
            <strong>Gemma 4 E4B</strong> (the built-in language model) — Google, Apache-2.0:{' '}
            <ExternalLink url="https://ai.google.dev/gemma/docs/gemma_4_license">Gemma licence</ExternalLink>.
          </li>
        </ul>
        <OpenSourceLicenses />
      </SettingsGroup>
      {legal ? <LegalDialog onClose={() => setLegal(false)} /> : null}
    </>
  );
}
