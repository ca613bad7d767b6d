// Opens a web page outside the program: the system browser on the desktop,
// a new window without access to this page in a plain browser.
// This module is glue between the interface and the shell's opener service.
import { openUrl } from '../../shell/bridge';
import { isDesktop } from '../../shell/services';

export async function openExternalUrl(url: string): Promise<void> {
  if (isDesktop) {
    await openUrl(url);
    return;
  }
  window.open(url, '_blank', 'noopener,noreferrer');
}
