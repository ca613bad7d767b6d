// Types of the two modules of pako's zlib port used by zlibInflate.ts.

declare module 'pako/lib/zlib/zstream.js' {
  /** zlib's z_stream: input and output arrays with their positions. */
  export default class ZStream {
    input: Uint8Array | null;
    next_in: number;
    avail_in: number;
    total_in: number;
    output: Uint8Array | null;
    next_out: number;
    avail_out: number;
    total_out: number;
    msg: string;
  }
}

declare module 'pako/lib/zlib/inflate.js' {
  import type ZStream from 'pako/lib/zlib/zstream.js';

  interface ZlibInflate {
    inflateInit2(strm: ZStream, windowBits: number): number;
    inflateReset(strm: ZStream): number;
    inflate(strm: ZStream, flush: number): number;
  }
  const zlibInflate: ZlibInflate;
  export default zlibInflate;
}
