// The settings screen: everything that belongs to the user and this computer
// rather than to a project. Every change is written at once.
import { appStore } from '../project/appStore';
import { PROVIDERS } from '../providers/catalog';
import { ProviderKeyCard } from '../account/components/KeyCard';
import { Icon } from '../shell/components/Icon';
import { isDesktop } from '../shell/services';
import { PageFrame } from './Sidebar';
import { AccountCard } from '../account/components/AccountCard';
import { DefaultProviderSetting, DonationSetting, ProjectsFolderSetting, ThemeSelector } from '../account/components/GeneralSettings';
import { LocalModelCard } from '../account/components/LocalModelCard';
import { PriceOverridesCard } from '../account/components/PriceOverridesCard';
import { SettingsRow, SettingsSection } from '../account/components/SettingsSection';
import '../account/components/settings.css';

function BackButton() {
  const view = appStore((s) => s.view);
  const project = appStore((s) => s.project);
  if (view.kind !== 'settings' || view.from !== 'project' || !project) return null;
  const label = `Volver a ${project.name}`;
  const back = () => {
    const { back: stored, go } = appStore.getState();
    if (stored) go(stored.view, stored.focus);
    else go({ kind: 'project', tab: 'training' });
  };
  return (
    <button type="button" className="btn btn-ghost settings-back" title={label} onClick={back}>
      <Icon name="chevronLeft" size={14} />
      <span className="ellipsis">{label}</span>
    </button>
  );
}

function PrivacyBanner() {
  return (
    <div className="banner info settings-privacy">
      <Icon name="lock" className="banner-icon" />
      <div className="banner-text">
        <div>
          <strong>Las claves se guardan solo en este equipo</strong>
          {isDesktop && ', en el llavero del sistema operativo. No se copian a los proyectos ni se exportan.'}
        </div>
        <div>
          <strong>Las imágenes se envían al proveedor elegido</strong> cuando probás el prompt o corrés un análisis, junto con los recortes de ejemplo.
          Revisá la política de datos del proveedor antes de usar imágenes sensibles.
        </div>
      </div>
    </div>
  );
}

export function SettingsScreen() {
  return (
    <PageFrame active="settings">
      <div className="settings-head">
        <h1>Configuración</h1>
        <BackButton />
      </div>
      <div className="settings-column">
        <SettingsSection
          title="Modelos y claves de API"
          description="Cada usuario usa su propia clave del proveedor que elija. Cada proyecto usa un proveedor, que se puede cambiar cuando quieras desde el selector arriba a la derecha del proyecto."
        >
          <div className="settings-key-grid">
            <PrivacyBanner />
            {PROVIDERS.map((info) => (
              <ProviderKeyCard key={info.id} info={info} />
            ))}
            <LocalModelCard />
          </div>
          <div className="settings-card settings-below-grid">
            <DefaultProviderSetting />
          </div>
        </SettingsSection>

        <SettingsSection title="Precios de los modelos" description="Para estimar el costo de cada análisis en dólares y aplicar el tope de gasto.">
          <PriceOverridesCard />
        </SettingsSection>

        <SettingsSection title="Cuenta">
          <AccountCard />
        </SettingsSection>

        <SettingsSection title="Apariencia">
          <div className="settings-card">
            <SettingsRow label="Tema" hint="El oscuro neutro es el recomendado para microscopía.">
              <ThemeSelector />
            </SettingsRow>
          </div>
        </SettingsSection>

        <SettingsSection title="Almacenamiento">
          <div className="settings-card">
            <ProjectsFolderSetting />
          </div>
        </SettingsSection>

        <SettingsSection title="Apoyar el proyecto">
          <div className="settings-card">
            <DonationSetting />
          </div>
        </SettingsSection>
      </div>
    </PageFrame>
  );
}
