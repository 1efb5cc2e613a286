import { ConfirmHost } from '../confirm/confirmService';
import { AppRoot } from './AppRoot';
import { MiniStandIn, useEscapeToMainWindow } from './MiniStandIn';
import { windowView } from './windowViews';

function MiniRoot() {
  useEscapeToMainWindow();
  const View = windowView('mini') ?? MiniStandIn;
  return (
    <>
      <View />
      <ConfirmHost />
    </>
  );
}

function ReminderRoot() {
  const View = windowView('reminder');
  return (
    <>
      {View ? <View /> : null}
      <ConfirmHost />
    </>
  );
}

/** Mounts what the window's label asks for. */
export function PageRoot({ label }: { label: string }) {
  if (label === 'mini') return <MiniRoot />;
  if (label === 'reminder') return <ReminderRoot />;
  return <AppRoot />;
}
