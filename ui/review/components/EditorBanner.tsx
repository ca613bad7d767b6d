// The lines above the editor's canvas (why it is read-only, why the image
// has no detections, what its detection left out) and the image navigator at
// the canvas's bottom.
import { IssuesBanner } from '../../detection/components/IssuesBanner';
import { imageIssues, lostAllDetections } from '../../detection/imageIssues';
import type { Analysis, AnalysisImage } from '../../project/types';
import { Icon, MiddleCut } from '../../shell/components';
import { formatDateTime } from '../../shell/format';
import './Editor.css';

export interface EditorBannerProps {
  analysis: Pick<Analysis, 'locked'>;
  image: Pick<AnalysisImage, 'status' | 'error' | 'issues' | 'detections'>;
  runActive: boolean;
  onRetry: () => void;
  floating?: boolean;
}

export function EditorBanner(props: EditorBannerProps) {
  const issues = imageIssues(props.image);
  return (
    <>
      <StateBanner {...props} />
      {issues.length > 0 && (
        <IssuesBanner
          issues={issues}
          lostAll={lostAllDetections(props.image)}
          className={props.floating ? 'editor-banner editor-banner-floating' : 'editor-banner'}
        />
      )}
    </>
  );
}

function StateBanner({ analysis, image, runActive, onRetry, floating = false }: EditorBannerProps) {
  const place = floating ? ' editor-banner-floating' : '';
  if (analysis.locked) {
    return (
      <div className={`banner warn editor-banner${place}`} role="status">
        <Icon name="lock" size={14} className="banner-icon" />
        <div className="banner-text">
          Análisis bloqueado por {analysis.locked.by} el {formatDateTime(analysis.locked.at)}. Solo lectura.
        </div>
      </div>
    );
  }
  if (image.status === 'error') {
    return (
      <div className={`banner danger editor-banner${place}`} role="alert">
        <Icon name="error" size={14} className="banner-icon" />
        <div className="banner-text">
          <div>
            Esta imagen no se pudo analizar. <span className="muted">{image.error}</span>
          </div>
          <div>Reintentala o marcá las células a mano.</div>
        </div>
        <div className="banner-actions">
          <button type="button" className="btn btn-sm" disabled={runActive} onClick={onRetry}>
            <Icon name="refresh" size={13} />
            Reintentar esta imagen
          </button>
        </div>
      </div>
    );
  }
  return null;
}

export interface EditorNavigatorProps {
  position: number;
  count: number;
  imageName: string;
  compact: boolean;
  onStep: (step: -1 | 1) => void;
}

export function EditorNavigator({ position, count, imageName, compact, onStep }: EditorNavigatorProps) {
  return (
    <div className="editor-nav" onPointerDown={(e) => e.stopPropagation()}>
      <button type="button" className="btn btn-sm btn-ghost" title="Imagen anterior (←)" aria-label="Imagen anterior (←)" disabled={position <= 1} onClick={() => onStep(-1)}>
        ←
      </button>
      <span className="num">
        {position} / {count}
      </span>
      {!compact && (
        <>
          <span aria-hidden="true">·</span>
          <MiddleCut text={imageName} className="editor-nav-name" />
        </>
      )}
      <button type="button" className="btn btn-sm btn-ghost" title="Imagen siguiente (→)" aria-label="Imagen siguiente (→)" disabled={position >= count} onClick={() => onStep(1)}>
        →
      </button>
    </div>
  );
}
