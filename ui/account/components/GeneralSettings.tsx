// The small settings rows: default provider, theme, projects folder and the
// donation button.
import { appStore, errorText } from '../../project/appStore';
import type { Theme } from '../../project/settings';
import { PROVIDERS, isProviderId } from '../../providers/catalog';
import { Icon } from '../../shell/components/Icon';
import { openDonateDialog } from '../../shell/donations';
import { isDesktop, pickFolder } from '../../shell/services';
import { SettingsRow } from './SettingsSection';

export const RUN_ACTIVE_FOLDER = 'Hay un análisis en curso: pausalo antes de cambiar la carpeta de proyectos';

export function DefaultProviderSetting() {
  const value = appStore((s) => s.settings.defaultProvider);
  return (
    <SettingsRow label="Proveedor predeterminado" hint="Se propone al crear un proyecto nuevo.">
      <select
        className="select"
        style={{ width: 200 }}
        aria-label="Proveedor predeterminado"
        value={value}
        onChange={(e) => {
          if (isProviderId(e.target.value)) appStore.getState().setSettings({ defaultProvider: e.target.value });
        }}
      >
        {PROVIDERS.map((p) => (
          <option key={p.id} value={p.id}>
            {p.name}
          </option>
        ))}
      </select>
    </SettingsRow>
  );
}

const THEMES: readonly { value: Theme; label: string }[] = [
  { value: 'dark', label: 'Oscuro' },
  { value: 'light', label: 'Claro' },
  { value: 'system', label: 'Sistema' },
];

export function ThemeSelector() {
  const theme = appStore((s) => s.settings.theme);
  return (
    <div className="seg" role="group" aria-label="Tema">
      {THEMES.map((t) => (
        <button key={t.value} type="button" aria-pressed={theme === t.value} onClick={() => appStore.getState().setSettings({ theme: t.value })}>
          {t.label}
        </button>
      ))}
    </div>
  );
}

export function ProjectsFolderSetting({ desktop = isDesktop }: { desktop?: boolean }) {
  const dir = appStore((s) => s.settings.projectsDir);
  const running = appStore((s) => s.runner.active);

  const change = async () => {
    const { toast } = appStore.getState();
    if (appStore.getState().runner.active) {
      toast(RUN_ACTIVE_FOLDER, 'error');
      return;
    }
    let chosen: string | null;
    try {
      chosen = await pickFolder('Carpeta donde se guardan los proyectos');
    } catch (err) {
      toast(errorText(err), 'error');
      return;
    }
    if (!chosen) return;
    // A run may have started while the dialog was open.
    if (appStore.getState().runner.active) {
      toast(RUN_ACTIVE_FOLDER, 'error');
      return;
    }
    appStore.getState().setSettings({ projectsDir: chosen });
  };

  return (
    <SettingsRow
      label="Carpeta de proyectos"
      hint="Cada proyecto es una carpeta con su project.json y sus imágenes. Al cambiarla, se listan los proyectos de la carpeta nueva (no se mueven)."
    >
      <code className="code folder-path" title={dir}>
        {dir}
      </code>
      <button type="button" className="btn" disabled={!desktop || running} onClick={() => void change()}>
        Cambiar…
      </button>
    </SettingsRow>
  );
}

export function DonationSetting() {
  return (
    <SettingsRow label="Donación mensual" hint="Quorvel es gratuito. Una donación ayuda a mantenerlo y a sumar funciones.">
      <button type="button" className="btn" onClick={openDonateDialog}>
        <Icon name="heart" size={14} />
        Donar
      </button>
    </SettingsRow>
  );
}
