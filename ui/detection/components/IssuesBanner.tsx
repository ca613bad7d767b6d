// The banner that says what an image's detection left out, every text on a
// line of its own: above the editor's picture and the prompt test's result.
import { Icon } from '../../shell/components';
import { issuesLead } from '../imageIssues';

export interface IssuesBannerProps {
  issues: readonly string[];
  /** None of the AI's detections was counted. */
  lostAll: boolean;
  className?: string;
}

export function IssuesBanner({ issues, lostAll, className }: IssuesBannerProps) {
  return (
    <div className={className ? `banner warn ${className}` : 'banner warn'} role="status">
      <Icon name="warning" size={14} className="banner-icon" />
      <div className="banner-text">
        <strong>{issuesLead(lostAll)}</strong>
        {issues.map((text, i) => (
          <div key={i} className="muted">
            {text}
          </div>
        ))}
      </div>
    </div>
  );
}
