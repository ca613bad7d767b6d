// One entry of the sidebar, and the round step marker.
import { useState, type ReactNode } from 'react';
import { Icon } from '../../shell/components/Icon';
import type { IconName } from '../../shell/components/icons';
import { itemTitle } from './steps';

export interface SidebarItemProps {
  collapsed: boolean;
  active?: boolean;
  icon?: IconName;
  lead?: ReactNode;
  label: string;
  tooltip?: string;
  onClick?: () => void;
  trailing?: ReactNode;
  /** Extra attributes for a trigger (menus). */
  expanded?: boolean;
}

export function SidebarItem({ collapsed, active = false, icon, lead, label, tooltip, onClick, trailing, expanded }: SidebarItemProps) {
  const [hover, setHover] = useState(false);
  return (
    <button
      type="button"
      className={`sidebar-item${active ? ' active' : ''}${collapsed ? ' collapsed' : ''}`}
      aria-label={label}
      aria-current={active ? 'page' : undefined}
      aria-expanded={expanded}
      title={itemTitle(collapsed, label, tooltip)}
      onClick={onClick}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
    >
      <span className="sidebar-item-lead">{lead ?? (icon ? <Icon name={icon} size={18} /> : null)}</span>
      {!collapsed && <span className="sidebar-item-label ellipsis">{label}</span>}
      {!collapsed && hover && trailing && <span className="sidebar-item-trailing">{trailing}</span>}
    </button>
  );
}

export interface StepBadgeProps {
  number: number;
  done: boolean;
  current: boolean;
  active: boolean;
}

export function StepBadge({ number, done, current, active }: StepBadgeProps) {
  const state = done ? 'done' : active ? 'active' : current ? 'current' : 'other';
  return (
    <span className={`step-badge step-badge-${state}`} data-state={state}>
      {done ? <Icon name="check" size={12} stroke={2.4} /> : number}
    </span>
  );
}
