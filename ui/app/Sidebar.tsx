// The left edge of every signed-in screen: logo, project switcher, the open
// project's steps and documentation, settings, account and the collapse
// toggle. PageFrame puts it beside a padded main column.
import { useEffect, type ReactNode } from 'react';
import { appStore, type ProjectTab } from '../project/appStore';
import { Avatar } from '../account/components/Avatar';
import { DropdownMenu } from '../shell/components/DropdownMenu';
import { Kbd } from '../shell/components/Kbd';
import { Logo } from '../shell/components/Logo';
import { isEditableTarget, modKeyLabel } from '../shell/keyboard';
import { settingsViewFrom } from './menuModel';
import { ProjectSwitcher } from './sidebar/ProjectSwitcher';
import { SidebarItem, StepBadge } from './sidebar/SidebarItem';
import './sidebar/sidebar.css';
import {
  collapseTooltip,
  contextTooltip,
  currentStep,
  documentsLabel,
  documentsTooltip,
  isCollapseShortcut,
  projectSteps,
  stepTooltip,
} from './sidebar/steps';

export type SidebarKind = 'projects' | 'project' | 'settings';

export interface SidebarActive {
  kind: SidebarKind;
  tab?: ProjectTab;
}

/** The steps without a project's data: their captions and hints, each done flag read apart. */
const STEP_TEMPLATE = { labels: [], trainingImages: [], prompt: { about: '', rules: '', versions: [] }, analyses: [] };

export function Sidebar({ active }: { active: SidebarActive }) {
  const collapsed = appStore((s) => s.settings.sidebarCollapsed === true);
  // What the sidebar shows of the project, read as plain values: a run's writes to the
  // project redraw it only when a step's done mark changes.
  const inProject = active.kind === 'project';
  const hasProject = appStore((s) => s.project !== null);
  const stepsDone = appStore((s) => (inProject && s.project ? projectSteps(s.project).map((step) => (step.done ? '1' : '0')).join('') : ''));
  const documentCount = appStore((s) => s.project?.documents?.length ?? 0);
  const user = appStore((s) => s.user);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!isCollapseShortcut(e, isEditableTarget(e.target))) return;
      e.preventDefault();
      const store = appStore.getState();
      store.setSettings({ sidebarCollapsed: store.settings.sidebarCollapsed !== true });
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const steps = projectSteps(STEP_TEMPLATE).map((step, i) => ({ ...step, done: stepsDone[i] === '1' }));
  const current = currentStep(steps);
  const goTab = (tab: ProjectTab) => appStore.getState().go({ kind: 'project', tab });

  const toggleCollapsed = () => appStore.getState().setSettings({ sidebarCollapsed: !collapsed });

  return (
    <nav className={`sidebar${collapsed ? ' collapsed' : ''}`} aria-label="Navegación principal">
      <div className="sidebar-logo">
        <Logo size={26} wordmark={!collapsed} />
      </div>
      <ProjectSwitcher collapsed={collapsed} highlighted={active.kind === 'projects'} />

      {inProject && hasProject && (
        <>
          {collapsed ? <div className="sidebar-divider" /> : <div className="sidebar-heading">PASOS</div>}
          {steps.map((step) => {
            const isActive = active.tab === step.tab;
            return (
              <SidebarItem
                key={step.tab}
                collapsed={collapsed}
                active={isActive}
                lead={<StepBadge number={step.number} done={step.done} current={current?.tab === step.tab} active={isActive} />}
                label={step.caption}
                tooltip={stepTooltip(step, modKeyLabel)}
                onClick={() => goTab(step.tab)}
              />
            );
          })}
          {collapsed ? <div className="sidebar-divider" /> : <div className="sidebar-heading">DOCUMENTACIÓN</div>}
          <SidebarItem
            collapsed={collapsed}
            active={active.tab === 'documents'}
            icon="file"
            label={documentsLabel(documentCount)}
            tooltip={documentsTooltip(modKeyLabel)}
            onClick={() => goTab('documents')}
          />
          <SidebarItem
            collapsed={collapsed}
            active={active.tab === 'context'}
            icon="history"
            label="Contexto"
            tooltip={contextTooltip(modKeyLabel)}
            onClick={() => goTab('context')}
          />
        </>
      )}

      <div className="sidebar-gap" />

      <SidebarItem
        collapsed={collapsed}
        active={active.kind === 'settings'}
        icon="settings"
        label="Configuración"
        tooltip="Configuración"
        onClick={() => appStore.getState().go(settingsViewFrom(appStore.getState().view))}
      />

      {!inProject && (
        <DropdownMenu
          block
          header={
            <div className="menu-user">
              <strong className="ellipsis">{user?.name || 'Cuenta'}</strong>
              {user?.email && <span className="muted ellipsis">{user.email}</span>}
            </div>
          }
          items={[{ label: 'Cerrar sesión', icon: 'logout', onSelect: () => appStore.getState().logout() }]}
          trigger={(toggle, open) => (
            <SidebarItem
              collapsed={collapsed}
              lead={<Avatar user={user} size={20} />}
              label={user?.name || 'Cuenta'}
              tooltip="Cuenta"
              expanded={open}
              onClick={toggle}
            />
          )}
        />
      )}

      <SidebarItem
        collapsed={collapsed}
        icon={collapsed ? 'chevronRight' : 'chevronLeft'}
        label="Contraer"
        tooltip={collapseTooltip(collapsed, modKeyLabel)}
        trailing={<Kbd>{`${modKeyLabel} B`}</Kbd>}
        onClick={toggleCollapsed}
      />
    </nav>
  );
}

/** A screen beside the sidebar: the projects list or the settings. */
export function PageFrame({ active, children }: { active: SidebarKind; children: ReactNode }) {
  return (
    <div className="page-frame">
      <Sidebar active={{ kind: active }} />
      <div className="page-frame-main">{children}</div>
    </div>
  );
}
