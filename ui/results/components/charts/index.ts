// The results charts and the pieces they share.
export { ChartTooltip, type ChartTip } from './ChartTooltip';
export { LegendItem, LegendSwatch } from './Legend';
export { RateBar } from './RateBar';
export { SectionCard } from './SectionCard';
export { LabelCountChart, type LabelCountDatum } from './LabelCountChart';
export { PerImageStackedChart, type StackedDatum, type StackedPart } from './PerImageStackedChart';
export { CountHistogram } from './CountHistogram';
export { PairedBarChart, pairedDifferenceText, type PairedDatum } from './PairedBarChart';
export { DiameterHistogram, type DiameterEntry } from './DiameterHistogram';
export { useElementWidth } from './useElementWidth';
export { barPathHorizontal, barPathVertical } from '../../charts';
