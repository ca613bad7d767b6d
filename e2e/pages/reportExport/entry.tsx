// Test page of the results tab's export button with a made-up analysis, for
// reportExport.test.mjs: the reports are built by the page's own bundle and
// saved as browser downloads.
import { createRoot } from 'react-dom/client';
import { flushSync } from 'react-dom';
import { appStore } from '../../../ui/project/appStore';
import { ResultsExportButton } from '../../../ui/results/components/ExportMenuButton';
import { fixtureProject, fixtureStats } from '../../../ui/results/export/reportFixture';
import { applyTheme, expose, type Theme } from '../testPage';
import '../../../ui/assets/fonts.css';
import '../../../ui/assets/styles.css';
import '../../../ui/results/components/results.css';

/** Shows the button in a header like the results tab's. */
function mount(theme: Theme) {
  applyTheme(theme);
  const project = fixtureProject();
  appStore.setState({ project });
  const host = document.getElementById('root') as HTMLElement;
  flushSync(() =>
    createRoot(host).render(
      <div className="results-tab">
        <div className="results-head">
          <h1 className="results-title">Resultados</h1>
          <span className="results-gap" />
          <ResultsExportButton project={project} statistics={fixtureStats(project)} />
        </div>
      </div>,
    ),
  );
}

const toasts = () => appStore.getState().toasts.map((t) => `${t.kind}: ${t.text}`);

expose('reportTest', { mount, toasts });
