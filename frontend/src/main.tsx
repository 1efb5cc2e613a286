import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { transport } from './bridge/transport';
import { PageRoot } from './root/PageRoot';
import './styles/index.css';

const label = transport().windowLabel();
if (label === 'mini') document.documentElement.classList.add('is-mini');
if (label === 'reminder') document.documentElement.classList.add('is-reminder');

const mount = document.getElementById('root');
if (mount) {
  createRoot(mount).render(
    <StrictMode>
      <PageRoot label={label} />
    </StrictMode>,
  );
}
