import { useEffect, useState } from 'react';
import { applyCssTheme } from '../appearance/cssTheme';
import { isMacPlatform } from '../appearance/platform';
import { clampZoom, saveZoomStep, ZOOM_MAX, ZOOM_MIN } from '../appearance/zoom';
import { BackendApi } from '../bridge/backendApi';
import { errorText } from '../bridge/errorText';
import { Select } from '../controls/Select';
import { SettingsGroup, SettingsRow, Switch } from '../layout/Settings';
import { patchMachineSettings, useMachineSettings, useNerdMode } from '../state/stores';
import { saveMachineSetting, showSaveFailed } from './saving';

const THEMES = [
  ['light', 'Light'],
  ['dark', 'Dark'],
  ['system', 'Match system'],
] as const;

/** The page's text size: A−, the percentage, A+ and Reset, saved to this machine. */
export function TextSizeControl() {
  const machine = useMachineSettings();
  const factor = clampZoom(machine?.ui_zoom ?? 1);
  return (
    <div className="zoom-control">
      <div className="stepper">
        <button
          type="button"
          className="stepper__btn"
          aria-label="Decrease text size"
          disabled={factor <= ZOOM_MIN}
          onClick={() => saveZoomStep('out')}
        >
          A−
        </button>
        <span className="stepper__value" aria-live="polite">
          {Math.round(factor * 100)}%
        </span>
        <button
          type="button"
          className="stepper__btn"
          aria-label="Increase text size"
          disabled={factor >= ZOOM_MAX}
          onClick={() => saveZoomStep('in')}
        >
          A+
        </button>
      </div>
      <button type="button" className="btn-link" disabled={factor === 1} onClick={() => saveZoomStep('reset')}>
        Reset
      </button>
    </div>
  );
}

export function DisplaySection({ machine, machineName }: { machine: Record<string, unknown>; machineName: string }) {
  const nerd = useNerdMode();
  const [themes, setThemes] = useState<string[] | null>(null);
  const [themeError, setThemeError] = useState('');

  useEffect(() => {
    BackendApi.listCssThemes().then(
      (list: string[]) => setThemes(list ?? []),
      (failure: unknown) => setThemeError(errorText(failure)),
    );
  }, []);

  const appearance = typeof machine.appearance === 'string' ? machine.appearance : 'system';
  const cssTheme = typeof machine.css_theme === 'string' ? machine.css_theme : '';

  async function chooseTheme(name: string) {
    const failure = await applyCssTheme(name === '' ? null : name);
    setThemeError(failure ?? '');
    saveMachineSetting({ css_theme: name === '' ? null : name });
  }

  const trayLabel = isMacPlatform() ? 'Show Tavik in the menu bar' : 'Show Tavik in the system tray';
  return (
    <>
      <SettingsGroup title="Appearance" scope={machineName}>
        <SettingsRow label="Text size">
          <TextSizeControl />
        </SettingsRow>
        <SettingsRow label="Theme" stacked>
          <div className="theme-cards">
            {THEMES.map(([value, name]) => (
              <button
                key={value}
                type="button"
                className="theme-card"
                aria-pressed={appearance === value}
                onClick={() => patchMachineSettings({ appearance: value }).catch(showSaveFailed)}
              >
                <span className={`theme-card__prev theme-card__prev--${value}`}>
                  <span />
                  <span />
                  <span />
                </span>
                <span className="theme-card__name">{name}</span>
              </button>
            ))}
          </div>
        </SettingsRow>
        {nerd ? (
          <SettingsRow
            label="Theme file"
            help={
              <>
                Optional CSS from the profile's <code>css/</code> folder, loaded on top of the theme above. Edit{' '}
                <code>default.css</code> for a commented reference.
              </>
            }
          >
            <div>
              <Select
                className="set-select"
                ariaLabel="Theme file"
                value={cssTheme}
                disabled={themes === null}
                options={[{ value: '', label: 'None' }, ...(themes ?? []).map((t) => ({ value: t, label: t }))]}
                onChange={(value) => void chooseTheme(value)}
              />
              {themeError ? (
                <p className="set-row__help meta--danger">{themeError} — using the built-in look.</p>
              ) : null}
            </div>
          </SettingsRow>
        ) : null}
      </SettingsGroup>
      <SettingsGroup title="Advanced" scope={machineName}>
        <SettingsRow label="Nerd Mode" help="Shows every screen and setting. Off hides the ones most people never need.">
          <Switch
            label="Nerd Mode"
            checked={nerd}
            onChange={(on) => patchMachineSettings({ nerd_mode: on }).catch(showSaveFailed)}
          />
        </SettingsRow>
        {nerd ? (
          <>
            <SettingsRow label={trayLabel}>
              <Switch
                label={trayLabel}
                checked={machine.show_tray_icon !== false}
                onChange={(on) => saveMachineSetting({ show_tray_icon: on })}
              />
            </SettingsRow>
            <SettingsRow label="Minimize on close?">
              <Switch
                label="Minimize on close?"
                checked={machine.minimize_on_close === true}
                onChange={(on) => saveMachineSetting({ minimize_on_close: on })}
              />
            </SettingsRow>
          </>
        ) : null}
      </SettingsGroup>
    </>
  );
}
