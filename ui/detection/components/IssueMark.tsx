// The mark of an analysed image whose detection left something out: a warning
// icon and "Con avisos" in place of the image's "Listo", whose texts show
// beside it while the pointer is over it or it has the keyboard's focus (and
// stay while it is pressed), and are its description for screen readers. The
// texts are drawn in a layer of the page's body, so no card or scrolling
// table cuts them; where they go is read once, as they open.
import { useId, useLayoutEffect, useRef, useState, type CSSProperties } from 'react';
import { createPortal } from 'react-dom';
import { Icon } from '../../shell/components';
import { ISSUES_STATUS } from '../imageIssues';
import './atoms.css';

export interface IssueMarkProps {
  issues: readonly string[];
  /** Only the icon (narrow places); the accessible name stays "Con avisos". */
  compact?: boolean;
}

const GAP = 6;
const EDGE = 8;

/** Where the texts go: under the mark, or over it when there is no room below; inside the window. */
function placeTip(mark: DOMRect, tip: { width: number; height: number }, view: { width: number; height: number }): { left: number; top: number } {
  const left = Math.max(EDGE, Math.min(mark.left, view.width - tip.width - EDGE));
  const below = mark.bottom + GAP;
  const above = mark.top - GAP - tip.height;
  const top = below + tip.height > view.height - EDGE && above >= EDGE ? above : below;
  return { left, top };
}

export function IssueMark({ issues, compact = false }: IssueMarkProps) {
  const id = useId();
  const markRef = useRef<HTMLButtonElement>(null);
  const tipRef = useRef<HTMLDivElement>(null);
  const [hovered, setHovered] = useState(false);
  const [focused, setFocused] = useState(false);
  const [pinned, setPinned] = useState(false);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  const open = hovered || focused || pinned;

  useLayoutEffect(() => {
    if (!open) {
      setPlace(null);
      return;
    }
    const mark = markRef.current;
    const tip = tipRef.current;
    if (!mark || !tip) return;
    setPlace(placeTip(mark.getBoundingClientRect(), { width: tip.offsetWidth, height: tip.offsetHeight }, { width: window.innerWidth, height: window.innerHeight }));
  }, [open]);

  const tipStyle: CSSProperties = place ? { left: place.left, top: place.top } : { left: -10000, top: 0 };
  return (
    <>
      <button
        ref={markRef}
        type="button"
        className={compact ? 'issue-mark compact' : 'issue-mark'}
        aria-label={ISSUES_STATUS}
        aria-describedby={`${id}-texts`}
        // No tooltip of its own, nor the card's: the texts show instead.
        title=""
        onMouseEnter={() => setHovered(true)}
        onMouseLeave={() => setHovered(false)}
        onFocus={() => setFocused(true)}
        onBlur={() => {
          setFocused(false);
          setPinned(false);
        }}
        onClick={(e) => {
          // The card or row around it opens its image on a click: this one is the mark's.
          e.stopPropagation();
          setPinned((p) => !p);
        }}
        onKeyDown={(e) => {
          if (e.key === 'Escape' && open) {
            e.stopPropagation();
            setHovered(false);
            setFocused(false);
            setPinned(false);
          } else if (e.key === 'Enter' || e.key === ' ') {
            // Pressing it is the mark's own action, not the card's.
            e.stopPropagation();
          }
        }}
      >
        <Icon name="warning" size={12} className="issue-mark-icon" />
        {!compact && <span>{ISSUES_STATUS}</span>}
      </button>
      <span id={`${id}-texts`} className="visually-hidden">
        {issues.join(' ')}
      </span>
      {open &&
        createPortal(
          <div ref={tipRef} role="tooltip" className="issue-tip" style={tipStyle}>
            {issues.map((text, i) => (
              <p key={i}>{text}</p>
            ))}
          </div>,
          document.body,
        )}
    </>
  );
}
