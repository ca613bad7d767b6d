// What the sign-in screen shows while Google's consent page is open in the
// system browser.
export function GoogleWaiting({ onCancel }: { onCancel: () => void }) {
  return (
    <div className="signin-waiting">
      <div className="signin-waiting-line" role="status">
        <span className="spinner" aria-hidden="true" />
        Esperando confirmación en el navegador…
      </div>
      <p className="signin-waiting-hint">
        Abrimos Google en tu navegador. Elegí tu cuenta y volvé a esta ventana: la sesión se inicia sola.
      </p>
      <button type="button" className="btn btn-lg" onClick={onCancel}>
        Cancelar
      </button>
    </div>
  );
}
