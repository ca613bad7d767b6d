import { Component, type ErrorInfo, type ReactNode } from 'react';
import { EmptyState } from './EmptyState';
import './errorView.css';

export interface ErrorBoundaryProps {
  /** What failed, as the message names it: "la pestaña Resultados", "esta pantalla". */
  what?: string;
  /** Where "back" leads; without it only "Reintentar" is offered. */
  back?: { label: string; run: () => void };
  /** Show nothing at all when the children fail (small pieces around a screen). */
  silent?: boolean;
  children: ReactNode;
}

interface ErrorBoundaryState {
  error: unknown;
  failed: boolean;
}

/** "TypeError: x is not a function", as failures are shown everywhere. */
function failureText(error: unknown): string {
  return String(error);
}

/**
 * Keeps a failing view from taking the window with it: in its place a
 * Spanish message with "Reintentar" (render the view again) and the way
 * back. Nothing is kept here: the data the view showed lives in the store.
 */
export class ErrorBoundary extends Component<ErrorBoundaryProps, ErrorBoundaryState> {
  state: ErrorBoundaryState = { error: undefined, failed: false };

  static getDerivedStateFromError(error: unknown): ErrorBoundaryState {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error(`No se pudo mostrar ${this.props.what ?? 'esta vista'}:`, error, info.componentStack);
  }

  private retry = (): void => {
    this.setState({ error: undefined, failed: false });
  };

  render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    if (this.props.silent) return null;
    const { what = 'esta vista', back } = this.props;
    return (
      <div className="error-view" role="alert">
        <EmptyState
          icon="error"
          title={`No se pudo mostrar ${what}`}
          body={
            <>
              <p>Ocurrió un error inesperado. No se perdió nada: los datos siguen abiertos y se guardan como siempre.</p>
              <p className="error-view-detail">{failureText(this.state.error)}</p>
            </>
          }
          action={
            <div className="error-view-actions">
              <button type="button" className="btn btn-primary" onClick={this.retry}>
                Reintentar
              </button>
              {back && (
                <button type="button" className="btn" onClick={back.run}>
                  {back.label}
                </button>
              )}
            </div>
          }
        />
      </div>
    );
  }
}
