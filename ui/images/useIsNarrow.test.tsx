import { act, cleanup, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useIsNarrow } from './useIsNarrow';

// A resize observer the test drives: it reports the width given to `report`.
class FakeObserver {
  static all: FakeObserver[] = [];
  targets: Element[] = [];
  disconnected = false;
  constructor(private readonly callback: ResizeObserverCallback) {
    FakeObserver.all.push(this);
  }
  observe(el: Element) {
    this.targets.push(el);
  }
  unobserve() {}
  disconnect() {
    this.disconnected = true;
  }
  report(width: number) {
    const target = this.targets[0];
    vi.spyOn(target, 'getBoundingClientRect').mockReturnValue({ width } as DOMRect);
    this.callback([{ target } as ResizeObserverEntry], this as unknown as ResizeObserver);
  }
}

let renders = 0;
function Probe({ shown = true }: { shown?: boolean }) {
  renders += 1;
  const [ref, narrow] = useIsNarrow<HTMLDivElement>(300);
  return shown ? <div ref={ref}>{narrow ? 'estrecho' : 'ancho'}</div> : null;
}

function Toggle() {
  const [shown, setShown] = useState(true);
  return (
    <>
      <button type="button" onClick={() => setShown((s) => !s)}>
        alternar
      </button>
      <Probe shown={shown} />
    </>
  );
}

beforeEach(() => {
  FakeObserver.all = [];
  renders = 0;
  vi.stubGlobal('ResizeObserver', FakeObserver);
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('useIsNarrow', () => {
  it('attaching the element costs no render; reports flip the flag only when it changes', () => {
    render(<Probe />);
    expect(renders).toBe(1);
    const [observer] = FakeObserver.all;
    expect(observer.targets).toHaveLength(1);

    act(() => observer.report(500));
    expect(renders).toBe(1);
    expect(screen.getByText('ancho')).toBeInTheDocument();

    act(() => observer.report(250));
    expect(screen.getByText('estrecho')).toBeInTheDocument();
    const afterNarrow = renders;
    act(() => observer.report(200));
    expect(renders).toBe(afterNarrow);

    // A box not laid out yet (width 0) is not narrow.
    act(() => observer.report(0));
    expect(screen.getByText('ancho')).toBeInTheDocument();
  });

  it('a removed element stops being observed, and a new one is observed afresh', () => {
    render(<Toggle />);
    const [first] = FakeObserver.all;
    act(() => screen.getByText('alternar').click());
    expect(first.disconnected).toBe(true);
    act(() => screen.getByText('alternar').click());
    expect(FakeObserver.all).toHaveLength(2);
    act(() => FakeObserver.all[1].report(120));
    expect(screen.getByText('estrecho')).toBeInTheDocument();
  });
});
