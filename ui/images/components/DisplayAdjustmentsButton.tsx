// The toolbar button (and key B) that opens the display-adjustments popover.
import { useCallback, useEffect, useRef, useState } from 'react';
import { isEditableTarget } from '../../shell/keyboard';
import { Icon, Kbd } from '../../shell/components';
import { isNeutralDisplay } from '../display';
import { DisplayAdjustmentsPopover, useDisplaySettings } from './DisplayAdjustmentsPopover';
import './display.css';

/** True for the key that toggles the popover: b or B without Cmd, Ctrl or Alt. */
export function isDisplayToggleKey(e: Pick<KeyboardEvent, 'key' | 'metaKey' | 'ctrlKey' | 'altKey'>): boolean {
  return (e.key === 'b' || e.key === 'B') && !e.metaKey && !e.ctrlKey && !e.altKey;
}

export interface DisplayAdjustmentsButtonProps {
  imageUrl?: string | null;
  channelNames?: readonly (string | null | undefined)[];
}

export function DisplayAdjustmentsButton({ imageUrl, channelNames }: DisplayAdjustmentsButtonProps) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLButtonElement>(null);
  const active = !isNeutralDisplay(useDisplaySettings(channelNames));
  const close = useCallback(() => setOpen(false), []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.repeat || !isDisplayToggleKey(e) || isEditableTarget(e.target)) return;
      e.preventDefault();
      setOpen((o) => !o);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  return (
    <>
      <button
        ref={ref}
        type="button"
        className={open || active ? 'btn btn-sm disp-button disp-button-on' : 'btn btn-sm disp-button'}
        title="Brillo, contraste y canales (B)"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <Icon name="sun" size={14} />
        Ajustes
        <Kbd>B</Kbd>
        {active && <span className="disp-dot" aria-hidden="true" />}
      </button>
      {open && <DisplayAdjustmentsPopover imageUrl={imageUrl} channelNames={channelNames} anchorRef={ref} onClose={close} />}
    </>
  );
}
