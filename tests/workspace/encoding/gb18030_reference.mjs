// Decodes standard input as gb18030 with the runtime's own TextDecoder (ICU's converter) and
// writes the text as UTF-8: the independent implementation the decoder is compared with.
// Exits 77 when the runtime has no gb18030 decoder at all (a build with reduced ICU data).
import { readFileSync } from "node:fs";

let decoder;
try {
  decoder = new TextDecoder("gb18030");
} catch {
  process.exit(77);
}
process.stdout.write(decoder.decode(readFileSync(0)));
