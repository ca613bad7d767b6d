// The page's current background, hover and accent colours as the style
// sheet sets them for the root's theme, read again whenever the theme changes.
import { useEffect, useState } from 'react';

export interface ThemeColors {
  bg: string;
  hover: string;
  accent: string;
}

function readThemeColors(): ThemeColors {
  if (typeof document === 'undefined' || typeof getComputedStyle !== 'function') return { bg: '', hover: '', accent: '' };
  const style = getComputedStyle(document.documentElement);
  const read = (name: string) => style.getPropertyValue(name).trim();
  return { bg: read('--bg'), hover: read('--hover'), accent: read('--accent') };
}

export function useThemeColors(): ThemeColors {
  const [colors, setColors] = useState(readThemeColors);
  useEffect(() => {
    const update = () =>
      setColors((old) => {
        const next = readThemeColors();
        return next.bg === old.bg && next.hover === old.hover && next.accent === old.accent ? old : next;
      });
    update();
    const observer = new MutationObserver(update);
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme', 'class', 'style'] });
    return () => observer.disconnect();
  }, []);
  return colors;
}
