import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { installDragRegions } from './bridge/dragRegions';
import { transport } from './bridge/transport';
import { PageRoot } from './root/PageRoot';
import './styles/index.css';

const label = transport().windowLabel();
if (label === 'mini') document.documentElement.classList.add('is-mini');
if (label === 'reminder') document.documentElement.classList.add('is-reminder');
installDragRegions();

const mount = document.getElementById('root');
if (mount) {
  createRoot(mount).render(
    <StrictMode>
      <PageRoot label={label} />
    </StrictMode>,
  );
}
