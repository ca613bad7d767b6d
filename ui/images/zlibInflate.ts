// Inflates the many small zlib streams of a TIFF page (one per strip) with
// pako's port of zlib, through one stream state that is reset between
// strips and writes straight into the page. Allocating a fresh inflater
// (tables, window, output chunks) per strip, as one-shot inflate calls do,
// costs more than the inflating itself on images of thousands of strips.

import zlibInflate from 'pako/lib/zlib/inflate.js';
import ZStream from 'pako/lib/zlib/zstream.js';

const Z_FINISH = 4;
const Z_OK = 0;
const Z_STREAM_END = 1;
const Z_BUF_ERROR = -5;

/** A reusable inflater of raw Deflate data. */
export class StripInflater {
  private readonly strm = new ZStream();

  constructor() {
    zlibInflate.inflateInit2(this.strm, -15);
  }

  /**
   * Inflates the zlib stream `source` (2 header bytes, raw Deflate data,
   * a checksum that is not verified) into `target`, at most its length.
   * Answers the number of bytes written. A stream cut short keeps what it
   * gave; damaged data fails with zlib's message.
   */
  inflateInto(source: Uint8Array, target: Uint8Array): number {
    const strm = this.strm;
    zlibInflate.inflateReset(strm);
    strm.input = source;
    strm.next_in = Math.min(2, source.length);
    strm.avail_in = Math.max(0, source.length - 2);
    strm.output = target;
    strm.next_out = 0;
    strm.avail_out = target.length;
    const status = target.length === 0 ? Z_OK : zlibInflate.inflate(strm, Z_FINISH);
    const written = strm.next_out;
    // Drop the references so that a finished page can be collected.
    strm.input = null;
    strm.output = null;
    if (status !== Z_OK && status !== Z_STREAM_END && status !== Z_BUF_ERROR) throw new Error(strm.msg || 'invalid deflate data');
    return written;
  }
}
