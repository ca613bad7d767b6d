// The picture panel beside the sign-in form. Decorative only.
import signInPicture from '../../assets/signin-neurons.jpg';

export function SignInHero() {
  return (
    <div className="signin-hero" aria-hidden="true">
      {/* Decoded with the frame that paints the form: the screen comes up whole, not in two steps. */}
      <img className="signin-hero-picture" src={signInPicture} alt="" width={1400} height={781} draggable={false} decoding="sync" />
      <div className="signin-hero-shade" />
      <div className="signin-hero-caption">
        <div className="signin-hero-kicker">
          <span className="dot" />
          Conteo celular con IA
        </div>
        <p className="signin-hero-headline">
          <span>Marcá unos ejemplos.</span> <span>La IA cuenta el resto del lote.</span>
        </p>
        <p className="signin-hero-text">
          Tus imágenes se guardan en esta computadora. Solo la foto que analizás viaja al proveedor de IA que elijas.
        </p>
      </div>
    </div>
  );
}
