// A file name that wraps at its own separators: after "_" and after a "."
// inside the name (not the one before the extension), so
// "Gomez_2018_azul_tripan.pdf" breaks as "Gomez_2018_azul_" / "tripan.pdf"
// rather than in the middle of a word.
import { Fragment } from 'react';

/** The name cut after each "_" and each inner "." (the extension stays with the last part). */
export function nameParts(name: string): string[] {
  const ext = /\.[A-Za-z0-9]{1,5}$/.exec(name);
  const stem = ext ? name.slice(0, ext.index) : name;
  const parts = stem.match(/[^_.]*[_.]+|[^_.]+$/g) ?? [stem];
  if (ext) {
    if (parts.length > 0) parts[parts.length - 1] += ext[0];
    else parts.push(ext[0]);
  }
  return parts.filter((p) => p !== '');
}

export function BreakableName({ name }: { name: string }) {
  const parts = nameParts(name);
  return (
    <>
      {parts.map((part, i) => (
        <Fragment key={i}>
          {i > 0 && <wbr />}
          {part}
        </Fragment>
      ))}
    </>
  );
}
