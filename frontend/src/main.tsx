import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { startAppearanceSync } from './appearance/appearance';
import { installDragRegions } from './bridge/dragRegions';
import { transport } from './bridge/transport';
import { loadFirstFaces } from './fonts/firstFaces';
import { installKeyBlockers } from './root/keyBlockers';
import { PageRoot } from './root/PageRoot';
import './styles/index.css';

installKeyBlockers();
const label = transport().windowLabel();
if (label === 'mini') document.documentElement.classList.add('is-mini');
if (label === 'reminder') document.documentElement.classList.add('is-reminder');
installDragRegions();
startAppearanceSync();

const mount = document.getElementById('root');
if (mount) {
  void loadFirstFaces(document.fonts).then(() =>
    createRoot(mount).render(
      <StrictMode>
        <PageRoot label={label} />
      </StrictMode>,
    ),
  );
}
