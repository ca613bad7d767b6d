// The line above the editor's canvas in reference mode: the AI's
// detections are hidden while the user counts by hand.
import { Icon } from '../../shell/components';
import './Editor.css';

export interface ReferenceBannerProps {
  locked: boolean;
  /** Floating at the canvas's top-left corner (full screen). */
  floating?: boolean;
}

export function ReferenceBanner({ locked, floating = false }: ReferenceBannerProps) {
  return (
    <div className={`banner info editor-banner${floating ? ' editor-banner-floating' : ''}`} role="status">
      <Icon name="tally" size={14} className="banner-icon" />
      <div className="banner-text">
        <strong>Conteo de referencia.</strong> Contá todas las células sin ver la IA: sus detecciones están ocultas.
        {locked && ' El análisis está bloqueado, pero la referencia no cambia sus resultados.'}
      </div>
    </div>
  );
}
