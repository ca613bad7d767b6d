// Application root: shows the interface once start-up has finished.
export function AppRoot() {
  return (
    <main data-testid="app-root" style={{ fontFamily: 'sans-serif', padding: 24 }}>
      <h1>Quorvel</h1>
      <p>Detección y conteo de células con IA</p>
    </main>
  );
}
