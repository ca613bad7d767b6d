// The keyboard shortcut reference: the program's shortcuts by screen, in two
// columns, with the platform's modifier and delete-key texts.
import { shortcutSections } from '../menuModel';
import { isMac } from '../../shell/keyboard';
import { Kbd } from '../../shell/components/Kbd';
import { Modal } from '../../shell/components/Modal';

export function ShortcutList({ mac = isMac }: { mac?: boolean }) {
  return (
    <div className="shortcut-list" style={{ columns: '2 300px', columnGap: 28 }}>
      {shortcutSections(mac).map((section) => (
        <section key={section.title} className="shortcut-section" style={{ breakInside: 'avoid', paddingBottom: 14 }}>
          <h3 style={{ margin: '0 0 6px', fontSize: 12, fontWeight: 600 }}>{section.title}</h3>
          {section.rows.map((row) => (
            <div
              key={row.text + row.keys}
              className="shortcut-row"
              style={{ display: 'flex', alignItems: 'baseline', justifyContent: 'space-between', gap: 12, padding: '3px 0', fontSize: 12 }}
            >
              <span className="muted">{row.text}</span>
              <Kbd>{row.keys}</Kbd>
            </div>
          ))}
        </section>
      ))}
    </div>
  );
}

/** The "Atajos de teclado" dialog. */
export function ShortcutReference({ onClose, mac = isMac }: { onClose: () => void; mac?: boolean }) {
  return (
    <Modal title="Atajos de teclado" width={720} onClose={onClose}>
      <ShortcutList mac={mac} />
    </Modal>
  );
}
