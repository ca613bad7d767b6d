// The palette a label's colour is picked from, in the labels panel and in
// the label editor.
import { LABEL_COLORS } from '../../project/model';
import './TrainingWorkspace.css';

/** The ten palette colours in a row, the current one ringed. */
export function LabelColorPicker({ value, onPick }: { value: string; onPick: (color: string) => void }) {
  return (
    <div className="label-color-picker" role="group" aria-label="Colores">
      {LABEL_COLORS.map((color) => (
        <button
          key={color}
          type="button"
          className={`label-color${color.toLowerCase() === value.toLowerCase() ? ' is-current' : ''}`}
          style={{ background: color }}
          aria-label={color}
          aria-pressed={color.toLowerCase() === value.toLowerCase()}
          onClick={() => onPick(color)}
        />
      ))}
    </div>
  );
}
