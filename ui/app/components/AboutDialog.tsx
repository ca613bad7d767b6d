// The About dialog: product mark, name and version. Inside the desktop shell
// the version is the application's own, asked for when the dialog opens.
import { useEffect, useState } from 'react';
import { getVersion } from '../../shell/bridge';
import { buildInfo } from '../menuModel';
import { isDesktop } from '../../shell/services';
import { LogoMark, productName } from '../../shell/components/Logo';
import { Modal } from '../../shell/components/Modal';

export function AboutDialog({ onClose, askVersion = isDesktop ? getVersion : undefined }: { onClose: () => void; askVersion?: () => Promise<string> }) {
  const [version, setVersion] = useState(buildInfo.version);

  useEffect(() => {
    if (!askVersion) return;
    let live = true;
    askVersion().then(
      (v) => {
        if (live && typeof v === 'string' && v.trim()) setVersion(v.trim());
      },
      () => {
        /* the build record's version stays */
      },
    );
    return () => {
      live = false;
    };
  }, [askVersion]);

  return (
    <Modal title={`Acerca de ${productName}`} width={360} onClose={onClose}>
      <div className="about" style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 8, textAlign: 'center', paddingBottom: 6 }}>
        <LogoMark size={48} />
        <div style={{ fontSize: 17, fontWeight: 700 }}>Quorvel</div>
        <div className="muted num">Versión {version}</div>
        <p className="muted" style={{ fontSize: 12, margin: 0 }}>
          Detección y conteo de células en fotos de microscopio con ayuda de IA.
        </p>
      </div>
    </Modal>
  );
}
